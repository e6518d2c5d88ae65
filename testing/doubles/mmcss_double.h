#pragma once
// A scripted multimedia scheduler: registrations succeed with a fresh handle unless refused, and
// every registration and revert goes to the shared CallLog as AvSetMmThreadCharacteristicsW and
// AvRevertMmThreadCharacteristics, so their order against the audio calls can be checked. A task
// index that does not start at 0 and a revert of an unknown handle are misuses. One instance at a
// time.

#include <mutex>
#include <set>
#include <string>

#include "doubles/call_log.h"
#include "platform/mmcss.h"

class ScriptedMmcss {
public:
    explicit ScriptedMmcss(CallLog &log);
    ~ScriptedMmcss();
    ScriptedMmcss(const ScriptedMmcss &) = delete;
    ScriptedMmcss &operator=(const ScriptedMmcss &) = delete;

    // Every registration from now on answers nullptr.
    void Refuse();
    // The task name of the latest registration request.
    std::wstring TaskName() const;
    // Registrations handed out and not yet reverted.
    int Outstanding() const;

private:
    static HANDLE Set(const wchar_t *taskName, DWORD *taskIndex);
    static BOOL Revert(HANDLE registration);

    CallLog &log_;
    const MmcssBackend *previous_;
    mutable std::mutex mutex_;
    bool refuse_ = false;
    std::wstring taskName_;
    uintptr_t nextHandle_ = 0x5000;
    std::set<HANDLE> outstanding_;
};
