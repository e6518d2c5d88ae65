#pragma once
// A child process whose CPU time and memory a benchmark measures: started with its standard input
// and output on pipes (or its output thrown away), read with bounded waits, and reaped with its
// resource usage. It dies with the thread that started it, so a crashed benchmark leaves none
// behind; the destructor kills and reaps one still running.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class MeasuredProcess {
public:
    struct Ending {
        int status;   // as waitpid reports it
        rusage usage; // of the child alone
    };

    // Starts arguments[0] (a path, or a name looked up in PATH) with this process's environment.
    // With pipes false its standard input and output are /dev/null.
    explicit MeasuredProcess(const std::vector<std::string> &arguments, bool pipes = true);
    ~MeasuredProcess();
    MeasuredProcess(const MeasuredProcess &) = delete;
    MeasuredProcess &operator=(const MeasuredProcess &) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // The next line of its output without the newline, or nothing when none came in time.
    std::optional<std::string> ReadLine(std::chrono::milliseconds within);
    // Ends its standard input.
    void CloseInput();
    void Signal(int signal);
    // Its resident set size now, in KiB; 0 once it has ended or when unknown.
    long ResidentKiB() const;
    // The CPU time (user and system, all its threads) it has used so far, in seconds, to the
    // kernel's clock tick; 0 once it has ended or when unknown.
    double CpuSecondsSoFar() const;
    // The CPU time its threads alive now have used so far, in seconds, to the nanosecond (the
    // scheduler's own count): precise enough for processes that use a fraction of a percent of
    // a core, but blind to threads that have ended. 0 once it has ended or when unknown.
    double LiveThreadCpuSeconds() const;
    // Waits for it to end and reaps it; nothing when it still ran when the time was up.
    std::optional<Ending> WaitForEnd(std::chrono::milliseconds within);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_; // output read past the last line handed out
};

// The path of this process's executable, to start it again as a measured child; empty when
// unknown.
std::string SelfPath();

// A fresh folder /tmp/<prefix>-XXXXXX of a benchmark's own, for the files it writes, removed
// with all it holds when the object goes, on every way out.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string &prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    // Empty when the folder could not be made.
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// CPU time (user and system) in a resource usage, in seconds.
double CpuSeconds(const rusage &usage);

// The CPU time (user and system, all its threads, also those that ended) that process pid has
// used so far, in seconds, to the kernel's clock tick; 0 when it is gone or unknown.
double ProcessCpuSeconds(pid_t pid);

// How often the threads of process pid alive now were switched out so far, by their own
// sleeping or waiting (voluntary) or by the scheduler (involuntary): each is one wake-up after
// it. Blind to threads that have ended; 0 when it is gone or unknown.
long long ProcessWakeUps(pid_t pid);
