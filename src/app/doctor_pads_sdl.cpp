// On Linux the controller service is SDL, which knows each device's name, numbers and node.

#include "doctor_pad_slots.h"
#include "platform/xinput_sdl.h"

const char *const kPadServiceName = "SDL";

void DescribePadSlotDevice(DoctorPadSlot &slot) {
    SdlSlotDevice device{};
    if (GetSdlSlotDevice(slot.slot, &device) != ERROR_SUCCESS)
        return;
    slot.name = device.name;
    slot.path = device.path;
    slot.vendor = device.vendor;
    slot.product = device.product;
}
