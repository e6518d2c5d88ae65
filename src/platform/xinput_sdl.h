#pragma once
// The SDL instance behind the controller service. Fixtures that attach SDL's virtual joysticks
// start it through here, so that they and the service share one SDL set up the same way.

#include <cstdint>

#include "platform/xinput.h"

// Starts SDL's game controller subsystem once per process (thread-safe; later calls only report
// the outcome). Returns false when SDL could not start: the service then reports every slot empty.
bool StartSdlControllers();

// What SDL tells of the device in a slot, for a person to recognise it by.
struct SdlSlotDevice {
    char name[128]; // SDL's name for it, cut to fit: whatever its firmware says, any bytes
    char path[128]; // the node SDL opened it through ("/dev/input/event5"), empty when none
    uint16_t vendor;
    uint16_t product;
};

// Fills *device for the device in userIndex, refreshing the slots first as every call of the
// service does: ERROR_SUCCESS, ERROR_DEVICE_NOT_CONNECTED for an empty slot (or when SDL could
// not start), ERROR_INVALID_PARAMETER for a bad slot number or a null device.
DWORD GetSdlSlotDevice(DWORD userIndex, SdlSlotDevice *device);
