// On Linux, the input devices the kernel counts as joysticks, as sysfs and udev's database tell
// of them, beside what SDL made of them: whether this user may open the event device, whether its
// driver offers rumble, and for one that SDL cannot see or cannot rumble, what to do.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "doctor_pad_slots.h"
#include "shown_name.h"

namespace {

namespace fs = std::filesystem;

// Bits of the kernel's input interface (linux/input-event-codes.h).
constexpr unsigned kPropAccelerometer = 0x06;
// Used as the two ends of a range: the rudder, wheel and gas axes lie between them.
constexpr unsigned kAbsThrottle = 0x06;
constexpr unsigned kAbsBrake = 0x0a;
constexpr unsigned kBtnJoystickFirst = 0x120; // trigger ... and the gamepad buttons up to 0x13e
constexpr unsigned kBtnGamepadLast = 0x13e;
constexpr unsigned kBtnTriggerHappyFirst = 0x2c0;
constexpr unsigned kBtnTriggerHappyLast = 0x2e7;
constexpr unsigned kFfRumble = 0x50;
constexpr unsigned kFfPeriodic = 0x51;
constexpr unsigned kFfSine = 0x5a;
constexpr const char *kBusBluetooth = "0005";

// sysfs prints a bitmap as words of the kernel's long, the most significant first.
constexpr unsigned kBitsPerWord = sizeof(long) * 8;

// What sysfs and the device node tell of one joystick, read once so that the wording of the
// findings needs no further reads.
struct KernelJoystick {
    std::string node; // "event5"
    std::string nodePath;
    std::string name;
    std::string bus; // "0003" (USB), "0005" (Bluetooth)...
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool nodeExists = false;
    // Both access flags are for the effective user, and stay false when the node is missing.
    bool mayRead = false;
    bool mayWrite = false;
    bool rumble = false;
};

// The first line of a small file, without its newline; nothing when it cannot be read.
std::optional<std::string> FirstLine(const fs::path &path) {
    std::ifstream file(path);
    std::string line;
    // An empty file fails the getline and gives nothing, while a file of a single newline gives an
    // empty string.
    if (!file || !std::getline(file, line))
        return std::nullopt;
    if (line.size() > 4096)
        line.resize(4096);
    return line;
}

// A device's name as the kernel prints it: the whole file but its closing newline, so that a name
// with a line break in it comes whole (and is shown escaped).
std::string NameIn(const fs::path &path) {
    std::ifstream file(path);
    std::string name(4096, '\0');
    file.read(name.data(), std::streamsize(name.size()));
    // A short read is the normal case here; gcount still tells how many bytes came, and 0 for a
    // file that did not open, so the name is then empty.
    name.resize(size_t(file.gcount()));
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// A capability bitmap, its words in the order sysfs prints them.
using Bitmap = std::vector<unsigned long>;

// Splits the line at its spaces and reads each piece as hexadecimal. A file that cannot be read
// gives no words, and HasBit then finds every bit clear.
Bitmap BitmapIn(const fs::path &path) {
    const std::string text = FirstLine(path).value_or("");
    Bitmap words;
    for (size_t at = text.find_first_not_of(' '); at != std::string::npos;
         at = text.find_first_not_of(' ', at)) {
        // After the last word find returns npos, which min turns into the text's end; the next
        // search from there finds nothing and ends the loop.
        const size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(std::strtoul(text.substr(at, end - at).c_str(), nullptr, 16));
        at = end;
    }
    return words;
}

bool HasBit(const Bitmap &words, unsigned bit) {
    const size_t index = bit / kBitsPerWord;
    // sysfs leaves out leading zero words, so a bit past the printed ones is clear, not an error.
    if (index >= words.size())
        return false;
    // Counts from the back, as the lowest word is printed last. With 64-bit words, bit 0x130 (304)
    // is bit 48 of index 4, which is words[0] when five words were printed.
    const unsigned long word = words[words.size() - 1 - index];
    return (word >> (bit % kBitsPerWord)) & 1;
}

// Both ends belong to the range.
bool HasBitIn(const Bitmap &words, unsigned first, unsigned last) {
    for (unsigned bit = first; bit <= last; ++bit)
        if (HasBit(words, bit))
            return true;
    return false;
}

// The kernel prints these numbers in hexadecimal without a prefix: "00ff" gives 255. Missing or
// unreadable text gives 0, which the callers below take as unknown.
uint16_t HexNumber(const std::optional<std::string> &text) {
    return text ? uint16_t(std::strtoul(text->c_str(), nullptr, 16)) : 0;
}

// udev's own judgement where its database has the device; otherwise the capability bits it
// judges by: joystick or gamepad buttons, or the axes of wheels, throttles and pedals, and not
// the motion sensors some pads have as a device of their own.
bool CountsAsJoystick(const fs::path &device, const std::string &sysRoot,
                      const std::optional<std::string> &number) {
    // The number is the device's major:minor, so "13:69" leads to the record c13:69, c standing
    // for a character device.
    if (number) {
        std::ifstream record(fs::path(sysRoot) / "run/udev/data" / ("c" + *number));
        if (record) {
            std::string line;
            while (std::getline(record, line))
                if (line == "E:ID_INPUT_JOYSTICK=1")
                    return true;
            // A record that opens is final: without the joystick line the capability bits are not
            // asked.
            return false;
        }
    }
    // Asked before buttons and axes, so that a device with this property is turned away whatever
    // else it has.
    if (HasBit(BitmapIn(device / "properties"), kPropAccelerometer))
        return false;
    const Bitmap keys = BitmapIn(device / "capabilities/key");
    // The codes between the two button ranges stay out: touch (0x14a) is among them, and touchpads
    // would otherwise pass as joysticks.
    return HasBitIn(keys, kBtnJoystickFirst, kBtnGamepadLast) ||
           HasBitIn(keys, kBtnTriggerHappyFirst, kBtnTriggerHappyLast) ||
           HasBitIn(BitmapIn(device / "capabilities/abs"), kAbsThrottle, kAbsBrake);
}

// Asks for the effective user, without opening the device. A missing file counts as not allowed.
bool Allowed(const std::string &path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// "event12" sorts after "event9".
bool ByNumber(const KernelJoystick &a, const KernelJoystick &b) {
    // The shorter name has the smaller number, and names of equal length compare digit by digit.
    // This relies on IsEventNode having let through only "event" followed by digits.
    if (a.node.size() != b.node.size())
        return a.node.size() < b.node.size();
    return a.node < b.node;
}

bool IsEventNode(const std::string &name) {
    // At least one digit must follow, so "event" alone fails, as do the class's other entries such
    // as "js0" and "mouse0".
    return name.size() > 5 && name.compare(0, 5, "event") == 0 &&
           std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Collects the joysticks among the event devices in classDir. When error is set the list may be
// empty or cut short, so the caller must look at error first.
std::vector<KernelJoystick> FindKernelJoysticks(const std::string &sysRoot,
                                                const fs::path &classDir, std::error_code &error) {
    std::vector<KernelJoystick> found;
    // The error_code forms keep a missing or unreadable directory from throwing; a failed step
    // ends the loop with error set.
    for (fs::directory_iterator entry(classDir, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string node = entry->path().filename().string();
        if (!IsEventNode(node))
            continue;
        const fs::path device = entry->path() / "device";
        if (!CountsAsJoystick(device, sysRoot, FirstLine(entry->path() / "dev")))
            continue;
        KernelJoystick joystick;
        joystick.node = node;
        // With "/" as sysRoot this gives "/dev/input/event5", the form SlotByNode compares with
        // the path SDL reports.
        joystick.nodePath = (fs::path(sysRoot) / "dev/input" / node).string();
        joystick.name = NameIn(device / "name");
        joystick.bus = FirstLine(device / "id/bustype").value_or("");
        joystick.vendor = HexNumber(FirstLine(device / "id/vendor"));
        joystick.product = HexNumber(FirstLine(device / "id/product"));
        // Kept apart from error, which would end the walk: a node that cannot be looked up only
        // counts as missing.
        std::error_code missing;
        joystick.nodeExists = fs::exists(joystick.nodePath, missing);
        joystick.mayRead = Allowed(joystick.nodePath, R_OK);
        joystick.mayWrite = Allowed(joystick.nodePath, W_OK);
        const Bitmap effects = BitmapIn(device / "capabilities/ff");
        // Either the plain rumble effect counts, or periodic effects together with the sine wave;
        // one of that pair alone does not.
        joystick.rumble = HasBit(effects, kFfRumble) ||
                          (HasBit(effects, kFfPeriodic) && HasBit(effects, kFfSine));
        found.push_back(joystick);
    }
    // A directory is listed in no set order; sorting keeps the report the same from run to run.
    std::sort(found.begin(), found.end(), ByNumber);
    return found;
}

const char *kSeatAdvice =
    "on a desktop the seat gives that to the user logged in at it (udev's 70-uaccess.rules with "
    "systemd-logind); over SSH or from a system service there is none: run Thrumlet in the "
    "desktop session";

// Says how to open the pad's raw device to SDL, with a udev rule made out for this pad's vendor
// and bus.
std::string RawDeviceAdvice(const KernelJoystick &joystick) {
    const std::string why =
        "SDL can rumble it only with a driver of its own (it has some for Xbox, "
        "PlayStation and Switch Pro pads) on its raw device, /dev/hidraw*, "
        "which belongs to root unless a udev rule opens it";
    // Both rules match on the vendor, so without one there is none to offer.
    if (!joystick.vendor)
        return why + ", one for its vendor; the kernel tells no vendor for this one";
    char rule[96];
    // A Bluetooth pad has no USB parent with an idVendor attribute, so its rule matches the HID
    // device's name, such as 0005:12AB:0001.0003. That name has capital digits, hence %04X here
    // and %04x for USB.
    if (joystick.bus == kBusBluetooth)
        std::snprintf(rule, sizeof rule,
                      "KERNEL==\"hidraw*\", KERNELS==\"*%04X:*\", TAG+=\"uaccess\"",
                      unsigned(joystick.vendor));
    else
        std::snprintf(rule, sizeof rule,
                      "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", TAG+=\"uaccess\"",
                      unsigned(joystick.vendor));
    // The 70 in the file name matters: the uaccess tag must be set before udev's
    // 73-seat-late.rules acts on it.
    return why + ": put " + rule +
           " in /etc/udev/rules.d/70-gamepad-hidraw.rules, then run sudo udevadm control "
           "--reload and plug it in again";
}

// The part of the line that holds whatever SDL made of the device. The name and path go through
// ShownName, since a device may call itself anything.
std::string Facts(const KernelJoystick &joystick) {
    char numbers[40];
    std::snprintf(numbers, sizeof numbers, "vendor %04x, product %04x", unsigned(joystick.vendor),
                  unsigned(joystick.product));
    std::string text = "input " + joystick.node + ": " +
                       (joystick.name.empty() ? std::string("no name") : ShownName(joystick.name)) +
                       " (" + numbers + "), " + ShownName(joystick.nodePath) + ": ";
    // Asked first, because a missing node also fails both access checks and would read as a lack
    // of rights.
    if (!joystick.nodeExists)
        text += "the device file is missing";
    else if (joystick.mayRead && joystick.mayWrite)
        text += "this user may read and write it";
    else if (joystick.mayRead)
        text += "this user may read it but not write it";
    else if (joystick.mayWrite)
        text += "this user may write it but not read it";
    else
        text += "this user may neither read nor write it";
    text += joystick.rumble ? "; its driver offers rumble" : "; its driver offers no rumble";
    return text;
}

// Compares the paths as text; a slot whose path is unknown has an empty one and matches nothing.
const DoctorPadSlot *SlotByNode(const std::vector<DoctorPadSlot> &slots,
                                const KernelJoystick &joystick) {
    for (const DoctorPadSlot &slot : slots)
        if (slot.path == joystick.nodePath)
            return &slot;
    return nullptr;
}

// SDL's own drivers open a pad's raw device, not its event device: the same pad then shows in a
// slot with the same numbers and another node.
const DoctorPadSlot *SlotByNumbers(const std::vector<DoctorPadSlot> &slots,
                                   const KernelJoystick &joystick) {
    // Zero stands for unknown on both sides, so two devices without numbers would otherwise pass
    // for the same one.
    if (!joystick.vendor && !joystick.product)
        return nullptr;
    // A slot on an event node is passed over: with two pads of one model it may hold the other
    // pad. A slot with an empty path can still match.
    for (const DoctorPadSlot &slot : slots)
        if (slot.vendor == joystick.vendor && slot.product == joystick.product &&
            slot.path.find("/dev/input/event") == std::string::npos)
            return &slot;
    return nullptr;
}

// Joins the facts to what SDL made of the device: first whether a slot holds it, by node and then
// by numbers, and if none does, the first obstacle that explains why.
DoctorFinding Describe(const KernelJoystick &joystick, const std::vector<DoctorPadSlot> &slots,
                       int32_t runSlot) {
    std::string text = Facts(joystick) + ": ";
    bool problem = false;
    if (const DoctorPadSlot *slot = SlotByNode(slots, joystick)) {
        const std::string where = "SDL has it in slot " + std::to_string(slot->slot);
        if (!joystick.mayWrite) {
            text += where + " but cannot rumble it without write access; " + kSeatAdvice;
            // Only the pad a run would pick makes this a problem; any other is told of without
            // changing the exit status.
            problem = int32_t(slot->slot) == runSlot;
        } else if (!joystick.rumble) {
            text +=
                where + " but cannot rumble it through the kernel; " + RawDeviceAdvice(joystick);
        } else {
            text += where + " and can rumble it";
        }
    } else if (const DoctorPadSlot *slot = SlotByNumbers(slots, joystick)) {
        text += "SDL has a device of these numbers in slot " + std::to_string(slot->slot) +
                " through a driver of its own, which needs no access to this one";
    } else if (!joystick.nodeExists) {
        text += "SDL cannot see it without its device file; plug it in again";
    } else if (!joystick.mayRead) {
        text += "SDL cannot see it without read access; " + std::string(kSeatAdvice);
    } else if (slots.size() == XUSER_MAX_COUNT) {
        // slots holds connected slots only, so a full count means none is free. It is asked after
        // the node and read access, as a freed slot would not help a device SDL cannot open.
        text += "SDL does not list it: its four slots are taken; unplug a device you do not use";
    } else if (!joystick.rumble) {
        text += "SDL does not list it; " + RawDeviceAdvice(joystick);
    } else if (!joystick.mayWrite) {
        text += "SDL does not list it, and could not rumble it without write access; " +
                std::string(kSeatAdvice);
    } else {
        // Node, access, rumble and a free slot are all there, so nothing is left to name as the
        // cause.
        text += "SDL does not list it; plug it in again";
    }
    return {problem, text};
}

} // namespace

DoctorFindings CheckInputDevices(const std::string &sysRoot,
                                 const std::vector<DoctorPadSlot> &slots, int32_t runSlot) {
    const fs::path classDir = fs::path(sysRoot) / "sys/class/input";
    std::error_code error;
    const std::vector<KernelJoystick> joysticks = FindKernelJoysticks(sysRoot, classDir, error);
    // Comes before the test for an empty list, or an unreadable directory would be reported as one
    // without joysticks. Neither counts as a problem.
    if (error)
        return {{false, "input devices: cannot read " + ShownName(classDir.string()) + " (" +
                            error.message() + "), so the kernel's joysticks are not checked"}};
    if (joysticks.empty())
        return {{false, "input devices: the kernel counts no joystick in " +
                            ShownName(classDir.string())}};
    DoctorFindings findings;
    for (const KernelJoystick &joystick : joysticks)
        findings.push_back(Describe(joystick, slots, runSlot));
    return findings;
}
