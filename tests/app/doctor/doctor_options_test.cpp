// thrumlet-doctor's arguments that are taken, read in-process (the refused ones, and --help and
// --version, are rows of the tools' shared table in tests/app/tools/).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "doctor_options.h"

namespace {

// One command line, without the program's name, and the options expected from it.
struct OptionsCase {
    const char *name;
    std::vector<std::string> arguments;
    uint32_t listenSeconds;
    bool pulse;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// struct's raw bytes.
void PrintTo(const OptionsCase &c, std::ostream *out) {
    *out << c.name;
}

class DoctorOptionsTable : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(DoctorOptionsTable, AreTaken) {
    const OptionsCase &c = GetParam();
    std::vector<std::string> words{"thrumlet-doctor"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words is complete before this loop and the
    // loop takes references: growth could move the strings, and copies would die with each turn.
    for (std::string &word : words)
        argv.push_back(word.data());
    DoctorOptions options;
    EXPECT_EQ(ReadDoctorOptions(int(argv.size()), argv.data(), "", options), std::nullopt);
    EXPECT_EQ(options.listenSeconds, c.listenSeconds);
    EXPECT_EQ(options.pulse, c.pulse);
}

// "None" pins the values that hold without arguments, 3 seconds and no pulse. A repeated --listen
// keeps the last value, so 1 then 2 gives 2. Each name becomes part of a test's name, so it must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DoctorOptionsTable,
    ::testing::Values(OptionsCase{"None", {}, 3, false},
                      OptionsCase{"Zero", {"--listen", "0"}, 0, false},
                      OptionsCase{"Longest", {"--listen", "600"}, 600, false},
                      OptionsCase{"Joined", {"--listen=12"}, 12, false},
                      OptionsCase{"LeadingZeros", {"--listen=007"}, 7, false},
                      OptionsCase{"LastListenCounts", {"--listen=1", "--listen", "2"}, 2, false},
                      OptionsCase{"Pulse", {"--pulse", "--listen=0"}, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
