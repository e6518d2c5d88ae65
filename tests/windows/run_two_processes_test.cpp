// Two processes of one user, each with a run of its own, share "VIB_EVENT": stopping or closing
// either, in any order, returns, and the other goes on until its own turn. Both processes are
// this test program, started again with --serve-one-run, so that they run the system's own
// threads and events with the scripted audio behind the component runtime. Wine offers no
// controller, so a pulse cannot be seen here; the Linux test counts them.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "doubles/call_log.h"
#include "doubles/coreaudio_double.h"
#include "run/run_controller.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;

constexpr DWORD kBoundMs = 60000; // generous: Wine may take seconds to start a process
constexpr wchar_t kServeFlag[] = L"--serve-one-run ";

// The named events through which the test and one serving process talk, all made by the test.
struct Signals {
    HANDLE ready, stop, stopped, close, closed;
};

std::wstring SignalName(const std::wstring &tag, const wchar_t *what) {
    return L"THRUMLET_TEST_" + tag + L"_" + what;
}

Signals OpenSignals(const std::wstring &tag, bool create) {
    auto event = [&](const wchar_t *what) {
        const std::wstring name = SignalName(tag, what);
        return create ? CreateEventW(nullptr, FALSE, FALSE, name.c_str())
                      : OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
    };
    return {event(L"READY"), event(L"STOP"), event(L"STOPPED"), event(L"CLOSE"), event(L"CLOSED")};
}

void CloseSignals(const Signals &signals) {
    for (HANDLE event :
         {signals.ready, signals.stop, signals.stopped, signals.close, signals.closed})
        if (event)
            CloseHandle(event);
}

// --- the serving process --------------------------------------------------------------------

// Starts a run, says ready, and then Stops (as the button does) or ends it as closing the window
// does, as told. Exit 0 after a close, 3 when the test went quiet, 4 when the run did not come up,
// 5 when the system misused the scripted audio.
DWORD ServeOneRun(const std::wstring &tag) {
    const Signals signals = OpenSignals(tag, false);
    if (!signals.ready || !signals.stop || !signals.stopped || !signals.close || !signals.closed)
        return 4;
    CallLog log;
    ScriptedCoreAudio audio{log};
    ToggleRun(nullptr);
    if (!log.WaitFor("GetNextPacketSize", 1, std::chrono::milliseconds(kBoundMs)))
        return 4;
    SetEvent(signals.ready);
    const HANDLE commands[] = {signals.stop, signals.close};
    for (;;) {
        const DWORD command = WaitForMultipleObjects(2, commands, FALSE, 2 * kBoundMs);
        if (command == WAIT_OBJECT_0) {
            ToggleRun(nullptr);
            SetEvent(signals.stopped);
        } else if (command == WAIT_OBJECT_0 + 1) {
            EndRun();
            SetEvent(signals.closed);
            return log.Misuses().empty() ? 0 : 5;
        } else {
            return 3;
        }
    }
}

// Serving takes the place of the tests, after the process is fully set up.
class ServeWhenAsked : public ::testing::Environment {
public:
    void SetUp() override {
        const std::wstring line = GetCommandLineW();
        const size_t flag = line.find(kServeFlag);
        if (flag != std::wstring::npos)
            ExitProcess(ServeOneRun(line.substr(flag + std::size(kServeFlag) - 1)));
    }
};

[[maybe_unused]] ::testing::Environment *const serving =
    ::testing::AddGlobalTestEnvironment(new ServeWhenAsked);

// --- the test -------------------------------------------------------------------------------

// One serving process, ended by force if the test lets go of it early.
struct Holder {
    Signals signals{};
    PROCESS_INFORMATION process{};

    Holder() = default;
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder() {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 9);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        CloseSignals(signals);
    }

    bool Start(const std::wstring &tag) {
        signals = OpenSignals(tag, true);
        wchar_t self[MAX_PATH] = {};
        if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
            return false;
        std::wstring line =
            L"\"" + std::wstring(self) + L"\" --gtest_filter=TwoProcesses.* " + kServeFlag + tag;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process);
    }

    // Waits for the process to signal event; false when it did not in time, or ended first.
    bool Says(HANDLE event) const {
        const HANDLE either[] = {event, process.hProcess};
        return WaitForMultipleObjects(2, either, FALSE, kBoundMs) == WAIT_OBJECT_0;
    }

    // Tells the process to do command and waits until it says done.
    bool Asks(HANDLE command, HANDLE done) const { return SetEvent(command) && Says(done); }

    DWORD ExitCode() const {
        if (WaitForSingleObject(process.hProcess, kBoundMs) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }
};

TEST(TwoProcesses, EachStopsOrClosesInEitherOrder) {
    for (int round = 0; round < 8 && !::testing::Test::HasFailure(); ++round) {
        const size_t first = size_t(round % 2);      // the later-started process goes first
        const bool stopFirst = (round / 2) % 2 == 0; // Stop, then close; or close at once
        SCOPED_TRACE("round " + std::to_string(round) + ": process " + std::to_string(first) +
                     (stopFirst ? " stopped" : " closed") + " first");
        std::array<Holder, 2> holders;
        for (size_t i = 0; i < holders.size(); ++i) {
            const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" +
                                     std::to_wstring(round) + L"_" + std::to_wstring(i);
            ASSERT_TRUE(holders[i].Start(tag)) << "process " << i << " did not start";
        }
        for (size_t i = 0; i < holders.size(); ++i)
            ASSERT_TRUE(holders[i].Says(holders[i].signals.ready))
                << "process " << i << "'s run did not come up";

        for (size_t which : {first, 1 - first}) {
            const Signals &s = holders[which].signals;
            if (stopFirst)
                ASSERT_TRUE(holders[which].Asks(s.stop, s.stopped))
                    << "process " << which << "'s Stop did not return";
            else
                ASSERT_TRUE(holders[which].Asks(s.close, s.closed))
                    << "process " << which << "'s close did not return";
        }
        for (size_t i = 0; i < holders.size(); ++i) {
            if (stopFirst)
                ASSERT_TRUE(holders[i].Asks(holders[i].signals.close, holders[i].signals.closed))
                    << "process " << i;
            EXPECT_EQ(holders[i].ExitCode(), 0u) << "process " << i;
        }
    }
}

} // namespace
