#pragma once
// thrumlet-doctor's command line: [--listen SECONDS] [--pulse], read by the tools' shared reader
// (tool_options.h): --help, --version, --listen=SECONDS alike, one line and exit 2 when wrong.

#include <cstdint>
#include <optional>

struct DoctorOptions {
    uint32_t listenSeconds = 3; // 0 skips the listening
    bool pulse = false;
};

inline constexpr uint32_t kLongestListen = 600;

// Reads argv into options, printing usage is the text --help prints. Nothing when the doctor
// goes on; otherwise the status to exit with (0 after --help or --version, 2 for a wrong
// argument, after its one line on stderr).
std::optional<int> ReadDoctorOptions(int argc, char **argv, const char *usage,
                                     DoctorOptions &options);
