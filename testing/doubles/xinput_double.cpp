/*
 * Serves XInput calls from a table of slots that the test changes while worker threads use it. The
 * static entries find the instance in active and work under its mutex_. A slot keeps presence and
 * state result apart: GetState answers from the result alone, while GetCapabilities and SetState
 * look at presence. The condition variable recorded_ serves both the test waiting for commands and
 * a sender held inside SetState.
 */
#include "doubles/xinput_double.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {
std::atomic<ScriptedXInput *> active{nullptr};
// Declared ahead because the constructor needs the table, which is defined at the end.
const XInputBackend *scriptedBackend();
} // namespace

ScriptedXInput::ScriptedXInput(CallLog *log) : log_(log) {
    active = this;
    previous_ = SetXInputBackend(scriptedBackend());
}

ScriptedXInput::~ScriptedXInput() {
    SetXInputBackend(previous_);
    active = nullptr;
}

// Also clears a result set by SetStateResult, so an override has to come after Plug. The vibration
// result and the query count are kept.
void ScriptedXInput::Plug(DWORD slot, BYTE subType, BYTE type) {
    std::lock_guard lock(mutex_);
    slots_[slot].present = true;
    slots_[slot].subType = subType;
    slots_[slot].type = type;
    slots_[slot].stateResult = ERROR_SUCCESS;
}

void ScriptedXInput::Unplug(DWORD slot) {
    std::lock_guard lock(mutex_);
    slots_[slot].present = false;
    slots_[slot].stateResult = ERROR_DEVICE_NOT_CONNECTED;
}

void ScriptedXInput::SetStateResult(DWORD slot, DWORD result) {
    std::lock_guard lock(mutex_);
    slots_[slot].stateResult = result;
}

void ScriptedXInput::SetVibrationResult(DWORD slot, DWORD result) {
    std::lock_guard lock(mutex_);
    slots_[slot].vibrationResult = result;
}

// One strength at a time: a second Hold replaces the first.
void ScriptedXInput::Hold(WORD strength) {
    std::lock_guard lock(mutex_);
    held_ = strength;
}

void ScriptedXInput::Release() {
    std::lock_guard lock(mutex_);
    held_.reset();
    recorded_.notify_all();
}

std::vector<DWORD> ScriptedXInput::CapabilityFlags() const {
    std::lock_guard lock(mutex_);
    return capabilityFlags_;
}

std::vector<ScriptedXInput::Command> ScriptedXInput::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

int ScriptedXInput::StateQueries(DWORD slot) const {
    std::lock_guard lock(mutex_);
    return slots_[slot].stateQueries;
}

bool ScriptedXInput::WaitForCommands(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

// Calls with a bad index or a null pointer return before the count, so StateQueries misses them. A
// failing answer leaves the caller's structure as it was.
DWORD ScriptedXInput::GetState(DWORD userIndex, XINPUT_STATE *state) {
    ScriptedXInput *self = active;
    if (userIndex >= XUSER_MAX_COUNT || !state)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(self->mutex_);
    Slot &slot = self->slots_[userIndex];
    ++slot.stateQueries;
    if (slot.stateResult == ERROR_SUCCESS)
        std::memset(state, 0, sizeof *state);
    return slot.stateResult;
}

DWORD ScriptedXInput::GetCapabilities(DWORD userIndex, DWORD flags,
                                      XINPUT_CAPABILITIES *capabilities) {
    ScriptedXInput *self = active;
    if (userIndex >= XUSER_MAX_COUNT || !capabilities)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(self->mutex_);
    // Recorded before the presence check, so queries of empty slots show up in CapabilityFlags
    // too.
    self->capabilityFlags_.push_back(flags);
    const Slot &slot = self->slots_[userIndex];
    if (!slot.present)
        return ERROR_DEVICE_NOT_CONNECTED;
    capabilities->Type = slot.type;
    capabilities->SubType = slot.subType;
    return ERROR_SUCCESS;
}

DWORD ScriptedXInput::SetState(DWORD userIndex, XINPUT_VIBRATION *vibration) {
    ScriptedXInput *self = active;
    if (userIndex >= XUSER_MAX_COUNT || !vibration)
        return ERROR_INVALID_PARAMETER;
    std::unique_lock lock(self->mutex_);
    // A reference, not a copy: the vibration result is read after the wait, so one set while the
    // sender is held still applies. Commands to an absent device are not recorded.
    const Slot &slot = self->slots_[userIndex];
    if (!slot.present)
        return ERROR_DEVICE_NOT_CONNECTED;
    self->commands_.push_back({userIndex, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed,
                               std::chrono::steady_clock::now()});
    if (self->log_)
        self->log_->Record("XInputSetState(" + std::to_string(vibration->wLeftMotorSpeed) + ")");
    // Must come before the wait, or WaitForCommands would not be woken for a command whose sender
    // is held. After Hold(30000) a command of 30000 stays below until Release, while 20000 passes
    // at once; with nothing held, the empty optional differs from every strength.
    self->recorded_.notify_all();
    // The wait gives the lock up, so the other worker's calls go on meanwhile.
    self->recorded_.wait(lock, [&] { return self->held_ != vibration->wLeftMotorSpeed; });
    return slot.vibrationResult;
}

namespace {
const XInputBackend backend = {ScriptedXInput::GetState, ScriptedXInput::GetCapabilities,
                               ScriptedXInput::SetState};
const XInputBackend *scriptedBackend() {
    return &backend;
}
} // namespace
