// The doctor's gamepad check and its pulse, over the controller service and the run's own
// selection and motor code, so that what it says is what a run would do. The service may block
// inside a device that does not answer; every call to it runs on a thread of its own that the
// doctor waits for only so long.

#include "doctor_pads.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "doctor_pad_slots.h"
#include "pad/gamepad.h"
#include "shown_name.h"

namespace {

// How long the controller service may take to start and list its devices, or to give the
// pulse (beyond its own 100 ms): the doctor finishes within its listening time plus a second.
constexpr DWORD kServiceBoundMs = 600;
constexpr DWORD kPulseMs = 100;

// A piece of work for another thread; shared, so that the thread may outlive a caller that gave up
// waiting for it.
struct Job {
    enum : int { kRunning, kDone, kAbandoned };
    std::function<void()> work;
    std::atomic<int> state{kRunning};
};

// Calls into the service that were given up on and have not come back yet. While one is stuck,
// the service's lock may be held: a new call would only wait out its bound as well.
std::atomic<int> stuckJobs{0};

DWORD WINAPI RunJob(LPVOID parameter) {
    const std::unique_ptr<std::shared_ptr<Job>> job(static_cast<std::shared_ptr<Job> *>(parameter));
    (*job)->work();
    if ((*job)->state.exchange(Job::kDone) == Job::kAbandoned)
        --stuckJobs;
    return 0;
}

enum class Outcome { kDone, kTimedOut, kStuckBefore, kNotStarted };

// Runs work on a thread of its own and waits for it at most boundMs. When it does not end in
// time it goes on alone, with its own share of everything it uses.
Outcome RunWithin(std::function<void()> work, DWORD boundMs) {
    if (stuckJobs > 0)
        return Outcome::kStuckBefore;
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    auto *share = new (std::nothrow) std::shared_ptr<Job>(job);
    if (!share)
        return Outcome::kNotStarted;
    HANDLE thread = CreateThread(nullptr, 0, RunJob, share, 0, nullptr);
    if (!thread) {
        delete share;
        return Outcome::kNotStarted;
    }
    const bool ended = WaitForSingleObject(thread, boundMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (ended)
        return Outcome::kDone;
    ++stuckJobs;
    int running = Job::kRunning;
    if (job->state.compare_exchange_strong(running, Job::kAbandoned))
        return Outcome::kTimedOut;
    --stuckJobs; // it came back just now: its results are there
    return Outcome::kDone;
}

// Why the service was not asked, or gave no answer; empty when it answered.
std::string Unanswered(Outcome outcome, DWORD boundMs) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "%.1f s", boundMs / 1000.0);
    switch (outcome) {
    case Outcome::kDone:
        return "";
    case Outcome::kTimedOut:
        return std::string("the controller service did not answer within ") + bound +
               ": a device may be hanging; unplug the pads and try again";
    case Outcome::kStuckBefore:
        return "the controller service is still stuck in an earlier call: a device may be "
               "hanging; unplug the pads and try again";
    case Outcome::kNotStarted:
        break;
    }
    return "no thread could be started to ask the controller service";
}

struct PadListing {
    std::vector<DoctorPadSlot> slots; // connected slots only, in slot order
    int32_t runSlot = NO_PAD;
};

// Every connected slot as the service reports it, and the run's own pick.
PadListing ListPads() {
    PadListing listing;
    for (DWORD slot = 0; slot < XUSER_MAX_COUNT; ++slot) {
        XINPUT_STATE state{};
        XINPUT_CAPABILITIES capabilities{};
        if (XInputGetState(slot, &state) != ERROR_SUCCESS ||
            XInputGetCapabilities(slot, 0, &capabilities) != ERROR_SUCCESS)
            continue;
        DoctorPadSlot pad;
        pad.slot = slot;
        pad.subType = capabilities.SubType;
        pad.gamepad = capabilities.Type == XINPUT_DEVTYPE_GAMEPAD &&
                      capabilities.SubType == XINPUT_DEVSUBTYPE_GAMEPAD;
        pad.motors = capabilities.Vibration.wLeftMotorSpeed != 0 ||
                     capabilities.Vibration.wRightMotorSpeed != 0;
        DescribePadSlotDevice(pad);
        listing.slots.push_back(pad);
    }
    listing.runSlot = FindGamepadSlot();
    return listing;
}

const char *KindOf(const DoctorPadSlot &pad) {
    if (pad.gamepad)
        return "a gamepad";
    switch (pad.subType) {
    case XINPUT_DEVSUBTYPE_WHEEL:
        return "a wheel";
    case XINPUT_DEVSUBTYPE_ARCADE_STICK:
        return "an arcade stick";
    case XINPUT_DEVSUBTYPE_FLIGHT_STICK:
        return "a flight stick";
    case XINPUT_DEVSUBTYPE_DANCE_PAD:
        return "a dance pad";
    case XINPUT_DEVSUBTYPE_GUITAR:
        return "a guitar";
    case XINPUT_DEVSUBTYPE_DRUM_KIT:
        return "a drum kit";
    case XINPUT_DEVSUBTYPE_ARCADE_PAD:
        return "an arcade pad";
    default:
        return "a joystick of no known kind";
    }
}

