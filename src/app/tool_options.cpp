/*
 * Reads a tool's arguments in two passes over argv. The first looks only for a request for help or
 * the version, so that nothing else is judged or stored when there is one. The second goes in
 * order, hands each option's value to its take function and collects the operands, up to the first
 * complaint. Both passes find options through the same lookup and so agree on which arguments are
 * values.
 */
#include "tool_options.h"

#include <cstdio>

#include "shown_name.h"

namespace {

// Names must match in full; an abbreviation such as "rat" for "rate" finds nothing.
const ToolOption *LongOption(const ToolCommand &command, const std::string &name) {
    for (const ToolOption &option : command.options)
        if (name == option.name)
            return &option;
    return nullptr;
}

const ToolOption *ShortOption(const ToolCommand &command, const std::string &argument) {
    if (argument.size() != 2 || argument[0] != '-' || argument[1] == '-')
        return nullptr;
    // An option without a letter has shortName 0 and is passed over.
    for (const ToolOption &option : command.options)
        if (option.shortName && argument[1] == option.shortName)
            return &option;
    return nullptr;
}

// A lone "-" and an empty argument are operands. "-5" counts as an option, so as an operand it has
// to come after "--".
bool IsOption(const std::string &argument) {
    return argument.size() > 1 && argument[0] == '-';
}

// The option an argument spells without "=value", null for an operand or an unknown option.
const ToolOption *OptionOf(const ToolCommand &command, const std::string &argument) {
    // A spelling with "=" carries its own value, so FirstAsked must not skip the argument after
    // it.
    if (argument.rfind("--", 0) == 0 && argument.find('=') == std::string::npos)
        return LongOption(command, argument.substr(2));
    return ShortOption(command, argument);
}

// The first --help, -h or --version before "--", skipping the values of the options that take
// one: what comes around it does not matter.
const char *FirstAsked(const ToolCommand &command, int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            return nullptr;
        if (argument == "--help" || argument == "-h" || argument == "--version")
            return argv[i];
        // In "--picture --help" the second word is the picture's name, not a request for help. If
        // the value is missing, the extra step only ends the loop.
        if (const ToolOption *option = OptionOf(command, argument); option && option->takes)
            ++i;
    }
    return nullptr;
}

} // namespace

int WrongUsage(const ToolCommand &command, const std::string &message) {
    std::fprintf(stderr, "%s: %s (try --help)\n", command.name, message.c_str());
    return 2;
}

std::optional<int> ReadToolArguments(const ToolCommand &command, int argc, char **argv,
                                     std::vector<std::string> &operands) {
    if (const char *asked = FirstAsked(command, argc, argv)) {
        if (std::string(asked) == "--version")
            std::printf("%s %s\n", command.name, THRUMLET_VERSION);
        else
            std::fputs(command.usage, stdout);
        return 0;
    }
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || !IsOption(argument)) {
            if (operands.size() == command.mostOperands)
                return WrongUsage(command, "unexpected argument " + QuotedName(argument));
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Only long options are split at "=". "-q=1" stays whole and is refused as unknown.
        const size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
        const std::string spelled = argument.substr(0, equals);
        const ToolOption *option = OptionOf(command, spelled);
        if (!option)
            return WrongUsage(command, "unknown option " + QuotedName(argument));
        std::string value;
        if (!option->takes) {
            // Tests for the sign and not for a value, so "--quiet=" is refused too.
            if (equals != std::string::npos)
                return WrongUsage(command, "option " + QuotedName(spelled) + " takes no value");
        } else if (equals != std::string::npos) {
            // The first "=" splits, so "--picture=a=b.png" gives "a=b.png".
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc) {
            // Taken whatever it looks like, even "--", just as FirstAsked skips it.
            value = argv[++i];
        } else {
            return WrongUsage(command,
                              "option " + QuotedName(spelled) + " needs a value: " + option->takes);
        }
        // A switch's take has to return true: the complaint is built from takes, which is null for
        // a switch.
        if (!option->take(value))
            return WrongUsage(command,
                              spelled + " takes " + option->takes + ", not " + QuotedName(value));
    }
    return std::nullopt;
}

std::optional<long> WholeNumberIn(const std::string &text, long lowest, long highest) {
    // At most 18 digits keep the sum below within a 64-bit long. Leading zeros count towards the
    // length.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}
