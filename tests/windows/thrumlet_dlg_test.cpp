// The main dialog and the About box as a person meets them: the real dialogs from Thrumlet.exe's
// resources, run modally on a thread of their own as the start-up routine runs them, driven with
// clicks, keys and system commands from the test thread. Without an audio device the capture
// worker ends at once; the run still counts as active until it is stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/resource.h"
#include "checks/run_checks.h"
#include "run/run_state.h"
#include "thrumlet_dlg.h"

namespace {

using namespace std::chrono_literals;

// Generous: on a loaded machine Wine may take many seconds to open the first window of a process.
constexpr auto kBound = 60s;

// Polls cond every few milliseconds until it holds or bound has passed.
template <typename Condition>
bool WaitUntil(Condition cond, std::chrono::milliseconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Sleep(5);
    }
    return true;
}

std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

struct WindowSearch {
    const std::wstring *caption;
    bool visibleOnly;
    HWND found;
};

// A named function, not a lambda: on 32-bit Windows the callback must use the system's calling
// convention, which a lambda cannot be given.
BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
    auto *s = reinterpret_cast<WindowSearch *>(parameter);
    if ((!s->visibleOnly || IsWindowVisible(window)) && Text(window) == *s->caption) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

// The top-level window of thread with this caption, or nullptr; only a visible one unless asked.
HWND FindThreadWindow(DWORD thread, const std::wstring &caption, bool visibleOnly = true) {
    WindowSearch search{&caption, visibleOnly, nullptr};
    EnumThreadWindows(thread, MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The main dialog run modally on a thread of its own, as the start-up routine runs it.
class MainDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        dialog_ = nullptr;
        thread_ = CreateThread(nullptr, 0, RunDialog, this, 0, &threadId_);
        ASSERT_NE(thread_, nullptr) << "no thread for the dialog: " << GetLastError();
        ASSERT_TRUE(WaitUntil([&] { return (dialog_ = FindThreadWindow(threadId_, kCaption)); }))
            << "the main dialog did not appear within " << kBound.count() << " s";
    }

    void TearDown() override {
        EndDialogThread();
        ResetRunState();
    }

    static DWORD WINAPI RunDialog(LPVOID self) {
        static_cast<MainDialog *>(self)->result_ = CThrumletDlg::DoModal(nullptr);
        return 0;
    }

    // Closes whatever the dialog's thread has opened, even a dialog that came after SetUp gave up
    // on it, and waits for the thread; one that cannot be ended fails the test and is ended by
    // force, so that the next test starts from nothing.
    void EndDialogThread() {
        if (!thread_)
            return;
        const auto ended = [&] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; };
        // A close ends a run first, as the user's would; a quit message ends the modal loop even
        // before the dialog exists to take a close.
        for (const bool quit : {false, true}) {
            const bool done = WaitUntil(
                [&] {
                    if (HWND dialog = FindThreadWindow(threadId_, kCaption, false))
                        PostMessageW(dialog, WM_CLOSE, 0, 0);
                    if (quit)
                        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
                    return WaitForSingleObject(thread_, 100) == WAIT_OBJECT_0;
                },
                quit ? kBound : 10s);
            if (done)
                break;
        }
        if (!ended()) {
            ADD_FAILURE() << "the dialog's thread did not end; ended by force";
            TerminateThread(thread_, 1);
            WaitForSingleObject(thread_, INFINITE);
        }
        CloseHandle(thread_);
        thread_ = nullptr;
    }

    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    // A click as the mouse makes it; returns once the dialog has handled it.
    void Click(int id) const { SendMessageW(Item(id), BM_CLICK, 0, 0); }

    // A key press as the keyboard delivers it: to the focused control, through the message loop.
    static void PostKey(HWND focus, WPARAM key) {
        PostMessageW(focus, WM_KEYDOWN, key, 0);
        PostMessageW(focus, WM_KEYUP, key, 0xC0000000);
    }

    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        GetGUIThreadInfo(threadId_, &info);
        return info.hwndFocus;
    }

    // The dialog ended and its thread with it; result_ then holds what the dialog returned.
    bool Ended() const { return WaitForSingleObject(thread_, DWORD(kBound.count() * 1000)) == 0; }

    static constexpr const wchar_t *kCaption = L"Thrumlet v1.1.0.0";
    INT_PTR result_ = 0;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HWND dialog_ = nullptr;
};

