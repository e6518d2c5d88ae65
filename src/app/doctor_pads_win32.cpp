// On Windows the controller service is XInput itself, which names no device and sees only
// XInput pads.

#include "doctor_pad_slots.h"

const char *const kPadServiceName = "XInput";

void DescribePadSlotDevice(DoctorPadSlot &) {}

DoctorFindings CheckInputDevices(const std::string &, const std::vector<DoctorPadSlot> &slots,
                                 int32_t) {
    if (!slots.empty())
        return {};
    return {{false, "gamepads: XInput sees only XInput pads; many PlayStation and generic pads "
                    "are invisible to it"}};
}
