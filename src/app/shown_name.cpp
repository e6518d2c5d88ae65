/*
 * Decides whether a name can be shown unchanged or has to be rewritten in the $'...' form.
 * ShownName and QuotedName both ask AllPrintable, which steps through the string one UTF-8
 * sequence at a time with PrintableAt. DollarQuoted applies the same test at each position, so
 * readable characters survive and only the rest become escapes.
 */
#include "shown_name.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence at text[at] when it is well formed and encodes a character
// that is shown as itself; 0 for a control, a direction override, a byte out of place or a
// sequence cut short.
size_t PrintableAt(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0, 0xC1 and those above 0xF4 occur in no
    // well-formed one.
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // The mask drops the length bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 |
    // 0x29 gives 0xE9.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // The smallest code that needs each length. E0 80 AF decodes to 0x2F, below 0x800, and is
    // refused as an overlong form.
    const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool wellFormed =
        code >= lowest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    // C1 controls, and the marks that turn the order of the text around it.
    const bool control = code <= 0x9F || (code >= 0x202A && code <= 0x202E) ||
                         (code >= 0x2066 && code <= 0x2069) || code == 0x200E || code == 0x200F ||
                         code == 0x061C;
    return wellFormed && !control ? length : 0;
}

bool AllPrintable(const std::string &text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = PrintableAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string DollarQuoted(const std::string &name) {
    std::string shown = "$'";
    for (size_t at = 0; at < name.size();) {
        const char c = name[at];
        const char *escape = c == '\n'     ? "\\n"
                             : c == '\t'   ? "\\t"
                             : c == '\r'   ? "\\r"
                             : c == '\033' ? "\\e"
                             : c == '\''   ? "\\'"
                             : c == '\\'   ? "\\\\"
                                           : nullptr;
        // Comes before the printable test because the quote and the backslash are printable, yet
        // have a meaning inside $'...'.
        if (escape) {
            shown += escape;
            ++at;
            continue;
        }
        if (const size_t length = PrintableAt(name, at)) {
            shown.append(name, at, length);
            at += length;
            continue;
        }
        char hex[8];
        // Two digits every time, so that a following hex digit is not read as part of the escape;
        // the cast stops a negative char from widening to eight digits.
        std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(uint8_t(c)));
        shown += hex;
        ++at;
    }
    return shown + "'";
}

} // namespace

std::string ShownName(const std::string &name) {
    // An empty name becomes $'' so that something is seen.
    return !name.empty() && AllPrintable(name) ? name : DollarQuoted(name);
}

std::string QuotedName(const std::string &argument) {
    // An apostrophe would end the plain quotes early. An empty argument counts as plain and gives
    // ''.
    const bool plain = AllPrintable(argument) && argument.find('\'') == std::string::npos;
    return plain ? "'" + argument + "'" : DollarQuoted(argument);
}
