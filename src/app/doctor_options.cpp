#include "doctor_options.h"

#include "shown_name.h"

namespace {

constexpr char kListen[] = "--listen";

// A whole number of seconds from 0 to kLongestListen, in digits only: no sign, no spaces.
bool ParseSeconds(const std::string &text, uint32_t &seconds) {
    if (text.empty() || text.size() > 6)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    if (value > kLongestListen)
        return false;
    seconds = value;
    return true;
}

// An argument inside quotes, or in the $'...' form when it holds what a terminal would act on.
std::string Quoted(const std::string &argument) {
    const std::string shown = ShownName(argument);
    return shown == argument ? "'" + argument + "'" : shown;
}

std::string BadSeconds() {
    return std::string(kListen) + " takes a whole number of seconds from 0 to " +
           std::to_string(kLongestListen) + " (try --help)";
}

} // namespace

bool ParseDoctorOptions(int argc, const char *const *argv, DoctorOptions &options,
                        std::string &error) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--pulse") {
            options.pulse = true;
        } else if (argument == kListen) {
            if (i + 1 == argc) {
                error = std::string(kListen) + " needs a number of seconds (try --help)";
                return false;
            }
            if (!ParseSeconds(argv[++i], options.listenSeconds)) {
                error = BadSeconds();
                return false;
            }
        } else if (argument.rfind(std::string(kListen) + "=", 0) == 0) {
            if (!ParseSeconds(argument.substr(sizeof kListen), options.listenSeconds)) {
                error = BadSeconds();
                return false;
            }
        } else {
            error = "unknown argument " + Quoted(argument) + " (try --help)";
            return false;
        }
    }
    return true;
}
