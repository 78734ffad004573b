// The advice for a device the user may not open, from its owner, group and mode and the user's
// groups: a table of cases.
#include "ports/permission_advice.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using qavel::posix::PortFacts;

// An FTDI adapter as Debian has it (root's, the dialout group's, 0660), and a user in no group.
PortFacts adapter() {
  // The facts a case does not change come from here or from the defaults of PortFacts. The flags
  // for group membership, ownership by the user, access list, nodev mount and privilege are not
  // set here; a case that needs one sets it to true.
  PortFacts facts;
  // When this is false, as in the last case, the advice is the same text as for the unchanged
  // adapter: join the group and log in again.
  facts.permissionsKnown = true;
  facts.path = "/dev/ttyUSB0";
  facts.owner = "root";
  facts.group = "dialout";
  facts.mode = 0660;
  // This is the group that a udev rule or a chgrp should give the device to, while group above is
  // the one that has it now. They are equal here, so a case must change one of them to show which
  // of the two a message uses.
  facts.serialGroup = "dialout";
  facts.kernelName = "ttyUSB0";
  facts.vendorId = "0403";
  facts.productId = "6001";
  return facts;
}

// The change is applied to a fresh adapter(), and the advice is the whole expected text, compared
// exactly, so any rewording of a message must be made here too.
struct AdviceCase {
  const char* name;
  std::function<void(PortFacts&)> change;
  std::string advice;
};

// Names the case in GoogleTest's output; it must share a namespace with AdviceCase to be found.
void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.name; }

class AdviceTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(AdviceTest, SaysWhichCaseItIsAndWhatToDo) {
  PortFacts facts = adapter();
  GetParam().change(facts);
  EXPECT_EQ(permissionAdvice(facts), GetParam().advice);
}

// The part of the advice shared by the cases that keep the adapter's USB ids and its serial group.
// The ids and the GROUP value in it are those of adapter(), so a change there must be made here as
// well; a case with other values spells out its own rule.
const std::string kRule =
    "a udev rule must give it to a group, e.g. the line SUBSYSTEM==\"tty\", "
    "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", GROUP=\"dialout\", MODE=\"0660\" in "
    "/etc/udev/rules.d/70-qavel.rules, then sudo udevadm control --reload and sudo udevadm "
    "trigger";

