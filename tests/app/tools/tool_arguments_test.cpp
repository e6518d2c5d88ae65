// The command-line tools read their arguments one way: every rule is a row for every tool, run
// as a user runs it, with exactly what it prints and its exit status.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "real_parts/scoped_runtime_dir.h"
#include "scan_tool_fixture.h"

namespace {

using namespace scan_tool;

// Runs three command-line tools with the argument lists of one table and compares exit status,
// first stdout line and all of stderr. A row names its tool, which ProgramOf turns into a program
// path; the test body expands "@name" arguments, starts the child directly or through bash when
// standard input is needed, and collects a ScanRun. Placeholders in the expected stderr are
// replaced by the real folders just before the comparison. The expected version and scan lines are
// strings at namespace scope, because the rows keep only pointers into them.
struct ArgumentCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    const char *tool;                   // kRumble, kScan or kDoctor
    std::vector<std::string> arguments; // "@name" is a file of the scratch folder
    int status;
    const char *output; // the first line on stdout; null when nothing is printed there
    const char *errors; // all of stderr, one line or none; {scratch} and {runtime} name folders
    // Stays the last field with a default, so that rows which need no standard input can leave it
    // out.
    const char *input = nullptr; // a file of the scratch folder on standard input
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentCase. Without it a failing row would be listed as raw bytes.
void PrintTo(const ArgumentCase &c, std::ostream *out) {
    *out << c.name;
}

// Rows give these names as their tool, and ProgramOf compares against them.
constexpr const char *kRumble = "thrumlet-rumble";
constexpr const char *kScan = "thrumlet-scan";
constexpr const char *kDoctor = "thrumlet-doctor";

// Takes a std::string so that == compares characters and not pointers.
std::string ProgramOf(const std::string &tool) {
    if (tool == kDoctor)
        return BUILT_PROGRAM(THRUMLET_DOCTOR_PATH);
    // Whatever is neither the doctor nor the rumble tool becomes the scanner, so a further tool
    // needs its own branch here, or its rows would run thrumlet-scan.
    return tool == kRumble ? BUILT_PROGRAM(THRUMLET_RUMBLE_PATH)
                           : BUILT_PROGRAM(THRUMLET_SCAN_PATH);
}
// The usage texts are compared with the first stdout line alone; help may print more below it.
constexpr const char *kRumbleUsage = "Usage: thrumlet-rumble [--help] [--version]";
// The help test in thrumlet_scan_tool_test.cpp spells out the same line, so both change together.
constexpr const char *kScanUsage =
    "Usage: thrumlet-scan [--rate HZ] [--channels N] [--quiet] [--picture PNG] FILE";
constexpr const char *kDoctorUsage = "Usage: thrumlet-doctor [--listen SECONDS] [--pulse]";
constexpr const char *kRates = "a whole number of hertz from 8000 to 768000";

// GoogleTest builds a new fixture for each row, so each one has its own runtime folder, made
// before the test body and destroyed after it.
class ToolArguments : public ThrumletScan, public ::testing::WithParamInterface<ArgumentCase> {
protected:
    // A run of the user's own is never reached: the tools look in a runtime folder of the test's.
    ScopedRuntimeDir runtime{"thrumlet-tools-test"};
};

TEST_P(ToolArguments, AreReadAlikeInEveryTool) {
    const ArgumentCase &c = GetParam();
    // Without a folder of the test's own the row stops here, before any tool is started.
    ASSERT_FALSE(runtime.Path().empty());
    // kScanned below states this file's format, rate, channel and length: 4410 frames at 44100 Hz
    // are 0.100 s. Change the two together.
    ASSERT_TRUE(Write("sound.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Noise(44100, 1, 0.1, 0.1f)));
    // A file that exists but holds no sound, for the rows that must fail on the content or on a
    // second operand.
    std::ofstream(PathOf("notes.txt")) << "These are not the sounds you are looking for.\n";
    std::vector<std::string> arguments;
    // Only a leading "@" is replaced, so "@sound.wav" becomes a path while "-", "--" and
    // "--rate=7999" reach the tool as written.
    for (const std::string &argument : c.arguments)
        arguments.push_back(argument[0] == '@' ? PathOf(argument.substr(1)) : argument);

    ScanRun run;
    if (c.input) {
        // After -c and the script, "bash" fills $0, the input path is $1, and the program with its
        // arguments follows. The script saves $1 before shift drops it, so "$@" is then just the
        // tool's command line, for example the program, "-q", "--", "-". The path travels as an
        // argument and not inside the script, so it needs no quoting of its own. exec puts the
        // tool in place of the shell, which makes the collected exit status the tool's.
        arguments.insert(arguments.begin(), {"-c", R"(input=$1; shift; exec "$@" <"$input")",
                                             "bash", PathOf(c.input), ProgramOf(c.tool)});
        ChildProcess shell = StartChild("/bin/bash", arguments);
        run = CollectScan(shell);
    } else {
        // With no input to redirect, the tool starts without a shell, so odd bytes in an argument
        // meet no other parser on the way.
        ChildProcess tool = StartChild(ProgramOf(c.tool), arguments);
        run = CollectScan(tool);
    }
    EXPECT_EQ(run.status, c.status) << run.Output();
    // A row with an output pins the first line only, which leaves the rest of a help text or scan
    // summary free. A null output demands that stdout is empty.
    if (c.output) {
        ASSERT_FALSE(run.lines.empty()) << run.Output();
        EXPECT_EQ(run.lines[0], c.output);
    } else {
        EXPECT_TRUE(run.lines.empty()) << run.Output();
    }
    // A copy, since the row holds a constant text and the placeholders are replaced in place.
    std::string errors = c.errors;
    // The pair type is written out because a braced list in a range for needs elements of one
    // known type. The inner loop searches from the start after each replacement and ends when the
    // placeholder is gone: "{scratch}/notes.txt" becomes the file's real path in one step.
    for (const auto &[name, folder] :
         {std::pair<std::string, std::string>{"{scratch}", dir_}, {"{runtime}", runtime.Path()}})
        for (size_t at; (at = errors.find(name)) != std::string::npos;)
            errors.replace(at, name.size(), folder);
    // Compares the whole text, closing newline included, so a row with "" also proves that a
    // successful run complains about nothing.
    EXPECT_EQ(run.errors, errors);
}

// The number comes from the THRUMLET_VERSION macro, so the expected lines follow it without an
// edit to the table.
std::string Version(const char *tool) {
    return std::string(tool) + " " + THRUMLET_VERSION;
}
// These stay named objects because the rows store their c_str(). The pointer of a temporary string
// would dangle by the time a test reads it.
const std::string kRumbleVersion = Version("thrumlet-rumble");
const std::string kScanVersion = Version("thrumlet-scan");
const std::string kDoctorVersion = Version("thrumlet-doctor");

// Describes the input as stored and not the output it is converted to. That is why it fits both
// the row that asks for 44100 Hz mono and the one that leaves rate and channels at their defaults.
// "standard input" stands where a path would be.
const std::string kScanned = "standard input: WAV (Microsoft), Signed 16 bit PCM, 44100 Hz, 1 "
                             "channel, 0.100 s";

// Status 0 is for help, version and finished scans, 2 for refused arguments or input. The one row
// with 1 has correct arguments but nobody listening. Limits are tried one step outside, as 7999
// and 768001 for 8000 to 768000, 33 for channels and 601 for seconds; the twenty nines exceed 64
// bits, so overflow must be refused too. Text with control bytes or a quote is expected in $'...'
// form, with escape as \e, bell as \x07 and the quote as \', so no raw control byte reaches the
// terminal.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolArguments,
    ::testing::Values(
        // Help and version win wherever they stand before "--", whatever else is given.
        ArgumentCase{"RumbleHelp", kRumble, {"--help"}, 0, kRumbleUsage, ""},
        ArgumentCase{"RumbleShortHelpBeforeMore", kRumble, {"-h", "extra"}, 0, kRumbleUsage, ""},
        ArgumentCase{
            "RumbleHelpAfterAWrongOne", kRumble, {"--loud", "--help"}, 0, kRumbleUsage, ""},
        ArgumentCase{"ScanHelp", kScan, {"--help"}, 0, kScanUsage, ""},
        ArgumentCase{"ScanHelpAmongWrongOnes",
                     kScan,
                     {"--rate=fast", "a", "b", "-h", "--x"},
                     0,
                     kScanUsage,
                     ""},
        ArgumentCase{
            "RumbleVersion", kRumble, {"extra", "--version"}, 0, kRumbleVersion.c_str(), ""},
        ArgumentCase{"ScanVersion", kScan, {"--version"}, 0, kScanVersion.c_str(), ""},
        ArgumentCase{"ScanFirstOfHelpAndVersion",
                     kScan,
                     {"--version", "--help"},
                     0,
                     kScanVersion.c_str(),
                     ""},
        // An option's value is taken whatever it looks like, as getopt takes it.
        ArgumentCase{"ScanHelpAsAValue",
                     kScan,
                     {"--rate", "--help", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: --rate takes a whole number of hertz from 8000 to 768000, "
                     "not '--help' (try --help)\n"},
        // "--" ends the options.
        ArgumentCase{"RumbleHelpAfterTheEnd",
                     kRumble,
                     {"--", "--help"},
                     2,
                     nullptr,
                     "thrumlet-rumble: unexpected argument '--help' (try --help)\n"},
        ArgumentCase{"RumbleNothingAfterTheEnd",
                     kRumble,
                     {"--"},
                     1,
                     nullptr,
                     "thrumlet-rumble: Thrumlet is not running (or not switched on), so nobody is "
                     "listening for a rumble request in {runtime}; nothing was sent\n"},
        ArgumentCase{"ScanHelpAfterTheEnd",
                     kScan,
                     {"--", "--help"},
                     2,
                     nullptr,
                     "thrumlet-scan: --help: No such file or directory\n"},
        // Wrong arguments: one line naming it, with "try --help", and status 2.
        ArgumentCase{"RumbleUnknownOption",
                     kRumble,
                     {"--loud"},
                     2,
                     nullptr,
                     "thrumlet-rumble: unknown option '--loud' (try --help)\n"},
        ArgumentCase{"RumbleUnknownShortOption",
                     kRumble,
                     {"-q"},
                     2,
                     nullptr,
                     "thrumlet-rumble: unknown option '-q' (try --help)\n"},
        ArgumentCase{"RumbleOperand",
                     kRumble,
                     {"now"},
                     2,
                     nullptr,
                     "thrumlet-rumble: unexpected argument 'now' (try --help)\n"},
        ArgumentCase{"RumbleEscapedOperand",
                     kRumble,
                     {"\x1b]0;x\a"},
                     2,
                     nullptr,
                     "thrumlet-rumble: unexpected argument $'\\e]0;x\\x07' (try --help)\n"},
        ArgumentCase{"RumbleQuoteInOperand",
                     kRumble,
                     {"it's"},
                     2,
                     nullptr,
                     "thrumlet-rumble: unexpected argument $'it\\'s' (try --help)\n"},
        ArgumentCase{"ScanUnknownOption",
                     kScan,
                     {"--loud", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: unknown option '--loud' (try --help)\n"},
        ArgumentCase{"ScanUnknownOptionWithAValue",
                     kScan,
                     {"--loud=1", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: unknown option '--loud=1' (try --help)\n"},
        ArgumentCase{"ScanEscapedOption",
                     kScan,
                     {"--\033[2J", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: unknown option $'--\\e[2J' (try --help)\n"},
        ArgumentCase{"ScanShortOptionsNotBundled",
                     kScan,
                     {"-qh", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: unknown option '-qh' (try --help)\n"},
        ArgumentCase{"ScanMissingValue",
                     kScan,
                     {"@sound.wav", "--rate"},
                     2,
                     nullptr,
                     "thrumlet-scan: option '--rate' needs a value: a whole number of hertz from "
                     "8000 to 768000 (try --help)\n"},
        ArgumentCase{"ScanRateTooLow",
                     kScan,
                     {"--rate=7999", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: --rate takes a whole number of hertz from 8000 to 768000, "
                     "not '7999' (try --help)\n"},
        ArgumentCase{"ScanRateTooHigh",
                     kScan,
                     {"--rate", "768001", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: --rate takes a whole number of hertz from 8000 to 768000, "
                     "not '768001' (try --help)\n"},
        ArgumentCase{"ScanRateWithASign",
                     kScan,
                     {"--rate", "+48000", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: --rate takes a whole number of hertz from 8000 to 768000, "
                     "not '+48000' (try --help)\n"},
        ArgumentCase{"ScanRateFarTooHigh",
                     kScan,
                     {"--rate", "99999999999999999999", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: --rate takes a whole number of hertz from 8000 to 768000, "
                     "not '99999999999999999999' (try --help)\n"},
        ArgumentCase{"ScanNoChannels",
                     kScan,
                     {"--channels=", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: --channels takes a whole number from 1 to 32, not '' (try "
                     "--help)\n"},
        ArgumentCase{"ScanTooManyChannels",
                     kScan,
                     {"--channels", "33", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: --channels takes a whole number from 1 to 32, not '33' (try "
                     "--help)\n"},
        ArgumentCase{"ScanSwitchGivenAValue",
                     kScan,
                     {"--quiet=yes", "@sound.wav"},
                     2,
                     nullptr,
                     "thrumlet-scan: option '--quiet' takes no value (try --help)\n"},
        ArgumentCase{
            "ScanNoFile", kScan, {"-q"}, 2, nullptr, "thrumlet-scan: no file given (try --help)\n"},
        ArgumentCase{"ScanTwoFiles",
                     kScan,
                     {"@sound.wav", "@notes.txt"},
                     2,
                     nullptr,
                     "thrumlet-scan: unexpected argument '{scratch}/notes.txt' (try --help)\n"},
        // Values in either form; "-" is standard input, also after "--".
        ArgumentCase{"ScanValuesInBothForms",
                     kScan,
                     {"--rate=44100", "--channels", "1", "-q", "-"},
                     0,
                     kScanned.c_str(),
                     "",
                     "sound.wav"},
        ArgumentCase{"ScanStandardInputAfterTheEnd",
                     kScan,
                     {"-q", "--", "-"},
                     0,
                     kScanned.c_str(),
                     "",
                     "sound.wav"},
        // The doctor's --listen: a whole number of seconds from 0 to 600, in either form.
        ArgumentCase{"DoctorHelp", kDoctor, {"--listen", "5", "--help"}, 0, kDoctorUsage, ""},
        ArgumentCase{"DoctorVersion", kDoctor, {"--version"}, 0, kDoctorVersion.c_str(), ""},
        ArgumentCase{"DoctorListenTooLong",
                     kDoctor,
                     {"--listen", "601"},
                     2,
                     nullptr,
                     "thrumlet-doctor: --listen takes a whole number of seconds from 0 to 600, not "
                     "'601' (try --help)\n"},
        ArgumentCase{"DoctorListenNegative",
                     kDoctor,
                     {"--listen=-1"},
                     2,
                     nullptr,
                     "thrumlet-doctor: --listen takes a whole number of seconds from 0 to 600, not "
                     "'-1' (try --help)\n"},
        ArgumentCase{"DoctorListenFraction",
                     kDoctor,
                     {"--listen=1.5"},
                     2,
                     nullptr,
                     "thrumlet-doctor: --listen takes a whole number of seconds from 0 to 600, not "
                     "'1.5' (try --help)\n"},
        ArgumentCase{"DoctorListenMissing",
                     kDoctor,
                     {"--listen"},
                     2,
                     nullptr,
                     "thrumlet-doctor: option '--listen' needs a value: a whole number of seconds "
                     "from 0 to 600 (try --help)\n"},
        ArgumentCase{"DoctorPulseGivenAValue",
                     kDoctor,
                     {"--pulse=yes"},
                     2,
                     nullptr,
                     "thrumlet-doctor: option '--pulse' takes no value (try --help)\n"},
        ArgumentCase{"DoctorOperand",
                     kDoctor,
                     {"now"},
                     2,
                     nullptr,
                     "thrumlet-doctor: unexpected argument 'now' (try --help)\n"},
        ArgumentCase{"DoctorEscapedOption",
                     kDoctor,
                     {"--\033[2J"},
                     2,
                     nullptr,
                     "thrumlet-doctor: unknown option $'--\\e[2J' (try --help)\n"},
        ArgumentCase{"ScanStandardInputThatIsNoSound",
                     kScan,
                     {"-"},
                     2,
                     nullptr,
                     "thrumlet-scan: standard input: not a sound file that libsndfile can read "
                     "(Format not recognised.)\n",
                     "notes.txt"}),
    [](const ::testing::TestParamInfo<ArgumentCase> &info) { return info.param.name; });

} // namespace
