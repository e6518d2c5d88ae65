/*
 * Answers scheduler registrations and reverts through two static functions that find the live
 * instance in active. Set hands out a handle and keeps it in outstanding_, Revert takes it out
 * again, and what is left is what Outstanding counts. Both work under mutex_.
 */
#include "doubles/mmcss_double.h"

#include <atomic>

namespace {
std::atomic<ScriptedMmcss *> active{nullptr};
} // namespace

ScriptedMmcss::ScriptedMmcss(CallLog &log) : log_(log) {
    // Static, so the table outlives the instance that installs it.
    static const MmcssBackend backend = {Set, Revert};
    active = this;
    previous_ = SetMmcssBackend(&backend);
}

ScriptedMmcss::~ScriptedMmcss() {
    SetMmcssBackend(previous_);
    active = nullptr;
}

void ScriptedMmcss::Refuse() {
    std::lock_guard lock(mutex_);
    refuse_ = true;
}

std::wstring ScriptedMmcss::TaskName() const {
    std::lock_guard lock(mutex_);
    return taskName_;
}

int ScriptedMmcss::Outstanding() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(outstanding_.size());
}

HANDLE ScriptedMmcss::Set(const wchar_t *taskName, DWORD *taskIndex) {
    ScriptedMmcss *self = active;
    std::lock_guard lock(self->mutex_);
    self->log_.Record("AvSetMmThreadCharacteristicsW");
    self->taskName_ = taskName ? taskName : L"";
    if (!taskIndex || *taskIndex != 0)
        self->log_.Misuse("AvSetMmThreadCharacteristicsW with a task index not starting at 0");
    if (self->refuse_)
        return nullptr;
    // The handle is just a number from a counter that does not repeat a value, so a second revert
    // of an old one cannot match a newer registration.
    HANDLE registration = reinterpret_cast<HANDLE>(self->nextHandle_++);
    self->outstanding_.insert(registration);
    return registration;
}

BOOL ScriptedMmcss::Revert(HANDLE registration) {
    ScriptedMmcss *self = active;
    std::lock_guard lock(self->mutex_);
    self->log_.Record("AvRevertMmThreadCharacteristics");
    // Erasing nothing means the handle was not handed out or was already reverted.
    if (self->outstanding_.erase(registration) == 0) {
        self->log_.Misuse("AvRevertMmThreadCharacteristics of an unknown registration");
        return FALSE;
    }
    return TRUE;
}
