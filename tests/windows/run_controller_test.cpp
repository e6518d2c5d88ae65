// The run controller on Windows: a real dialog window, the system's threads, event, scheduler and
// controller service, and the system's component runtime, whose CoCreateInstance reaches the
// scripted audio double (see enumerator_class.cpp). Wine has no loopback capture, so the audio
// path is the double's. What only Windows can show: each thread's own COM apartment (the probe on
// the window thread, the worker on its own), and every initialisation balanced.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "app/resource.h"
#include "checks/run_checks.h"
#include "doubles/call_log.h"
#include "doubles/coreaudio_double.h"
#include "run/run_controller.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr auto kBound = 60s; // generous: the machine may be loaded

INT_PTR CALLBACK PlainDialog(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// True when this thread has no COM initialisation left over.
bool ComBalanced() {
    const HRESULT hr = CoInitialize(nullptr);
    if (SUCCEEDED(hr))
        CoUninitialize();
    return hr == S_OK;
}

class RunController : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        audio.SetMixFormat(ScriptedCoreAudio::FloatFormat(0, 44100)); // 0 channels: recorded as 2
        // The main dialog's template, as the window that owns the Start/Stop button.
        dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                    PlainDialog, 0);
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override {
        EndRun(); // a test that failed half-way leaves no worker behind
        DestroyWindow(dialog);
        ResetRunState();
        EXPECT_TRUE(log.Misuses().empty()) << log.Misuses().front();
    }

    std::wstring ButtonText() const {
        wchar_t text[32] = {};
        GetDlgItemTextW(dialog, IDC_START_STOP, text, 32);
        return text;
    }

    // The names of the calls made on thread, in order.
    Names CallsOn(std::thread::id thread) const {
        Names names;
        for (const CallLog::Call &call : log.Calls())
            if (call.thread == thread)
                names.push_back(call.name);
        return names;
    }

    CallLog log;
    ScriptedCoreAudio audio{log};
    HWND dialog = nullptr;
};

TEST_F(RunController, StartProbesHereAndCapturesOnTheWorkerThenStopReleasesEverything) {
    ToggleRun(dialog);
    EXPECT_EQ(ButtonText(), L"Stop");
    EXPECT_EQ(g_runState.running.load(), 1);
    EXPECT_EQ(g_runState.channels.load(), 2);
    EXPECT_EQ(g_runState.sampleRate.load(), 44100u);
    EXPECT_EQ(g_runState.bitsPerSample.load(), 32);
    EXPECT_EQ(CallsOn(std::this_thread::get_id()),
              (Names{"CoCreateInstance", "GetDefaultAudioEndpoint", "Activate", "GetMixFormat",
                     "Release(enumerator)", "Release(device)", "Release(client)"}));
    EXPECT_TRUE(ComBalanced()) << "the probe left COM initialised on the window thread";

    // The worker initialised COM in its own apartment and polls the started stream.
    ASSERT_TRUE(log.WaitFor("GetNextPacketSize", 2, kBound)) << "the capture worker does not poll";

    ToggleRun(dialog);
    EXPECT_EQ(ButtonText(), L"Start");
    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(audio.LiveObjects(), 0);
    const Names all = log.Names();
    const Names tail(all.end() - 5, all.end());
    EXPECT_EQ(tail, (Names{"Stop", "Release(enumerator)", "Release(device)", "Release(client)",
                           "Release(capture)"}));
}

TEST_F(RunController, ProbeFailsWhenTheWindowThreadAlreadyHasCom) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ToggleRun(dialog);
    EXPECT_EQ(g_runState.channels.load(), 0) << "the format was taken all the same";
    EXPECT_EQ(g_runState.running.load(), 1) << "the run starts all the same";
    ToggleRun(dialog);
    EXPECT_TRUE(RunIsIdle());
    CoUninitialize();
    EXPECT_TRUE(ComBalanced());
}

TEST_F(RunController, FailingWorkerEndsAloneAndTheRunStaysActiveUntilStopped) {
    for (const char *call : {"Initialize", "GetService", "Start"}) {
        SCOPED_TRACE(call);
        audio.FailCall(call, E_FAIL);
        ToggleRun(dialog);
        const HANDLE worker = g_runState.captureThread;
        ASSERT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        EXPECT_TRUE(GetExitCodeThread(worker, &exitCode));
        EXPECT_EQ(exitCode, DWORD(-1));
        EXPECT_EQ(audio.LiveObjects(), 0);
        EXPECT_EQ(g_runState.running.load(), 1);
        EXPECT_EQ(WaitForSingleObject(g_runState.vibrationThread, 0), WAIT_TIMEOUT);

        ToggleRun(dialog);
        EXPECT_TRUE(RunIsIdle());
    }
}

TEST_F(RunController, EndRunStopsAndJoinsBothWorkersOrDoesNothingWhenIdle) {
    EndRun();
    EXPECT_TRUE(RunIsIdle());
    EXPECT_TRUE(log.Calls().empty());

    ToggleRun(dialog);
    ASSERT_TRUE(log.WaitFor("Start", 1, kBound));
    const HANDLE capture = g_runState.captureThread;
    const HANDLE pulse = g_runState.vibrationThread;
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(pulse, nullptr);
    HANDLE watchers[2];
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), capture, GetCurrentProcess(), &watchers[0], 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pulse, GetCurrentProcess(), &watchers[1], 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    EndRun();
    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(WaitForMultipleObjects(2, watchers, TRUE, 0), WAIT_OBJECT_0) << "a worker outlived";
    EXPECT_EQ(audio.LiveObjects(), 0);
    CloseHandle(watchers[0]);
    CloseHandle(watchers[1]);
}

} // namespace
