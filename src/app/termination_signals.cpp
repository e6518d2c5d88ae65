#include "termination_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler only writes one byte to this socket; the window thread reads it and closes the
// window, since nothing else may run inside a signal handler.
std::atomic<int> g_wakeFd{-1};
struct sigaction g_previous[std::size(kSignals)];

void OnTerminationSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(g_wakeFd.load(), &byte, 1);
    errno = savedErrno;
}

void RestoreSignals(int readFd, int writeFd) {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_wakeFd = -1;
    close(readFd);
    close(writeFd);
}
} // namespace

void CloseOnTerminationSignals(QWidget *window) {
    int fds[2];
    if (g_wakeFd != -1 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    const int readFd = fds[0];
    const int writeFd = fds[1];
    g_wakeFd = writeFd;

    auto *notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window, readFd] {
        char drained[16];
        while (read(readFd, drained, sizeof drained) > 0) {
        }
        // A modal box opened from the window (the About box) keeps the window's own modal loop
        // from returning, so it closes first.
        for (QWidget *other : QApplication::topLevelWidgets())
            if (other != window && other->isVisible() && other->isModal())
                other->close();
        window->close();
    });
    QObject::connect(notifier, &QObject::destroyed,
                     [readFd, writeFd] { RestoreSignals(readFd, writeFd); });

    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}
