#include "doctor_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

void PrintTo(const Line &line, std::ostream *out) {
    *out << (line.problem ? "problem: " : "") << line.text;
}

namespace {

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

std::string Bitmap(std::initializer_list<unsigned> bits) {
    unsigned words = 1;
    for (unsigned bit : bits)
        words = std::max(words, bit / 64 + 1);
    std::vector<unsigned long long> value(words);
    for (unsigned bit : bits)
        value[bit / 64] |= 1ull << (bit % 64);
    std::string text;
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
    chmod(name, 0755);
    Directory("sys/class/input");
    Directory("sys/devices/virtual/input");
    Directory("dev/input");
    Directory("run/udev/data");
}

InputTree::~InputTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void InputTree::Add(const Device &device) {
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
    const std::string number = "13:" + std::to_string(64 + inputs_);
    File(event + "/dev", number + "\n");
    fs::create_directory_symlink("..", root_ + event + "/device");
    fs::create_directory_symlink("../../devices/virtual/input/input" + std::to_string(inputs_) +
                                     "/" + device.node,
                                 root_ + "sys/class/input/" + device.node);
    if (device.udevRecord)
        File("run/udev/data/c" + number, *device.udevRecord);
    if (device.nodeMode) {
        File("dev/input/" + device.node, "");
        chmod((root_ + "dev/input/" + device.node).c_str(), *device.nodeMode);
    }
}

void InputTree::Directory(const std::string &path) {
    fs::create_directories(root_ + path);
    chmod((root_ + path).c_str(), 0755);
}
void InputTree::File(const std::string &path, const std::string &contents) {
    std::ofstream(root_ + path) << contents;
    chmod((root_ + path).c_str(), 0644);
}
