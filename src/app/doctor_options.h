#pragma once
// thrumlet-doctor's command line: [--listen SECONDS] [--pulse] [--help].

#include <cstdint>
#include <string>

struct DoctorOptions {
    uint32_t listenSeconds = 3; // 0 skips the listening
    bool pulse = false;
    bool help = false;
};

inline constexpr uint32_t kLongestListen = 600;

// Reads the arguments into options. True when they are good; otherwise error holds the one line
// to print (without the program's name or a newline).
bool ParseDoctorOptions(int argc, const char *const *argv, DoctorOptions &options,
                        std::string &error);
