#pragma once
// The command-line tools' arguments, read one way in all of them:
//
// - `--help` or `-h` anywhere before `--` prints the tool's help and `--version` its version,
//   whatever else is given, and the tool exits 0;
// - `--name value` and `--name=value` alike; a value may start with a dash;
// - `--` ends the options, and `-` alone is an operand (standard input, where a tool reads
//   files);
// - anything wrong (an unknown option, a missing or unfit value, an operand too many) gives one
//   line on stderr naming it, quoted as ShownName shows names, with "try --help", and exit 2.
//
// Short options are single letters given alone (`-q`), never bundled.

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ToolOption {
    const char *name;   // the long name without its dashes
    char shortName = 0; // 0 when it has none
    const char *takes;  // what the value must be ("a whole number from 1 to 32"), null for a switch
    // Given the value ("" for a switch); false when the value is unfit.
    std::function<bool(const std::string &value)> take;
};

struct ToolCommand {
    const char *name;  // as the user calls it, the start of every message
    const char *usage; // the --help text
    std::vector<ToolOption> options;
    size_t mostOperands = 0;
};

// Reads argv through the command's options, in order, into the options' take and operands.
// Nothing when the tool goes on; otherwise the status to exit with, after the help, the version
// or the one line on stderr.
std::optional<int> ReadToolArguments(const ToolCommand &command, int argc, char **argv,
                                     std::vector<std::string> &operands);

// Prints "<tool>: <message> (try --help)" on stderr, for what only the tool can judge (a
// missing operand), and gives the status for a wrong argument, 2.
int WrongUsage(const ToolCommand &command, const std::string &message);

// text as a whole number from lowest to highest: digits only, no sign or spaces.
std::optional<long> WholeNumberIn(const std::string &text, long lowest, long highest);