// "slot 0" with the device's name where the platform tells it: "slot 0 (Pad)".
std::string SlotName(const DoctorPadSlot &pad) {
    std::string text = "slot " + std::to_string(pad.slot);
    if (!pad.name.empty())
        text += " (" + ShownName(pad.name) + ")";
    return text;
}

std::string SlotLine(const DoctorPadSlot &pad) {
    std::string text = "gamepads: slot " + std::to_string(pad.slot) + ": ";
    if (!pad.name.empty() || pad.vendor || pad.product) {
        char numbers[40];
        std::snprintf(numbers, sizeof numbers, "vendor %04x, product %04x", unsigned(pad.vendor),
                      unsigned(pad.product));
        text += (pad.name.empty() ? std::string("no name") : ShownName(pad.name)) + " (" + numbers +
                "), ";
    }
    text += KindOf(pad);
    if (!pad.gamepad)
        text += " (not a gamepad: a run passes it over)";
    text += pad.motors ? ", with motors" : ", without motors";
    return text;
}

const DoctorPadSlot *SlotOf(const PadListing &listing, int32_t slot) {
    for (const DoctorPadSlot &pad : listing.slots)
        if (int32_t(pad.slot) == slot)
            return &pad;
    return nullptr;
}

// The one line that says which pad a run would pick, and whether that stands in the way.
DoctorFinding PickLine(const PadListing &listing) {
    const DoctorPadSlot *firstWithMotors = nullptr;
    for (const DoctorPadSlot &pad : listing.slots)
        if (pad.gamepad && pad.motors && !firstWithMotors)
            firstWithMotors = &pad;
    const DoctorPadSlot *run = SlotOf(listing, listing.runSlot);
    if (!run) {
        if (listing.slots.empty())
            return {true,
                    std::string("gamepads: ") + kPadServiceName +
                        " sees no joystick, so a run has no pad to rumble: connect a gamepad"};
        return {true, "gamepads: none of them is a gamepad, so a run has no pad to rumble: "
                      "connect a gamepad"};
    }
    if (run->motors)
        return {false, "gamepads: a run would pick " + SlotName(*run) + ", which has motors"};
    if (!firstWithMotors)
        return {true, "gamepads: a run would pick " + SlotName(*run) +
                          ", which has no motors, and no gamepad here has any: connect one "
                          "with motors"};
    return {true, "gamepads: a run would pick " + SlotName(*run) + ", which has no motors; " +
                      SlotName(*firstWithMotors) +
                      " has motors, but a run keeps to the lowest gamepad slot: unplug the "
                      "pad in slot " +
                      std::to_string(run->slot)};
}

struct PulseGiven {
    std::optional<DoctorPadSlot> pad; // none when there was no gamepad to pulse
    DWORD result = ERROR_SUCCESS;     // what became of the full-strength command
};

// One pulse as the run's pulse worker gives it, on the pad the run's motor code selects.
PulseGiven Pulse() {
    PulseGiven given;
    given.result = TrySetPadVibration(65535);
    const int32_t slot = g_runState.padSlot;
    Sleep(kPulseMs);
    SetPadVibration(0);
    if (slot == NO_PAD)
        return given;
    given.pad.emplace();
    given.pad->slot = DWORD(slot);
    const PadListing listing = ListPads(); // for its name and motors
    if (const DoctorPadSlot *pad = SlotOf(listing, slot))
        given.pad = *pad;
    return given;
}

} // namespace

DoctorFindings CheckGamepads(const std::string &sysRoot) {
    DoctorFindings findings;
    auto listing = std::make_shared<PadListing>();
    const std::string unanswered = Unanswered(
        RunWithin([listing] { *listing = ListPads(); }, kServiceBoundMs), kServiceBoundMs);
    if (!unanswered.empty()) {
        findings.push_back({true, "gamepads: " + unanswered});
        const DoctorFindings devices = CheckInputDevices(sysRoot, {}, NO_PAD);
        findings.insert(findings.end(), devices.begin(), devices.end());
        return findings;
    }
    for (const DoctorPadSlot &pad : listing->slots)
        findings.push_back({false, SlotLine(pad)});
    findings.push_back(PickLine(*listing));
    const DoctorFindings devices = CheckInputDevices(sysRoot, listing->slots, listing->runSlot);
    findings.insert(findings.end(), devices.begin(), devices.end());
    return findings;
}

DoctorFindings GiveDoctorPulse() {
    const auto pulse = std::make_shared<PulseGiven>();
    const std::string unanswered =
        Unanswered(RunWithin([pulse] { *pulse = Pulse(); }, kPulseMs + kServiceBoundMs),
                   kPulseMs + kServiceBoundMs);
    if (!unanswered.empty())
        return {{true, "pulse: " + unanswered}};
    if (!pulse->pad)
        return {{true, "pulse: no gamepad to pulse"}};
    if (!pulse->pad->motors)
        return {{true, "pulse: sent to " + SlotName(*pulse->pad) +
                           ", which reports no motors: it cannot rumble"}};
    if (pulse->result != ERROR_SUCCESS)
        return {{true, "pulse: " + SlotName(*pulse->pad) + " refused it (error " +
                           std::to_string(pulse->result) + "): it did not rumble"}};
    return {{false, "pulse: 100 ms at full strength on " + SlotName(*pulse->pad)}};
}