// The lambda at the end turns each name field into a part of the test's name, so the names must be
// unique and made of letters, digits or underscores, with no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdviceTest,
    ::testing::Values(
        AdviceCase{"NotInItsGroup", [](PortFacts&) {},
                   "Permission denied; add yourself to the dialout group: sudo adduser $USER "
                   "dialout, then log out and in again"},
        AdviceCase{"NotInItsGroupOfAnotherName", [](PortFacts& f) { f.group = "uucp"; },
                   "Permission denied; add yourself to the uucp group: sudo adduser $USER uucp, "
                   "then log out and in again"},
        // getgroups lacks it, the group database has it: joined after this login.
        AdviceCase{"InItsGroupButNotInThisSession", [](PortFacts& f) { f.inGroupDatabase = true; },
                   "Permission denied; you are in the dialout group, but this session began "
                   "before you joined it: log out and in again, or run newgrp dialout for a "
                   "shell that is in it"},
        // crw------- root root, to a user already in dialout: no group would help.
        AdviceCase{"OwnersOnlyToAUserInTheSerialGroup",
                   [](PortFacts& f) {
                     // In 0600 the group digit is 0, so being in the device's group would not help
                     // and the advice turns from joining a group to changing the device.
                     f.mode = 0600;
                     f.group = "root";
                     // With both flags set, the user can use the device as soon as the rule gives
                     // it to dialout, so nothing follows the rule in the text.
                     f.inSerialGroupDatabase = f.inSerialGroupNow = true;
                   },
                   (std::string("Permission denied; only its owner, root, may open it (mode "
                                "0600, group root): ") +
                    kRule)},
        AdviceCase{"OwnersOnlyToAUserInNoGroup",
                   [](PortFacts& f) {
                     // Same device as in the case before, but neither serial group flag is set:
                     // the rule alone would not let this user in, so the step of joining dialout
                     // is added after it.
                     f.mode = 0600;
                     f.group = "root";
                   },
                   (std::string("Permission denied; only its owner, root, may open it (mode "
                                "0600, group root): ") +
                    kRule +
                    ", and join the group: sudo adduser $USER dialout, then log out and in again")},
        // In dialout since this login began: the rule alone does not let this session in.
        AdviceCase{
            "OwnersOnlyToAUserWhoJoinedTheSerialGroupAfterLogin",
            [](PortFacts& f) {
              f.mode = 0600;
              f.group = "root";
              // In the group database but not in the running session: the user need not be added
              // again, so the text asks just for a new login after the rule.
              f.inSerialGroupDatabase = true;
            },
            (std::string("Permission denied; only its owner, root, may open it (mode "
                         "0600, group root): ") +
             kRule + ", then log out and in again (this session began before you joined dialout)")},
        // A group with no name cannot be joined (adduser takes names): the device must be given
        // to another.
        AdviceCase{"AGroupWithNoName",
                   [](PortFacts& f) {
                     // A group without a name is carried as its number in text form. The mode
                     // stays 0660, so the group does have access, and the message gives the
                     // missing name as the obstacle instead of saying that only the owner may open
                     // it.
                     f.group = "4321";
                     f.groupNamed = false;
                   },
                   (std::string("Permission denied; its group, number 4321, has no name in the "
                                "group database, so no one can join it (mode 0660, owner root): ") +
                    kRule +
                    ", and join the group: sudo adduser $USER dialout, then log out and in again")},
        AdviceCase{"AnOwnerWithNoName",
                   [](PortFacts& f) {
                     // Two things are tested together. Owner and group without names are shown by
                     // number, and since no account name can be given for the owner, the text asks
                     // root alone to act.
                     f.mode = 0600;
                     f.owner = "4321";
                     f.ownerNamed = false;
                     f.group = "4321";
                     f.groupNamed = false;
                     // With no kernel name and no USB ids there is nothing a udev rule could match
                     // on, so the advice falls back to chgrp and chmod.
                     f.kernelName = f.vendorId = f.productId = "";
                   },
                   "Permission denied; only its owner, user 4321, may open it (mode 0600, group "
                   "4321): have root give the dialout group read and write to it (chgrp dialout, "
                   "chmod g+rw)"},
        // Its group may read it only, and the user is in it.
        AdviceCase{"ItsGroupMayNotWrite",
                   [](PortFacts& f) {
                     // The group digit 4 allows reading without writing. A port needs both, so the
                     // group counts as shut out and the message says that only the owner may open
                     // it, although the user is a member.
                     f.mode = 0640;
                     f.inGroupNow = f.inGroupDatabase = true;
                     f.inSerialGroupDatabase = f.inSerialGroupNow = true;
                   },
                   (std::string("Permission denied; only its owner, root, may open it (mode "
                                "0640, group dialout): ") +
                    kRule)},
        AdviceCase{"RootsGroupAlone",
                   [](PortFacts& f) {
                     // The mode would let members of root in, but the text does not advise joining
                     // that group: it gives the rule that moves the device to dialout.
                     f.group = "root";
                     f.inSerialGroupDatabase = f.inSerialGroupNow = true;
                   },
                   (std::string("Permission denied; only its owner, root, and the root group may "
                                "open it (mode 0660, group root): ") +
                    kRule)},
        AdviceCase{"ABuiltInPortIsMatchedByName",
                   [](PortFacts& f) {
                     // Without USB ids the rule matches on KERNEL and the device's name instead of
                     // the ATTRS pair.
                     f.mode = 0600;
                     f.kernelName = "ttyS0";
                     f.vendorId = f.productId = "";
                     // The rule's GROUP follows this field, while the message still reports the
                     // device's present group, dialout.
                     f.serialGroup = "uucp";  // a system without dialout
                     f.inSerialGroupDatabase = f.inSerialGroupNow = true;
                   },
                   "Permission denied; only its owner, root, may open it (mode 0600, group "
                   "dialout): a udev rule must give it to a group, e.g. the line "
                   "SUBSYSTEM==\"tty\", KERNEL==\"ttyS0\", GROUP=\"uucp\", MODE=\"0660\" in "
                   "/etc/udev/rules.d/70-qavel.rules, then sudo udevadm control --reload and "
                   "sudo udevadm trigger"},
        // A device the database does not know (a pty): no rule can name it.
        AdviceCase{"AnUnknownDeviceIsGivenBackByRoot",
                   [](PortFacts& f) {
                     // Neither serial group flag is set here, yet no step of joining dialout
                     // follows: that addition belongs to the advice that gives a rule.
                     f.mode = 0600;
                     f.group = "tty";
                     f.kernelName = f.vendorId = f.productId = "";
                   },
                   "Permission denied; only its owner, root, may open it (mode 0600, group tty): "
                   "have root give the dialout group read and write to it (chgrp dialout, chmod "
                   "g+rw)"},
        AdviceCase{"AnotherUsersDevice",
                   [](PortFacts& f) {
                     // The group digit 2 allows writing without reading, which again is not enough
                     // to open the port.
                     f.mode = 0620;
                     // A named owner other than root may change the device too, so the text asks
                     // for alice or root.
                     f.owner = "alice";
                     f.group = "tty";
                     f.kernelName = f.vendorId = f.productId = "";
                   },
                   "Permission denied; only its owner, alice, may open it (mode 0620, group "
                   "tty): have alice or root give the dialout group read and write to it (chgrp "
                   "dialout, chmod g+rw)"},
        AdviceCase{"ItsOwnerIsKeptOut",
                   [](PortFacts& f) {
                     // The system checks the owner's digit first and does not go on to the others
                     // for the owner. In 0066 that digit is 0, so the user is refused although
                     // everyone else could read and write.
                     f.ownedByUser = true;
                     f.mode = 0066;
                   },
                   "Permission denied; its mode, 0066, keeps out even its owner, you: give "
                   "yourself read and write to it (chmod u+rw)"},
        // The mode lets the user in: the refusal is another rule's.
        AdviceCase{"InItsGroupAndItsModeLetsIn", [](PortFacts& f) { f.inGroupNow = true; },
                   "Permission denied, though its mode (0660, owner root, group dialout) lets "
                   "you in; the system's own rules refuse it (a security module's policy, such "
                   "as AppArmor or SELinux, or a container's device rules): see the kernel's "
                   "log"},
        AdviceCase{"OpenToAll", [](PortFacts& f) { f.mode = 0666; },
                   "Permission denied, though its mode (0666, owner root, group dialout) lets "
                   "you in; the system's own rules refuse it (a security module's policy, such "
                   "as AppArmor or SELinux, or a container's device rules): see the kernel's "
                   "log"},
        AdviceCase{"AnAccessList", [](PortFacts& f) { f.hasAccessList = true; },
                   "Permission denied; an access list (ACL) on it decides who may open it, "
                   "beside its mode (0660, owner root, group dialout), and keeps you out: see "
                   "getfacl /dev/ttyUSB0"},
        AdviceCase{"AFileSystemMountedNodev",
                   [](PortFacts& f) {
                     // The mount is looked at before the mode: 0666 without this flag gives the
                     // message about the system's own rules, as in the case OpenToAll.
                     f.onNoDevMount = true;
                     f.mode = 0666;
                   },
                   "Permission denied; it is on a file system mounted nodev, where no device may "
                   "be opened: name the device where the system keeps devices (/dev)"},
        AdviceCase{"Root", [](PortFacts& f) { f.privileged = true; },
                   "Permission denied, even to root; the system's own rules refuse it (a file "
                   "system mounted nodev, or a security module's policy): see the kernel's log"},
        AdviceCase{"NothingKnown", [](PortFacts& f) { f.permissionsKnown = false; },
                   "Permission denied; add yourself to the dialout group: sudo adduser $USER "
                   "dialout, then log out and in again"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
