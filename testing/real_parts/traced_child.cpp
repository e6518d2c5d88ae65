/*
 * Runs a program under ptrace and kills it as it enters a chosen system call. KillAtSystemCall
 * forks the child, lets it run freely to its first SIGSTOP, then stops it at system calls and
 * counts the entries until the chosen one or a second SIGSTOP. The ptrace requests that steer the
 * child come from the calling thread, which is its tracer, while a Watchdog thread does no more
 * than send SIGKILL when time is up. That kill also ends the tracer's blocking waitpid, so the
 * loop needs no deadline of its own.
 */
#include "real_parts/traced_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "real_parts/child_process.h"

namespace {

// Kills the child once the time is up, through a descriptor of the process itself, so that a
// pid reused after the child was reaped is never hit.
class Watchdog {
public:
    Watchdog(pid_t pid, std::chrono::milliseconds within)
        : process_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))), thread_([this, within] {
              std::unique_lock lock(mutex_);
              // False only when the time ran out with over_ still unset, so a child that finished
              // in time is not signalled.
              if (!done_.wait_for(lock, within, [this] { return over_; })) {
                  expired_ = true;
                  syscall(SYS_pidfd_send_signal, process_, SIGKILL, nullptr, 0);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        // The thread is woken and joined before the descriptor closes, since it may still send
        // through it.
        done_.notify_one();
        thread_.join();
        CloseIfOpen(process_);
    }
    bool Watching() const { return process_ >= 0; }
    bool Expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    int process_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    bool expired_ = false;
    // Declared last so that the mutex, the condition variable and the flags exist before the
    // thread starts using them.
    std::thread thread_;
};

SystemCallKill Failed(SystemCallKill result, std::string why) {
    result.outcome = SystemCallKill::Outcome::kFailed;
    result.failure = std::move(why);
    return result;
}

// Kills and reaps a child that is still there, and fails.
SystemCallKill Abandoned(pid_t pid, SystemCallKill result, std::string why) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, __WALL);
    return Failed(std::move(result), std::move(why));
}

} // namespace

SystemCallKill KillAtSystemCall(const std::string &program,
                                const std::vector<std::string> &arguments, int callNumber,
                                std::chrono::milliseconds within) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    SystemCallKill result;
    const pid_t pid = ForkTiedToParent();
    if (pid == -1)
        return Failed(result, "fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        // Makes the exec below stop the child with SIGTRAP, which is the first stop the loop
        // expects.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == -1)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    Watchdog watchdog(pid, within);
    if (!watchdog.Watching())
        return Abandoned(pid, result, "pidfd_open failed");
    bool traced = false; // the stop after exec came, and the options are set
    bool inStretch = false;
    bool killed = false;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, __WALL) != pid)
            return Abandoned(pid, result, "waitpid failed");
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        int deliver = 0;
        const int signal = WSTOPSIG(status);
        if (signal == SIGTRAP && !traced) {
            // The stop after exec: from here on, stops at system calls are told from signals.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
            traced = true;
        } else if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
                return Abandoned(pid, result, "the call could not be read");
            // Each call can stop twice, on entry and on exit; testing op first keeps exits out of
            // the count. With callNumber 3, two calls have run and the third is cut off. The call
            // that raises the second mark is counted too.
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && ++result.calls == callNumber) {
                result.killedAt = static_cast<long>(info.entry.nr);
                kill(pid, SIGKILL);
                killed = true;
            }
        } else if (signal == SIGSTOP) {
            if (inStretch) { // its end: the child got through
                kill(pid, SIGKILL);
                killed = true;
                result.outcome = SystemCallKill::Outcome::kStretchEnded;
            }
            inStretch = true; // the mark is swallowed
        } else {
            // Other signals are passed on, so the child reacts to them as it would untraced.
            deliver = signal;
        }
        // A killed child is not resumed; the next waitpid collects its death.
        if (!killed)
            ptrace(inStretch ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr, deliver);
    }
    // Checked before the other results, because a child killed by the watchdog would otherwise be
    // reported as having ended early.
    if (watchdog.Expired())
        return Failed(result, "the child took too long");
    if (result.outcome == SystemCallKill::Outcome::kStretchEnded)
        return result;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
        return Failed(result, "the child may not be traced (PTRACE_TRACEME refused)");
    // The status shown is the raw wait status, so an exit code of 1 appears as 256.
    if (!killed || !inStretch)
        return Failed(result,
                      "the child ended before the stretch's end, status " + std::to_string(status));
    result.outcome = SystemCallKill::Outcome::kKilled;
    return result;
}
