// thrumlet-doctor's arguments, read in-process: what is taken and what is refused, and the one
// line that says why.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctor_options.h"

namespace {

struct OptionsCase {
    const char *name;
    std::vector<const char *> arguments;
    bool accepted;
    uint32_t listenSeconds; // when accepted
    bool pulse;
    std::string error; // when refused
};

const std::string kBadSeconds =
    "--listen takes a whole number of seconds from 0 to 600 (try --help)";

void PrintTo(const OptionsCase &c, std::ostream *out) {
    *out << c.name;
}

class DoctorOptionsTable : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(DoctorOptionsTable, TakesOrRefusesWithOneLine) {
    const OptionsCase &c = GetParam();
    std::vector<const char *> argv{"thrumlet-doctor"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    DoctorOptions options;
    std::string error;
    const bool accepted = ParseDoctorOptions(int(argv.size()), argv.data(), options, error);
    ASSERT_EQ(accepted, c.accepted) << error;
    if (accepted) {
        EXPECT_EQ(options.listenSeconds, c.listenSeconds);
        EXPECT_EQ(options.pulse, c.pulse);
        EXPECT_TRUE(error.empty());
    } else {
        EXPECT_EQ(error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DoctorOptionsTable,
    ::testing::Values(
        OptionsCase{"None", {}, true, 3, false, ""},
        OptionsCase{"Zero", {"--listen", "0"}, true, 0, false, ""},
        OptionsCase{"Longest", {"--listen", "600"}, true, 600, false, ""},
        OptionsCase{"Joined", {"--listen=12"}, true, 12, false, ""},
        OptionsCase{"LeadingZeros", {"--listen=007"}, true, 7, false, ""},
        OptionsCase{"LastListenCounts", {"--listen=1", "--listen", "2"}, true, 2, false, ""},
        OptionsCase{"Pulse", {"--pulse", "--listen=0"}, true, 0, true, ""},
        OptionsCase{"OneTooLong", {"--listen", "601"}, false, 0, false, kBadSeconds},
        OptionsCase{"Huge", {"--listen=99999999999"}, false, 0, false, kBadSeconds},
        OptionsCase{"Negative", {"--listen=-1"}, false, 0, false, kBadSeconds},
        OptionsCase{"Plus", {"--listen", "+3"}, false, 0, false, kBadSeconds},
        OptionsCase{"Space", {"--listen", " 3"}, false, 0, false, kBadSeconds},
        OptionsCase{"Fraction", {"--listen=1.5"}, false, 0, false, kBadSeconds},
        OptionsCase{"Trailing", {"--listen=3s"}, false, 0, false, kBadSeconds},
        OptionsCase{"EmptyJoined", {"--listen="}, false, 0, false, kBadSeconds},
        OptionsCase{"Missing",
                    {"--listen"},
                    false,
                    0,
                    false,
                    "--listen needs a number of seconds (try --help)"},
        OptionsCase{
            "Unknown", {"--bogus"}, false, 0, false, "unknown argument '--bogus' (try --help)"},
        OptionsCase{
            "Positional", {"file"}, false, 0, false, "unknown argument 'file' (try --help)"},
        OptionsCase{"EscapedName",
                    {"--\x1b[2Jx"},
                    false,
                    0,
                    false,
                    "unknown argument $'--\\e[2Jx' (try --help)"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
