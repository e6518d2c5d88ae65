#pragma once
// A child process killed at an exact system call, as SIGKILL, the out-of-memory killer or a power
// cut may stop a process between any two of its calls. The child marks the stretch under test by
// stopping itself (raise(SIGSTOP)) before it and again after it; the tracer counts the system
// calls the child enters in between and kills it as it enters the chosen one, which therefore
// never runs, while every call before it has.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct SystemCallKill {
    enum class Outcome {
        kKilled,       // killed as it entered the chosen call
        kStretchEnded, // the child marked the stretch's end first; it was killed there
        kFailed, // it could not be started or traced, ended before the stretch, or took too long
    };
    Outcome outcome = Outcome::kFailed;
    int calls = 0;       // the calls it entered in the stretch, the one it was killed at included
    long killedAt = -1;  // that call's number (SYS_*), when killed
    std::string failure; // what went wrong, when failed
};

// Runs program with arguments (its stdout thrown away) and kills it at the callNumber-th system
// call (1 for the first) it enters after its first mark; everything is over within `within`.
SystemCallKill KillAtSystemCall(const std::string &program,
                                const std::vector<std::string> &arguments, int callNumber,
                                std::chrono::milliseconds within);
