/*
 * Starts programs with stdout and stderr on pipes, reads those pipes, and collects exit statuses
 * under a deadline. StartChild fills a ChildProcess, ReadLine and WaitForExit work on it while it
 * runs, and ReadErrors drains what is left once it has ended. A pid of -1 means there is no child
 * to signal or reap; WaitForExit and KillChild set it after reaping, so the destructor can follow
 * either. ForkTiedToParent is a separate way to fork, without pipes.
 */
#include "real_parts/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

void CloseIfOpen(int &descriptor) {
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

pid_t ForkTiedToParent() {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // The kernel sends this signal when the thread that forked ends, even if its process lives
        // on, so that thread must outlast the child.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) // the parent died before the request took hold
            _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    return child;
}

// The source is left with -1 throughout, so its destructor neither kills the child nor closes the
// pipes now owned here.
ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : pid(std::exchange(other.pid, -1)), output(std::exchange(other.output, -1)),
      errors(std::exchange(other.errors, -1)) {}

ChildProcess::~ChildProcess() {
    KillChild(*this);
    CloseIfOpen(output);
    CloseIfOpen(errors);
}

ChildProcess StartChild(const std::string &program, const std::vector<std::string> &arguments,
                        std::optional<uid_t> asUser) {
    ChildProcess child;
    int outputPipe[2];
    int errorPipe[2];
    if (pipe2(outputPipe, O_CLOEXEC) == -1)
        return child;
    if (pipe2(errorPipe, O_CLOEXEC) == -1) {
        close(outputPipe[0]);
        close(outputPipe[1]);
        return child;
    }
    // Built before the fork because allocating is not async-signal-safe; the pointers borrow from
    // program and arguments.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(outputPipe[1], STDOUT_FILENO);
        dup2(errorPipe[1], STDERR_FILENO);
        // The user changes last: once root is given up, the groups can no longer be set.
        if (asUser &&
            (setgroups(0, nullptr) == -1 || setgid(*asUser) == -1 || setuid(*asUser) == -1))
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held these write ends, reading the pipes would never reach end of file.
    close(outputPipe[1]);
    close(errorPipe[1]);
    if (pid == -1) {
        close(outputPipe[0]);
        close(errorPipe[0]);
        return child;
    }
    child.pid = pid;
    child.output = outputPipe[0];
    child.errors = errorPipe[0];
    return child;
}

std::optional<std::string> ReadLine(ChildProcess &child, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    std::string line;
    for (;;) {
        // Less than a millisecond left rounds down to 0 and ends the wait; a negative timeout
        // would make poll wait forever.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready{child.output, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char c;
        // One byte at a time, so that nothing after the newline is taken from the next call.
        if (read(child.output, &c, 1) != 1)
            return std::nullopt; // the child closed its output
        if (c == '\n')
            return line;
        line.push_back(c);
    }
}

std::optional<int> WaitForExit(ChildProcess &child, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (child.pid > 0) {
        int status = 0;
        pid_t reaped = waitpid(child.pid, &status, WNOHANG);
        if (reaped == child.pid) {
            // The pid may be reused once reaped. Death by a signal also returns nothing, but
            // leaves pid at -1, unlike a timeout.
            child.pid = -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return std::nullopt;
        }
        if (reaped == -1 || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

std::string ReadErrors(ChildProcess &child) {
    std::string text;
    char buffer[512];
    ssize_t count;
    while ((count = read(child.errors, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    return text;
}

void KillChild(ChildProcess &child) {
    // kill with -1 would signal every process this one may signal.
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    child.pid = -1;
}

bool WaitUntilSleeping(const std::string &statPath, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    do {
        std::ifstream stat(statPath);
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state follows the command name, which is in parentheses and may hold spaces.
        auto close = text.rfind(')');
        // The name may itself hold a parenthesis: in "42 (a) b) S 1" the last one is found, and
        // the state stands two characters on.
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (Clock::now() < deadline);
    return false;
}

std::string BuiltProgram(const char *variable, const char *built) {
    const char *given = getenv(variable);
    return given && *given ? given : built;
}
