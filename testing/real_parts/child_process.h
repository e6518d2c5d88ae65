#pragma once
// Child processes for the cross-process tests: started with pipes on their output, read
// and reaped with bounded waits, and killed when a test lets go of them so none is left behind.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ChildProcess {
    pid_t pid = -1;
    int output = -1; // the child's stdout
    int errors = -1; // the child's stderr

    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess(ChildProcess &&other) noexcept;
    ~ChildProcess(); // kills and reaps a child still running
};

// Starts program with arguments, optionally as another user (the tests run as root).
// Returns a child with pid -1 when it could not be started.
ChildProcess StartChild(const std::string &program, const std::vector<std::string> &arguments,
                        std::optional<uid_t> asUser = std::nullopt);

// A program of this build that a test starts: the path the build gave it (built), unless the
// environment variable of that name is set, which is how testing/command/mutants.sh hands a test
// the program linked again with a mutant. BUILT_PROGRAM(THRUMLET_SCAN_PATH) names both at once.
std::string BuiltProgram(const char *variable, const char *built);
#define BUILT_PROGRAM(definition) BuiltProgram(#definition, definition)

// The next line of the child's stdout (without the newline), or nothing when none came in time.
std::optional<std::string> ReadLine(ChildProcess &child, std::chrono::milliseconds within);

// Waits for the child to end and reaps it: its exit status, or nothing when it was still running
// (or did not exit normally) when the time was up.
std::optional<int> WaitForExit(ChildProcess &child, std::chrono::milliseconds within);

// Everything the child wrote to stderr; call once it has ended.
std::string ReadErrors(ChildProcess &child);

void KillChild(ChildProcess &child);

// fork(), with the child killed when this process dies and starting with no signal blocked (a
// test's threads may block some), so that no server or measured child outlives a crashed test.
// Between it and exec the child may make only async-signal-safe calls.
pid_t ForkTiedToParent();

// Closes descriptor unless it is -1, and sets it to -1.
void CloseIfOpen(int &descriptor);

// Waits until the thread or process whose /proc stat file is given sleeps (state 'S'): how a
// test knows a waiter is blocked before it sets the event from elsewhere.
bool WaitUntilSleeping(const std::string &statPath, std::chrono::milliseconds within);
