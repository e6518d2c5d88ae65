// The kernel's joysticks as the doctor reads them from a small tree in the shape of sysfs, udev's
// database and /dev/input, with event devices this user may and may not open, drivers with and
// without rumble, and SDL's slots beside them.

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "checks/run_state_reset.h"
#include "doctor_fixtures.h"
#include "doctor_pad_slots.h"
#include "doctor_pads.h"
#include "real_parts/virtual_pad.h"

namespace {

// Root may open any file, so as root the checks run with nobody's ids for file access (on this
// thread alone, which is where the kernel's devices are looked at).
class AsAnotherUserIfRoot {
public:
    // setfsuid reports no error; it returns the id that was in force before the call. The second
    // call therefore asks whether the first one took. Leaving id 0 for file access also drops
    // root's power to override file modes, while the effective user id stays 0.
    AsAnotherUserIfRoot() {
        if (geteuid() != 0)
            return;
        setfsgid(65534);
        setfsuid(65534);
        switched_ = setfsuid(65534) == 65534;
    }
    // The effective id never changed, so it still tells whether there is anything to undo. Tests
    // declare this object after their tree, so it is destroyed first and the tree is removed with
    // root's rights again.
    ~AsAnotherUserIfRoot() {
        if (geteuid() != 0)
            return;
        setfsuid(0);
        setfsgid(0);
    }
    // An ordinary user needs no switch and is ready at once; root is ready once the switch is
    // confirmed. A test that went on without it would find closed devices open.
    bool Ready() const { return geteuid() != 0 || switched_; }

private:
    bool switched_ = false;
};

// The lines' fixed parts; {root} stands for the tree's root.
const std::string kPad = "input event5: Pad (vendor 054c, product 09cc), {root}dev/input/event5: ";
// Ends the expected line wherever a permission on the node is what is missing, be it reading or
// writing.
const std::string kSeat = "on a desktop the seat gives that to the user logged in at it (udev's "
                          "70-uaccess.rules with systemd-logind); over SSH or from a system "
                          "service there is none: run Thrumlet in the desktop session";
// The advice expected for a driver without rumble. The rule is the one part that varies, by bus
// and vendor; a device without a vendor gets other words, spelled out in its own test.
std::string RawDevice(const std::string &rule) {
    return "SDL can rumble it only with a driver of its own (it has some for Xbox, PlayStation "
           "and Switch Pro pads) on its raw device, /dev/hidraw*, which belongs to root unless a "
           "udev rule opens it: put " +
           rule +
           " in /etc/udev/rules.d/70-gamepad-hidraw.rules, then run sudo udevadm control --reload "
           "and plug it in again";
}
// Over USB the rule finds the vendor by its idVendor attribute; the Bluetooth case below expects a
// match on the parent's kernel name instead.
const std::string kUsbRule = "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"054c\", TAG+=\"uaccess\"";
const std::string kNotListed = "SDL does not list it; ";

// Replaces each placeholder, 6 characters long, searching again from the start, so the root itself
// must not contain "{root}". The root ends in a slash, which is why the texts go straight on with
// "dev/input".
std::string WithRoot(std::string text, const std::string &root) {
    for (size_t at; (at = text.find("{root}")) != std::string::npos;)
        text.replace(at, 6, root);
    return text;
}

// Works on its own copy of the lines, so the table of cases keeps its placeholders and each case
// can be filled in with the root of its own tree.
std::vector<Line> WithRoot(std::vector<Line> lines, const std::string &root) {
    for (Line &line : lines)
        line.text = WithRoot(line.text, root);
    return lines;
}

// Starts from the default pad, so a case states just what differs from a USB pad with rumble that
// everyone may open.
Device With(std::function<void(Device &)> change) {
    Device device;
    change(device);
    return device;
}

// The run's state is reset on both sides of a test, so that neither an earlier test nor this one
// leaves anything behind for the next.
class DoctorInputDevices : public testing::Test {
protected:
    void SetUp() override { ResetRunState(); }
    void TearDown() override { ResetRunState(); }
};

// Each case gives the devices to put in the tree and the exact lines expected, in order. None is
// expected to be a problem, even where the pad cannot be opened, as no slot holds these pads.
TEST_F(DoctorInputDevices, TellsForEachKernelJoystickWhatStandsInTheWay) {
    const struct {
        const char *what;
        std::vector<Device> devices;
        std::vector<Line> lines;
    } cases[] = {
        {"a pad this user may open, with rumble, that SDL does not list",
         {Device{}},
         {{false, kPad + "this user may read and write it; its driver offers rumble: SDL does "
                         "not list it; plug it in again"}}},
        {"a device this user may only read",
         {With([](Device &d) { d.nodeMode = 0444; })},
         {{false, kPad +
                      "this user may read it but not write it; its driver offers rumble: SDL "
                      "does not list it, and could not rumble it without write access; " +
                      kSeat}}},
        {"a device this user may not open at all",
         {With([](Device &d) { d.nodeMode = 0; })},
         {{false, kPad +
                      "this user may neither read nor write it; its driver offers rumble: SDL "
                      "cannot see it without read access; " +
                      kSeat}}},
        {"a device this user may only write",
         {With([](Device &d) { d.nodeMode = 0222; })},
         {{false, kPad +
                      "this user may write it but not read it; its driver offers rumble: SDL "
                      "cannot see it without read access; " +
                      kSeat}}},
        {"no device file",
         {With([](Device &d) { d.nodeMode.reset(); })},
         {{false, kPad + "the device file is missing; its driver offers rumble: SDL cannot see "
                         "it without its device file; plug it in again"}}},
        {"a USB driver without force feedback",
         {With([](Device &d) { d.effects = "0"; })},
         {{false, kPad + "this user may read and write it; its driver offers no rumble: " +
                      kNotListed + RawDevice(kUsbRule)}}},
        {"a Bluetooth driver without force feedback",
         {With([](Device &d) {
             d.effects = "0";
             // The vendor, "054c" in the tree, has to appear in capitals in the rule for this bus:
             // *054C:*.
             d.bus = "0005";
         })},
         {{false,
           kPad + "this user may read and write it; its driver offers no rumble: " + kNotListed +
               RawDevice("KERNEL==\"hidraw*\", KERNELS==\"*054C:*\", TAG+=\"uaccess\"")}}},
        {"a periodic sine effect instead of rumble",
         {With([](Device &d) {
             // Bits 0x51, 0x5a and 0x58 are bits 17, 26 and 24 of word 1, so the file reads
             // "5020000 0". The plain rumble bit is absent, and the sine has to be enough.
             d.effects = Bitmap({kFfPeriodic, kFfSine, kFfSquare});
         })},
         {{false, kPad + "this user may read and write it; its driver offers rumble: SDL does "
                         "not list it; plug it in again"}}},
        {"periodic effects without a sine",
         {With([](Device &d) {
             // The same as the case above less the sine; the square wave that remains must not
             // count as rumble.
             d.effects = Bitmap({kFfPeriodic, kFfSquare});
         })},
         {{false, kPad + "this user may read and write it; its driver offers no rumble: " +
                      kNotListed + RawDevice(kUsbRule)}}},
        {"devices in the order of their numbers, whatever their kind of joystick",
         {With([](Device &d) {
              // Added before event9, and also first if names were compared as text, since "1"
              // sorts before "9". The expected order holds only if the numbers are compared.
              d.node = "event10";
              d.name = "Wheel";
              // Without a single button, the wheel axis is what makes this a joystick: bits 0 and
              // 8 give "101".
              d.keys = "0";
              d.axes = Bitmap({kAbsX, kAbsWheel});
          }),
          With([](Device &d) {
              d.node = "event9";
              // The other kind of joystick button: 0x120 in place of the default pad's 0x130.
              d.keys = Bitmap({kBtnTrigger});
          })},
         {{false, "input event9: Pad (vendor 054c, product 09cc), {root}dev/input/event9: this "
                  "user may read and write it; its driver offers rumble: SDL does not list it; "
                  "plug it in again"},
          {false, "input event10: Wheel (vendor 054c, product 09cc), {root}dev/input/event10: "
                  "this user may read and write it; its driver offers rumble: SDL does not list "
                  "it; plug it in again"}}},
        {"no joystick among a keyboard, a mouse and a pad's motion sensors",
         {With([](Device &d) {
              d.node = "event1";
              // A letter key and no axes: something that has keys, but none a joystick has.
              d.keys = Bitmap({kKeyA});
              d.axes = "0";
          }),
          With([](Device &d) {
              d.node = "event2";
              // The default X and Y axes stay, so this has a pad's axes and a mouse's button, and
              // the button must decide.
              d.keys = Bitmap({kBtnLeft});
          }),
          With([](Device &d) {
              d.node = "event3";
              // Its buttons and axes are still the default pad's, so the accelerometer property,
              // bit 6 or "40", is the one thing that rules it out.
              d.properties = Bitmap({kPropAccelerometer});
          })},
         {{false, "input devices: the kernel counts no joystick in {root}sys/class/input"}}},
        {"udev's record decides over the bits",
         {With([](Device &d) {
              d.node = "event1";
              // The bits still say pad, but the record names no joystick, so the device must be
              // left out.
              d.udevRecord = "E:ID_INPUT=1\nE:ID_INPUT_KEY=1\n";
          }),
          With([](Device &d) {
              d.node = "event2";
              // The other way round: a lone letter key in the bits and a joystick in the record,
              // and the device must be listed.
              d.keys = Bitmap({kKeyA});
              d.udevRecord = "E:ID_INPUT=1\nE:ID_INPUT_JOYSTICK=1\n";
          })},
         {{false, "input event2: Pad (vendor 054c, product 09cc), {root}dev/input/event2: this "
                  "user may read and write it; its driver offers rumble: SDL does not list it; "
                  "plug it in again"}}},
        {"a name with control characters and numbers that are not numbers",
         {With([](Device &d) {
             // The escape, the bell and the line break must come out as \e, \x07 and \n inside
             // $'...', so that a device's name cannot steer the terminal or start a line of its
             // own. The text after the break must be kept too.
             d.name = "Pad\033]0;owned\a\nline two";
             // Letters that are no hexadecimal digits and an empty attribute both have to show as
             // 0000.
             d.vendor = "zz";
             d.product = "";
         })},
         {{false, "input event5: $'Pad\\e]0;owned\\x07\\nline two' (vendor 0000, product 0000), "
                  "{root}dev/input/event5: this user may read and write it; its driver offers "
                  "rumble: SDL does not list it; plug it in again"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case, so no device of an earlier one is left and the numbering
        // starts again.
        InputTree tree;
        for (const Device &device : c.devices)
            tree.Add(device);
        // Each of these carries a joystick's button, so one taken for an event device would add a
        // line and fail the case. The last two test the name itself: "event" has no number and
        // "event1x" has something after it.
        for (const char *other : {"input3", "js0", "mouse1", "event", "event1x"})
            tree.AddOther(other);
        // Comes after the tree is filled, because the other user could not write to folders that
        // belong to root.
        AsAnotherUserIfRoot user;
        ASSERT_TRUE(user.Ready());
        // The filter also lets through the line starting "input devices:", which is how the case
        // without a joystick is seen to say so.
        EXPECT_EQ(LinesStartingWith(CheckGamepads(tree.Root()), "input "),
                  WithRoot(c.lines, tree.Root()));
    }
}

// A joystick udev knows whose attributes cannot be read is still listed, with what could be.
TEST_F(DoctorInputDevices, AJoystickWhoseAttributesAreGoneIsListedWithWhatRemains) {
    InputTree tree;
    // With the capabilities gone no bits are left to judge by, so the record has to be what makes
    // this a joystick.
    tree.Add(With([](Device &d) { d.udevRecord = "E:ID_INPUT_JOYSTICK=1\n"; }));
    // The path goes through the class link and the device link to the input device's own folder.
    // The name is a file and the other two are folders with contents; remove_all takes both kinds.
    for (const char *attribute : {"name", "id", "capabilities"})
        std::filesystem::remove_all(tree.DeviceFolder("event5") + "/" + attribute);
    AsAnotherUserIfRoot user;
    ASSERT_TRUE(user.Ready());
    // Without an id there is no vendor to write a rule for, so the advice ends by saying that in
    // place of a rule. Without capabilities the driver counts as offering no rumble.
    EXPECT_EQ(
        LinesStartingWith(CheckGamepads(tree.Root()), "input "),
        WithRoot({{false, "input event5: no name (vendor 0000, product 0000), "
                          "{root}dev/input/event5: this user may read and write it; its "
                          "driver offers no rumble: SDL does not list it; SDL can rumble it only "
                          "with a driver of its own (it has some for Xbox, PlayStation and "
                          "Switch Pro pads) on its raw device, /dev/hidraw*, which belongs "
                          "to root unless a udev rule opens it, one for its vendor; the "
                          "kernel tells no vendor for this one"}},
                 tree.Root()));
}

// The seat opens a device of root's to the user at it through the node's access list, which the
// mode alone does not show. Only root can give a file to another user, so this runs as root.
TEST_F(DoctorInputDevices, AnAccessListOpensADeviceThatItsModeKeepsShut) {
    // Run by an ordinary user, the node would belong to that very user, and mode 0600 would open
    // it to them as its owner, list or no list.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a device of another user's needs root";
    InputTree tree;
    tree.Add(With([](Device &d) {
        d.nodeMode = 0600;
        // The user the checks switch to. The mode gives the group and the others nothing, so
        // reading and writing can come from the list's entry alone.
        d.seatUser = 65534;
    }));
    tree.Add(With([](Device &d) {
        d.node = "event6";
        d.nodeMode = 0600;
        // The checks run as 65534, whom this list does not name, so the rights of the group and
        // the others apply, and both are 0. A check that merely noticed a list would wrongly call
        // this node open.
        d.seatUser = 65533; // another user is at the seat
    }));
    AsAnotherUserIfRoot user;
    ASSERT_TRUE(user.Ready());
    EXPECT_EQ(LinesStartingWith(CheckGamepads(tree.Root()), "input "),
              WithRoot({{false, kPad + "this user may read and write it; its driver offers "
                                       "rumble: SDL does not list it; plug it in again"},
                        {false, "input event6: Pad (vendor 054c, product 09cc), "
                                "{root}dev/input/event6: this user may neither read nor write "
                                "it; its driver offers rumble: SDL cannot see it without read "
                                "access; " +
                                    kSeat}},
                       tree.Root()));
}

// SDL's own drivers take a pad through its raw device: the same pad then sits in a slot under
// the same numbers, and its event device no longer matters.
TEST_F(DoctorInputDevices, APadSdlDrivesThroughItsOwnDriverIsFoundByItsNumbers) {
    // The node is read only and its driver has no rumble, either of which would bring advice if no
    // slot held the pad. The expected line gives none, because the numbers match.
    InputTree tree;
    tree.Add(With([](Device &d) {
        d.effects = "0";
        d.nodeMode = 0444;
    }));
    // The same numbers as the tree's "054c" and "09cc", here as integers. The pad must stay alive
    // until the check has run, or slot 0 would be empty.
    VirtualPad pad({.name = "Pad", .vendor = 0x054c, .product = 0x09cc});
    ASSERT_TRUE(pad.Attached());
    AsAnotherUserIfRoot user;
    ASSERT_TRUE(user.Ready());
    EXPECT_EQ(LinesStartingWith(CheckGamepads(tree.Root()), "input "),
              WithRoot({{false, kPad + "this user may read it but not write it; its driver "
                                       "offers no rumble: SDL has a device of these numbers in "
                                       "slot 0 through a driver of its own, which needs no "
                                       "access to this one"}},
                       tree.Root()));
}

// SDL seats four devices at most; a fifth waits, unlisted, for a slot to be freed.
TEST_F(DoctorInputDevices, APadLeftOutOfSdlsFourSlotsIsToldSo) {
    InputTree tree;
    tree.Add(Device{});
    // One description for each slot, none of them empty, so no slot is free. The result is kept in
    // a variable to hold the seats until after the check.
    const auto seated = SeatInSlots(std::vector<std::optional<VirtualPad::Description>>(
        XUSER_MAX_COUNT, VirtualPad::Description{}));
    AsAnotherUserIfRoot user;
    ASSERT_TRUE(user.Ready());
    EXPECT_EQ(LinesStartingWith(CheckGamepads(tree.Root()), "input "),
              WithRoot({{false, kPad + "this user may read and write it; its driver offers "
                                       "rumble: SDL does not list it: its four slots are taken; "
                                       "unplug a device you do not use"}},
                       tree.Root()));
}

// A pad SDL opened through its event device (SDL names the node it opened). SDL's virtual pads
// have no node, so these slots are given as the controller service would report them.
TEST_F(DoctorInputDevices, APadSdlDrivesThroughItsEventDeviceNeedsWriteAccessAndRumble) {
    // The second and third cases differ in the run's slot alone: the text is the same, but a
    // missing write access is a problem only for the pad the run uses. A driver without rumble is
    // not marked as one even in the run's slot.
    const struct {
        const char *what;
        Device device;
        int32_t runSlot;
        Line line;
    } cases[] = {
        {"writable, with rumble",
         Device{},
         1,
         {false, kPad + "this user may read and write it; its driver offers rumble: SDL has it "
                        "in slot 1 and can rumble it"}},
        {"read only, the run's pad",
         With([](Device &d) { d.nodeMode = 0444; }),
         1,
         {true, kPad +
                    "this user may read it but not write it; its driver offers rumble: SDL "
                    "has it in slot 1 but cannot rumble it without write access; " +
                    kSeat}},
        {"read only, not the run's pad",
         With([](Device &d) { d.nodeMode = 0444; }),
         0,
         {false, kPad +
                     "this user may read it but not write it; its driver offers rumble: SDL "
                     "has it in slot 1 but cannot rumble it without write access; " +
                     kSeat}},
        {"no rumble in its driver",
         With([](Device &d) { d.effects = "0"; }),
         1,
         {false, kPad +
                     "this user may read and write it; its driver offers no rumble: SDL has "
                     "it in slot 1 but cannot rumble it through the kernel; " +
                     RawDevice(kUsbRule)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        InputTree tree;
        tree.Add(c.device);
        // Fills slot 0 with a pad on a raw device, so that a run slot of 0 means a real pad other
        // than the one under test, and the tested pad has to be found among several.
        DoctorPadSlot other{
            .slot = 0, .gamepad = true, .motors = true, .name = "Other", .path = "/dev/hidraw0"};
        // The path has to equal the node's path in this case's tree, so the slot is built inside
        // the loop, once the root is known. It is what tells this pad from one that SDL drives
        // through its own driver, as the numbers agree in both cases.
        DoctorPadSlot slot{.slot = 1,
                           .gamepad = true,
                           .motors = true,
                           .name = "Pad",
                           .path = tree.Root() + "dev/input/event5",
                           .vendor = 0x054c,
                           .product = 0x09cc};
        AsAnotherUserIfRoot user;
        ASSERT_TRUE(user.Ready());
        // Takes the slots and the run's slot as arguments, where the tests above go through
        // CheckGamepads and pass the root alone.
        EXPECT_EQ(
            LinesStartingWith(CheckInputDevices(tree.Root(), {other, slot}, c.runSlot), "input "),
            WithRoot({c.line}, tree.Root()));
    }
}

} // namespace
