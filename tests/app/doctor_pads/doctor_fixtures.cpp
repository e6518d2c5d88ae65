/*
 * Builds a throwaway copy of the parts of sysfs, udev's database and /dev/input that describe
 * input devices, and turns findings into lines a test can compare. The constructor makes the root
 * and its empty folders, and Add then writes one device's attributes, links, udev record and node
 * beneath it. Paths inside the tree are relative, and the two writing helpers put the root in
 * front and set the permissions themselves. A running count of the devices added gives each its
 * folder and its device number. The destructor removes the whole tree.
 */
#include "doctor_fixtures.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

void PrintTo(const Line &line, std::ostream *out) {
    *out << (line.problem ? "problem: " : "") << line.text;
}

namespace {

// The kernel's form of a POSIX access list (linux/posix_acl_xattr.h): the owner, one named user,
// the owning group and the others as the mode says, and a mask that lets the named user's rights
// through.
std::string AccessListFor(mode_t mode, uid_t user) {
    // Two 16-bit fields and a 32-bit one take 8 bytes without padding, the size copied out for
    // each entry below.
    struct Entry {
        uint16_t tag;
        uint16_t rights;
        uint32_t id;
    };
    constexpr uint32_t kNoId = 0xFFFFFFFF;
    // With mode 0600 and user 65534 the owner gets 6, the group and the others 0, and the named
    // user still 6, since the mask of 6 takes nothing away. The entries stand in ascending order
    // of tag, as the kernel requires.
    const Entry entries[] = {
        {0x01, uint16_t(mode >> 6 & 7), kNoId}, // the owner
        {0x02, 6, uint32_t(user)},              // the named user: read and write
        {0x04, uint16_t(mode >> 3 & 7), kNoId}, // the owning group
        {0x10, 6, kNoId},                       // the mask
        {0x20, uint16_t(mode & 7), kNoId},      // everyone else
    };
    // A 4-byte version comes first, then five entries of 8 bytes: 44 bytes in all.
    std::string list(4, '\0');
    const uint32_t version = 2;
    std::memcpy(list.data(), &version, sizeof version);
    for (const Entry &entry : entries) {
        char bytes[8];
        std::memcpy(bytes, &entry.tag, 2);
        std::memcpy(bytes + 2, &entry.rights, 2);
        std::memcpy(bytes + 4, &entry.id, 4);
        list.append(bytes, sizeof bytes);
    }
    return list;
}

// rfind with position 0 can match at the very start alone, so this is a prefix test. An empty
// prefix matches every text: all findings when starting is true, none when it is false.
std::vector<Line> Lines(const DoctorFindings &findings, const std::string &prefix, bool starting) {
    std::vector<Line> lines;
    for (const DoctorFinding &finding : findings)
        if ((finding.text.rfind(prefix, 0) == 0) == starting)
            lines.push_back({finding.problem, finding.text});
    return lines;
}

} // namespace

std::vector<Line> LinesStartingWith(const DoctorFindings &findings, const std::string &prefix) {
    return Lines(findings, prefix, true);
}

std::vector<Line> LinesNotStartingWith(const DoctorFindings &findings, const std::string &prefix) {
    return Lines(findings, prefix, false);
}

// Bit 0x130 is 304, which is bit 48 of word 4, so five words come out: "1000000000000 0 0 0 0". An
// empty list gives "0", and a bit named twice is set once.
std::string Bitmap(std::initializer_list<unsigned> bits) {
    unsigned words = 1;
    for (unsigned bit : bits)
        words = std::max(words, bit / 64 + 1);
    std::vector<unsigned long long> value(words);
    for (unsigned bit : bits)
        value[bit / 64] |= 1ull << (bit % 64);
    std::string text;
    // The test comes before the decrement, so the unsigned index runs from words - 1 down to 0
    // without wrapping.
    for (unsigned word = words; word-- > 0;) {
        char hex[20];
        std::snprintf(hex, sizeof hex, "%llx", value[word]);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

InputTree::InputTree() {
    char name[] = "/tmp/thrumlet-doctor-XXXXXX";
    if (mkdtemp(name))
        root_ = std::string(name) + "/";
    // mkdtemp makes the folder with mode 0700, which would keep another user out of everything
    // below it.
    chmod(name, 0755);
    Directory("sys/class/input");
    Directory("sys/devices/virtual/input");
    Directory("dev/input");
    Directory("run/udev/data");
}

InputTree::~InputTree() {
    // The overload with an error code reports failure without throwing a filesystem error out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void InputTree::Add(const Device &device) {
    // The count goes up here, once, and the device number and the class link below reuse it: the
    // first device is input1 whatever its node is called.
    const std::string input = "sys/devices/virtual/input/input" + std::to_string(++inputs_);
    const std::string event = input + "/" + device.node;
    Directory(input + "/id");
    Directory(input + "/capabilities");
    Directory(event);
    File(input + "/name", device.name + "\n");
    File(input + "/id/bustype", device.bus + "\n");
    File(input + "/id/vendor", device.vendor + "\n");
    File(input + "/id/product", device.product + "\n");
    File(input + "/capabilities/key", device.keys + "\n");
    File(input + "/capabilities/abs", device.axes + "\n");
    File(input + "/capabilities/ff", device.effects + "\n");
    File(input + "/properties", device.properties + "\n");
    // The first device gets 13:65. The same number goes into the dev file and the name of the udev
    // record, c13:65, which ties the two together.
    const std::string number = "13:" + std::to_string(64 + inputs_);
    File(event + "/dev", number + "\n");
    fs::create_directory_symlink("..", root_ + event + "/device");
    // A relative target is resolved from the folder holding the link, so ../../ leads from
    // sys/class/input to sys, and the tree works wherever its root is.
    fs::create_directory_symlink("../../devices/virtual/input/input" + std::to_string(inputs_) +
                                     "/" + device.node,
                                 root_ + "sys/class/input/" + device.node);
    if (device.udevRecord)
        File("run/udev/data/c" + number, *device.udevRecord);
    if (device.nodeMode) {
        File("dev/input/" + device.node, "");
        const std::string node = root_ + "dev/input/" + device.node;
        // The mode is set before the access list: a chmod on a file that has a list rewrites its
        // mask from the group bits, and 0600 would then shut the named user out.
        chmod(node.c_str(), *device.nodeMode);
        if (device.seatUser) {
            const std::string list = AccessListFor(*device.nodeMode, *device.seatUser);
            setxattr(node.c_str(), "system.posix_acl_access", list.data(), list.size(), 0);
        }
    }
}

void InputTree::AddOther(const std::string &name) {
    const std::string folder = "sys/class/input/" + name;
    Directory(folder + "/capabilities");
    Directory(folder + "/device/capabilities");
    // The capabilities are put both in the entry itself and under its device folder, so a check
    // that looked in either place would find a joystick's button.
    for (const std::string &at : {folder, folder + "/device"}) {
        File(at + "/name", "Not an event device\n");
        File(at + "/capabilities/key", Bitmap({kBtnSouth}) + "\n");
    }
}

std::string InputTree::DeviceFolder(const std::string &node) const {
    return root_ + "sys/class/input/" + node + "/device";
}

void InputTree::Directory(const std::string &path) {
    fs::create_directories(root_ + path);
    chmod((root_ + path).c_str(), 0755);
}
void InputTree::File(const std::string &path, const std::string &contents) {
    // The temporary stream is closed at the end of this statement, so the contents are written
    // before the mode is set.
    std::ofstream(root_ + path) << contents;
    chmod((root_ + path).c_str(), 0644);
}
