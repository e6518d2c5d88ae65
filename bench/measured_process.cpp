#include "measured_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "real_parts/child_process.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

MeasuredProcess::MeasuredProcess(const std::vector<std::string> &arguments, bool pipes) {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // If the second pipe2 fails, the first pair is already open; the -1 start values tell the
    // cleanup which descriptors exist. O_CLOEXEC keeps the child from inheriting the write end of
    // its own input, which would hide the end of file from it after CloseInput.
    if (pipes && (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)) {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            if (fd >= 0)
                close(fd);
        return;
    }
    const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Built before the fork, so the child need not allocate; the pointers borrow from arguments.
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    pid_ = ForkTiedToParent();
    if (pid_ == 0) {
        dup2(pipes ? toChild[0] : nowhere, STDIN_FILENO);
        dup2(pipes ? fromChild[1] : nowhere, STDOUT_FILENO);
        execvpe(argv[0], argv.data(), environ);
        // Reached only when exec failed. Started() is still true then, and the failure shows as
        // exit status 127 from WaitForEnd. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    if (nowhere >= 0)
        close(nowhere);
    // While the parent held fromChild[1], ReadLine could never see the end of the output.
    if (pipes) {
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
        if (pid_ < 0) {
            CloseIfOpen(input_);
            CloseIfOpen(output_);
        }
    }
}

MeasuredProcess::~MeasuredProcess() {
    CloseIfOpen(input_);
    CloseIfOpen(output_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Buffered lines go first, without polling: after one read of "a\nb\nc", two calls return "a" and
// "b", and the third waits for the newline after "c". An unfinished last line is never returned.
std::optional<std::string> MeasuredProcess::ReadLine(std::chrono::milliseconds within) {
    const Clock::time_point deadline = Clock::now() + within;
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (output_ < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd ready{output_, POLLIN, 0};
        // A timeout and an interrupted poll both go round again, where the deadline decides.
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt; // it closed its output
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

void MeasuredProcess::CloseInput() {
    CloseIfOpen(input_);
}

void MeasuredProcess::Signal(int signal) {
    if (pid_ > 0)
        kill(pid_, signal);
}

long MeasuredProcess::ResidentKiB() const {
    if (pid_ <= 0)
        return 0;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string field;
    while (status >> field) {
        if (field == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

double MeasuredProcess::CpuSecondsSoFar() const {
    return pid_ > 0 ? ProcessCpuSeconds(pid_) : 0;
}

double MeasuredProcess::LiveThreadCpuSeconds() const {
    if (pid_ <= 0)
        return 0;
    std::error_code ignored;
    unsigned long long nanoseconds = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks, ignored)) {
        // The first field is the time the thread has run, in nanoseconds.
        unsigned long long ran = 0;
        // A thread that ended since the listing cannot be read and adds 0.
        std::ifstream(task.path() / "schedstat") >> ran;
        nanoseconds += ran;
    }
    return static_cast<double>(nanoseconds) / 1e9;
}

std::optional<MeasuredProcess::Ending>
MeasuredProcess::WaitForEnd(std::chrono::milliseconds within) {
    if (pid_ <= 0)
        return std::nullopt;
    const Clock::time_point deadline = Clock::now() + within;
    for (;;) {
        Ending ending{};
        const pid_t ended = wait4(pid_, &ending.status, WNOHANG, &ending.usage);
        if (ended == pid_) {
            // Once reaped, the number may go to another process, which the destructor must not
            // kill.
            pid_ = -1;
            return ending;
        }
        // Tested after wait4, so even a zero wait checks once.
        if (ended < 0 || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string SelfPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

ScratchFolder::ScratchFolder(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

double CpuSeconds(const rusage &usage) {
    auto seconds = [](const timeval &time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in brackets may hold spaces; the fields after it do not.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size())
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long userTicks = 0, systemTicks = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            userTicks = std::stoull(field);
        else if (number == 15)
            systemTicks = std::stoull(field);
    }
    return static_cast<double>(userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long ProcessWakeUps(pid_t pid) {
    std::error_code ignored;
    long long switches = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream status(task.path() / "status");
        std::string field;
        while (status >> field) {
            if (field == "voluntary_ctxt_switches:" || field == "nonvoluntary_ctxt_switches:") {
                long long count = 0;
                status >> count;
                switches += count;
            }
            status.ignore(4096, '\n');
        }
    }
    return switches;
}
