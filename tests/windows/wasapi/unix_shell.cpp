#include "unix_shell.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "checks/waiting.h"

namespace {

std::string ReadWhole(const std::string &linuxPath) {
    std::ifstream file(std::filesystem::path(WindowsPath(linuxPath)), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Exists(const std::string &linuxPath) {
    return GetFileAttributesW(WindowsPath(linuxPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

std::wstring WindowsPath(const std::string &linuxPath) {
    std::wstring path = L"Z:";
    for (char c : linuxPath)
        path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return path;
}

std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    return quoted + "'";
}

const std::string &ShellScratchFolder() {
    // Named after the Windows process, whose id no other test program of this Wine session has.
    static const std::string folder = [] {
        const std::string path = "/tmp/thrumlet-wasapi-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(WindowsPath(path).c_str(), nullptr);
        return path;
    }();
    return folder;
}

bool StartShell(const std::string &command) {
    // Wine splits the command line into the Linux program's arguments as Windows programs split
    // theirs: one double-quoted argument, with a backslash before each quote and before each
    // backslash that runs up to a quote.
    std::wstring line = L"/bin/sh -c \"";
    size_t backslashes = 0;
    for (char c : command) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"')
                line.append(backslashes + 1, L'\\');
            backslashes = 0;
        }
        line.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    line.append(backslashes, L'\\');
    line.push_back(L'"');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

ShellResult RunShell(const std::string &command, std::chrono::milliseconds bound) {
    static std::atomic<int> serial{0};
    const std::string stem = ShellScratchFolder() + "/command-" + std::to_string(++serial);
    const std::string out = stem + ".out", status = stem + ".status", partial = stem + ".partial";
    ShellResult result;
    // The status is renamed into place so that it is never read half written.
    if (!StartShell("( " + command + " ) >" + out + " 2>&1 </dev/null; echo $? >" + partial +
                    "; mv " + partial + " " + status))
        return result;
    result.finished = WaitFor([&] { return Exists(status); }, bound);
    result.output = ReadWhole(out);
    if (result.finished)
        result.status = std::stoi(ReadWhole(status));
    return result;
}
