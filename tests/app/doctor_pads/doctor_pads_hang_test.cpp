// A controller service that never answers (a device that hangs inside it) holds the doctor up
// no longer than its bound. The stuck calls stay stuck until the process ends, as they would in
// the doctor, so this is a program of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "doctor_fixtures.h"
#include "doctor_pads.h"
#include "platform/xinput.h"

namespace {

using namespace std::chrono_literals;

// Every state query blocks for good; counts the callers that came in.
struct NeverAnswers {
    std::mutex mutex;
    std::condition_variable never;
    int callers = 0;
};
NeverAnswers *const service = new NeverAnswers; // left to the process's end with its callers

DWORD Hang(DWORD, XINPUT_STATE *) {
    std::unique_lock lock(service->mutex);
    ++service->callers;
    service->never.wait(lock, [] { return false; });
    return ERROR_DEVICE_NOT_CONNECTED;
}
DWORD NotConnected(DWORD, DWORD, XINPUT_CAPABILITIES *) {
    return ERROR_DEVICE_NOT_CONNECTED;
}
DWORD NotConnectedToo(DWORD, XINPUT_VIBRATION *) {
    return ERROR_DEVICE_NOT_CONNECTED;
}
const XInputBackend kHanging{Hang, NotConnected, NotConnectedToo};

TEST(DoctorPadsWithAHangingService, GiveUpWithinTheBoundAndStillCheckTheKernelsDevices) {
    const InputTree tree;
    const std::string &root = tree.Root();
    SetXInputBackend(&kHanging);

    auto start = std::chrono::steady_clock::now();
    const DoctorFindings checked = CheckGamepads(root);
    const auto checking = std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    const DoctorFindings pulsed = GiveDoctorPulse();
    const auto pulsing = std::chrono::steady_clock::now() - start;

    // The bound is well below a second; these are far above it, and far below forever.
    EXPECT_LT(checking, 10s);
    EXPECT_LT(pulsing, 10s);
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_TRUE(checked[0].problem);
    EXPECT_EQ(checked[0].text, "gamepads: the controller service did not answer within 0.6 s: a "
                               "device may be hanging; unplug the pads and try again");
    EXPECT_FALSE(checked[1].problem);
    EXPECT_EQ(checked[1].text,
              "input devices: the kernel counts no joystick in " + root + "sys/class/input");
    ASSERT_EQ(pulsed.size(), 1u);
    EXPECT_TRUE(pulsed[0].problem);
    EXPECT_EQ(pulsed[0].text,
              "pulse: the controller service is still stuck in an earlier call: a device may be "
              "hanging; unplug the pads and try again");
    {
        std::lock_guard lock(service->mutex);
        EXPECT_EQ(service->callers, 1) << "the pulse called into the stuck service again";
    }
}

} // namespace
