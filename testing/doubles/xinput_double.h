#pragma once
// A scripted controller service for results a real pad cannot produce (an error other than
// ERROR_DEVICE_NOT_CONNECTED, a failing vibration call, a device of another type) and for
// counting calls. While an instance lives, every XInput call is routed to it; one instance at a
// time. Given a CallLog, it records each vibration command there as "XInputSetState(<strength of
// the left motor>)", so that its order against the other platform calls can be checked.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "doubles/call_log.h"
#include "platform/xinput.h"

class ScriptedXInput {
public:
    struct Command {
        DWORD slot;
        WORD left;
        WORD right;
        std::chrono::steady_clock::time_point at;
    };

    explicit ScriptedXInput(CallLog *log = nullptr);
    ~ScriptedXInput();
    ScriptedXInput(const ScriptedXInput &) = delete;
    ScriptedXInput &operator=(const ScriptedXInput &) = delete;

    // A device in slot that answers state and capability queries with this subtype and type.
    void Plug(DWORD slot, BYTE subType = XINPUT_DEVSUBTYPE_GAMEPAD,
              BYTE type = XINPUT_DEVTYPE_GAMEPAD);
    // The slot answers ERROR_DEVICE_NOT_CONNECTED from then on.
    void Unplug(DWORD slot);
    // Overrides what XInputGetState answers for slot (the device stays as it is otherwise).
    void SetStateResult(DWORD slot, DWORD result);
    // What XInputSetState answers for slot; the command is recorded either way.
    void SetVibrationResult(DWORD slot, DWORD result);

    // From Hold(strength) to Release(), a command of that strength is recorded and its sender then
    // kept inside the call, without blocking the service for other callers: a worker can be
    // stopped in the middle of a pulse while the other one goes on.
    void Hold(WORD strength);
    void Release();

    std::vector<Command> Commands() const;
    // The flags of every capabilities query, in order.
    std::vector<DWORD> CapabilityFlags() const;
    int StateQueries(DWORD slot) const;
    // Waits until at least count commands were recorded; false on time-out.
    bool WaitForCommands(size_t count, std::chrono::milliseconds timeout) const;

    // The backend entries the calls are routed to.
    static DWORD GetState(DWORD userIndex, XINPUT_STATE *state);
    static DWORD GetCapabilities(DWORD userIndex, DWORD flags, XINPUT_CAPABILITIES *capabilities);
    static DWORD SetState(DWORD userIndex, XINPUT_VIBRATION *vibration);

private:
    struct Slot {
        DWORD stateResult = ERROR_DEVICE_NOT_CONNECTED;
        bool present = false;
        BYTE subType = 0;
        BYTE type = 0;
        DWORD vibrationResult = ERROR_SUCCESS;
        int stateQueries = 0;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    Slot slots_[XUSER_MAX_COUNT];
    std::vector<Command> commands_;
    std::vector<DWORD> capabilityFlags_;
    std::optional<WORD> held_;
    CallLog *log_;
    const XInputBackend *previous_;
};
