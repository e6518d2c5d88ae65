#pragma once
// What the doctor's pad tests stand on: its findings as comparable lines, and a small tree in the
// shape of sysfs, udev's database and /dev/input in a temporary folder.

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "doctor_finding.h"

struct Line {
    bool problem;
    std::string text;
    bool operator==(const Line &) const = default;
};

void PrintTo(const Line &line, std::ostream *out);

// The findings whose text starts with prefix (all when it is empty), in order.
std::vector<Line> LinesStartingWith(const DoctorFindings &findings, const std::string &prefix);
// The findings whose text does not start with prefix.
std::vector<Line> LinesNotStartingWith(const DoctorFindings &findings, const std::string &prefix);

// A sysfs bitmap with these bits set: 64-bit words, the most significant first.
std::string Bitmap(std::initializer_list<unsigned> bits);

inline constexpr unsigned kBtnSouth = 0x130, kBtnTrigger = 0x120, kBtnLeft = 0x110, kKeyA = 30;
inline constexpr unsigned kAbsX = 0, kAbsY = 1, kAbsWheel = 0x08, kPropAccelerometer = 0x06;
inline constexpr unsigned kFfRumble = 0x50, kFfPeriodic = 0x51, kFfSine = 0x5a, kFfSquare = 0x58;

// One input device with its event node, as the kernel and udev describe it: by default a USB pad
// with rumble whose node every user may open.
struct Device {
    std::string node = "event5";
    std::string name = "Pad";
    std::string bus = "0003";
    std::string vendor = "054c";
    std::string product = "09cc";
    std::string keys = Bitmap({kBtnSouth});
    std::string axes = Bitmap({kAbsX, kAbsY});
    std::string properties = "0";
    std::string effects = Bitmap({kFfRumble});
    std::optional<std::string> udevRecord; // none when udev's database has no record of it
    std::optional<mode_t> nodeMode = 0666; // none when /dev/input has no such file
    // A user the node's access list lets read and write it, as the seat's rule does for the user
    // at the seat, whatever its mode says of others.
    std::optional<uid_t> seatUser;
};

// The tree, with no device until one is added, lives in a folder of its own that every user may
// walk, so that the checks can run as another user; removed on destruction.
class InputTree {
public:
    InputTree();
    ~InputTree();
    InputTree(const InputTree &) = delete;
    InputTree &operator=(const InputTree &) = delete;

    // The root with a trailing slash, as the doctor takes it.
    const std::string &Root() const { return root_; }

    // As the kernel lays it out: /sys/class/input/eventN links to the event's folder inside its
    // input device's, whose "device" link points back up to the input device.
    void Add(const Device &device);
    // An entry of /sys/class/input that is not an event device ("input3", "js0", "mouse1"),
    // carrying a joystick's capabilities all the same.
    void AddOther(const std::string &name);
    // The input device's folder as /sys/class/input/<node>/device reaches it.
    std::string DeviceFolder(const std::string &node) const;

private:
    void Directory(const std::string &path);
    void File(const std::string &path, const std::string &contents);

    std::string root_;
    int inputs_ = 0;
};