TEST_F(MainDialog, OpensAsItsTemplateSays) {
    EXPECT_EQ(Text(Item(IDC_START_STOP)), L"Start");
    EXPECT_EQ(Text(Item(IDOK)), L"Exit");
    EXPECT_EQ(Text(Item(IDCANCEL)), L"Cancel");
    EXPECT_TRUE(IsWindowVisible(Item(IDC_START_STOP)));
    EXPECT_FALSE(IsWindowVisible(Item(IDCANCEL)));
    EXPECT_EQ(SendMessageW(dialog_, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    EXPECT_EQ(Focus(), Item(IDC_START_STOP));

    const LONG_PTR style = GetWindowLongPtrW(dialog_, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(GetWindowLongPtrW(dialog_, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    // Sizes are dialog units of the dialog's own font. The client area may come out a pixel
    // larger than its template where the frame's size is rounded.
    RECT units = {0, 0, 207, 70};
    MapDialogRect(dialog_, &units);
    RECT client;
    GetClientRect(dialog_, &client);
    EXPECT_NEAR(client.right, units.right, 1);
    EXPECT_NEAR(client.bottom, units.bottom, 1);
    // A control's origin and size are converted each on its own, as the dialog manager does.
    struct Placed {
        int id;
        RECT origin_size; // x, y, width, height
    } const placed[] = {
        {IDC_START_STOP, {7, 7, 193, 38}},
        {IDOK, {150, 49, 50, 14}},
        {IDCANCEL, {7, 49, 50, 14}},
    };
    for (const auto &[id, origin_size] : placed) {
        RECT expected = origin_size;
        MapDialogRect(dialog_, &expected);
        RECT actual;
        GetWindowRect(Item(id), &actual);
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT *>(&actual), 2);
        EXPECT_EQ(actual.left, expected.left) << id;
        EXPECT_EQ(actual.top, expected.top) << id;
        EXPECT_EQ(actual.right - actual.left, expected.right) << id;
        EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << id;
    }

    // The About entry closes the system menu, after a separator.
    HMENU menu = GetSystemMenu(dialog_, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), UINT(IDM_ABOUTBOX));
    wchar_t entry[64] = {};
    GetMenuStringW(menu, count - 1, entry, 64, MF_BYPOSITION);
    EXPECT_STREQ(entry, L"&About Thrumlet...");
    EXPECT_EQ(GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));

    // One icon, big and small, which is also the drag icon.
    const LRESULT big = SendMessageW(dialog_, WM_GETICON, ICON_BIG, 0);
    EXPECT_NE(big, 0);
    EXPECT_EQ(SendMessageW(dialog_, WM_GETICON, ICON_SMALL, 0), big);
    EXPECT_EQ(SendMessageW(dialog_, WM_QUERYDRAGICON, 0, 0), big);
}

TEST_F(MainDialog, StartStopStartRelabelsAndRunsTheWorkers) {
    Click(IDC_START_STOP);
    EXPECT_EQ(Text(Item(IDC_START_STOP)), L"Stop");
    EXPECT_EQ(g_runState.running.load(), 1);
    ASSERT_NE(g_runState.vibrationThread.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(g_runState.vibrationThread, 0), WAIT_TIMEOUT);

    Click(IDC_START_STOP);
    EXPECT_EQ(Text(Item(IDC_START_STOP)), L"Start");
    EXPECT_TRUE(RunIsIdle());

    Click(IDC_START_STOP);
    EXPECT_EQ(Text(Item(IDC_START_STOP)), L"Stop");
    EXPECT_EQ(g_runState.running.load(), 1);

    Click(IDOK);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(result_, IDOK);
    EXPECT_FALSE(IsWindow(dialog_));
    EXPECT_TRUE(RunIsIdle());
}

TEST_F(MainDialog, EscapeNeitherClosesNorStops) {
    for (LONG running : {0, 1}) {
        if (g_runState.running != running)
            Click(IDC_START_STOP);
        PostKey(Focus(), VK_ESCAPE);
        // A click queued behind the key: once it is handled, so is the key.
        PostMessageW(dialog_, WM_COMMAND, MAKEWPARAM(IDC_START_STOP, BN_CLICKED),
                     reinterpret_cast<LPARAM>(Item(IDC_START_STOP)));
        ASSERT_TRUE(WaitUntil([&] { return g_runState.running != running; })) << running;
        EXPECT_TRUE(IsWindow(dialog_)) << running;
        Click(IDC_START_STOP); // back to where the key found it
        EXPECT_EQ(g_runState.running.load(), running);
    }
}

// What the run state looked like when the dialog window was being destroyed.
struct AtDestroy {
    HWND dialog;
    bool seen;
    bool idle;
} atDestroy;

LRESULT CALLBACK RecordAtDestroy(int code, WPARAM wParam, LPARAM lParam) {
    const auto *message = reinterpret_cast<const CWPSTRUCT *>(lParam);
    if (code == HC_ACTION && message->message == WM_DESTROY && message->hwnd == atDestroy.dialog) {
        atDestroy.seen = true;
        atDestroy.idle = static_cast<bool>(RunIsIdle());
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(MainDialog, EveryWayOutEndsTheRunBeforeTheWindowGoes) {
    struct WayOut {
        const char *name;
        UINT message;
        WPARAM wParam;
    } const ways[] = {
        {"close box, system menu Close, Alt+F4", WM_SYSCOMMAND, SC_CLOSE},
        {"WM_CLOSE", WM_CLOSE, 0},
        {"Exit button", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED)},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        Click(IDC_START_STOP);
        ASSERT_EQ(g_runState.running.load(), 1);
        atDestroy = {dialog_, false, false};
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordAtDestroy, nullptr, threadId_);
        ASSERT_NE(hook, nullptr);
        PostMessageW(dialog_, way.message, way.wParam, 0);
        ASSERT_TRUE(Ended());
        UnhookWindowsHookEx(hook);
        EXPECT_EQ(result_, IDOK);
        EXPECT_TRUE(atDestroy.seen);
        EXPECT_TRUE(atDestroy.idle) << "workers still there when the window went";
        EXPECT_TRUE(RunIsIdle());
        EndDialogThread();
        SetUp(); // the next way starts from a fresh dialog
    }
}

TEST_F(MainDialog, AboutBoxOpensAgainAndAgainWhileTheRunGoesOn) {
    Click(IDC_START_STOP);
    const HANDLE pulseWorker = g_runState.vibrationThread;
    for (WPARAM closeKey : {WPARAM(VK_RETURN), WPARAM(VK_ESCAPE)}) {
        PostMessageW(dialog_, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        HWND about = nullptr;
        ASSERT_TRUE(
            WaitUntil([&] { return (about = FindThreadWindow(threadId_, L"About Thrumlet")); }));
        EXPECT_EQ(g_runState.running.load(), 1);
        EXPECT_EQ(WaitForSingleObject(pulseWorker, 0), WAIT_TIMEOUT) << "the pulse worker ended";
        EXPECT_EQ(Text(GetDlgItem(about, IDOK)), L"OK");

        PostKey(Focus(), closeKey);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
        EXPECT_TRUE(IsWindow(dialog_));
    }
    EXPECT_EQ(Text(Item(IDC_START_STOP)), L"Stop");
    EXPECT_EQ(g_runState.running.load(), 1);
}

} // namespace
