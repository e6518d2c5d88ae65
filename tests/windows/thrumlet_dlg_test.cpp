// The main dialog and the About box as a person meets them: the real dialogs from Thrumlet.exe's
// resources, run modally on a thread of their own as the start-up routine runs them, driven with
// clicks, keys and system commands from the test thread. Without an audio device the capture
// worker ends at once; the run still counts as active until it is stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/resource.h"
#include "run/run_state.h"
#include "support/run_state_reset.h"
#include "thrumlet_dlg.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s; // generous: the machine may be loaded

// Polls cond every few milliseconds until it holds or kBound has passed.
template <typename Condition> bool WaitUntil(Condition cond) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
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

// The top-level window of thread with this caption, or nullptr.
HWND FindThreadWindow(DWORD thread, const std::wstring &caption) {
    struct Search {
        const std::wstring *caption;
        HWND found;
    } search{&caption, nullptr};
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM parameter) -> BOOL {
            auto *s = reinterpret_cast<Search *>(parameter);
            if (IsWindowVisible(window) && Text(window) == *s->caption) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class MainDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        std::promise<DWORD> threadId;
        auto id = threadId.get_future();
        result_ = std::async(std::launch::async, [&threadId] {
            threadId.set_value(GetCurrentThreadId());
            return CThrumletDlg::DoModal(nullptr);
        });
        thread_ = id.get();
        ASSERT_TRUE(WaitUntil([&] { return (dialog_ = FindThreadWindow(thread_, kCaption)); }));
    }

    void TearDown() override {
        if (IsWindow(dialog_))
            PostMessageW(dialog_, WM_CLOSE, 0, 0);
        if (result_.valid()) {
            EXPECT_EQ(result_.wait_for(kBound), std::future_status::ready);
        }
        ResetRunState();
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
        GetGUIThreadInfo(thread_, &info);
        return info.hwndFocus;
    }

    bool Ended() { return result_.wait_for(kBound) == std::future_status::ready; }

    static constexpr const wchar_t *kCaption = L"Thrumlet v1.1.0.0";
    std::future<INT_PTR> result_;
    DWORD thread_ = 0;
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
    EXPECT_EQ(result_.get(), IDOK);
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
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordAtDestroy, nullptr, thread_);
        ASSERT_NE(hook, nullptr);
        PostMessageW(dialog_, way.message, way.wParam, 0);
        ASSERT_TRUE(Ended());
        UnhookWindowsHookEx(hook);
        EXPECT_EQ(result_.get(), IDOK);
        EXPECT_TRUE(atDestroy.seen);
        EXPECT_TRUE(atDestroy.idle) << "workers still there when the window went";
        EXPECT_TRUE(RunIsIdle());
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
            WaitUntil([&] { return (about = FindThreadWindow(thread_, L"About Thrumlet")); }));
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
