#pragma once
// Linux commands started from a Windows test program under Wine: Wine runs a Linux executable
// handed to CreateProcess as a Linux process, but gives back no handle that waits for it or reads
// its exit status. So each command runs under /bin/sh with its output and status written to files
// in a folder of its own, and its caller polls for the status file within a bound.

#include <chrono>
#include <string>

struct ShellResult {
    bool finished = false; // false: no status came within the bound
    int status = -1;
    std::string output; // standard output and error together
};

// Runs command (sh syntax) and waits at most bound for it to end.
ShellResult RunShell(const std::string &command, std::chrono::milliseconds bound);

// Starts command (sh syntax) and returns at once; false when it could not be started.
bool StartShell(const std::string &command);

// Quotes text as one sh word.
std::string ShellQuote(const std::string &text);

// A folder of the Linux file system for this process's files, made on first use, and the
// Windows path of a Linux path (Wine's drive Z: is the Linux root).
const std::string &ShellScratchFolder();
std::wstring WindowsPath(const std::string &linuxPath);
