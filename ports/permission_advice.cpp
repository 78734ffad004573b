// The advice for a device the user may not open, as the kernel decides it: the owner's bits for
// its owner, else the group's for a process in its group, else the others'.
#include "ports/permission_advice.h"

#ifndef _WIN32
#include <cstdio>

namespace {

constexpr unsigned kReadWrite = 06;  // of a class's three bits

std::string modeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Where a udev rule goes, and how the system takes it up.
const char* const kRuleFile = "/etc/udev/rules.d/70-qavel.rules";

// Who owns the device, as the advice names them: "root", or "user 1234" for a number with no name.
std::string ownerText(const qavel::posix::PortFacts& facts) {
  return facts.ownerNamed ? facts.owner : "user " + facts.owner;
}

// What to do for a device whose group no user can be added to (what says why): a udev rule must
// give it to the serial devices' group. Without the database's facts (a pseudo-terminal), root
// can only change the device itself.
std::string giveToGroup(const qavel::posix::PortFacts& facts, const std::string& what) {
  const std::string group = facts.serialGroup.empty() ? "dialout" : facts.serialGroup;
  const std::string rule = udevRuleFor(facts, group);
  if (rule.empty()) {
    const std::string who =
        facts.owner == "root" || !facts.ownerNamed ? "root" : facts.owner + " or root";
    return what + ": have " + who + " give the " + group + " group read and write to it (chgrp " +
           group + ", chmod g+rw)";
  }
  std::string text = what + ": a udev rule must give it to a group, e.g. the line " + rule +
                     " in " + kRuleFile +
                     ", then sudo udevadm control --reload and sudo udevadm "
                     "trigger";
  if (!facts.inSerialGroupDatabase) {
    text += ", and join the group: sudo adduser $USER " + group + ", then log out and in again";
  } else if (!facts.inSerialGroupNow) {
    text += ", then log out and in again (this session began before you joined " + group + ")";
  }
  return text;
}

// The words for a device that only its owner may open (its group may not read and write it).
std::string ownerOnly(const qavel::posix::PortFacts& facts, bool andRootGroup) {
  return giveToGroup(
      facts, "only its owner, " + ownerText(facts) + (andRootGroup ? ", and the root group" : ",") +
                 " may open it (mode " + modeText(facts.mode) + ", group " + facts.group + ")");
}

// The words for a device whose mode lets the user in: something beside the mode refuses it.
std::string otherReason(const qavel::posix::PortFacts& facts) {
  return ", though its mode (" + modeText(facts.mode) + ", owner " + ownerText(facts) + ", group " +
         facts.group +
         ") lets you in; the system's own rules refuse it (a security module's "
         "policy, such as AppArmor or SELinux, or a container's device rules): see the kernel's "
         "log";
}

}  // namespace

std::string udevRuleFor(const qavel::posix::PortFacts& facts, const std::string& group) {
  const std::string tail = ", GROUP=\"" + group + "\", MODE=\"0660\"";
  if (!facts.vendorId.empty() && !facts.productId.empty()) {
    return "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + facts.vendorId + "\", ATTRS{idProduct}==\"" +
           facts.productId + "\"" + tail;
  }
  if (!facts.kernelName.empty()) {
    return "SUBSYSTEM==\"tty\", KERNEL==\"" + facts.kernelName + "\"" + tail;
  }
  return "";
}

std::string permissionAdvice(const qavel::posix::PortFacts& facts) {
  const std::string denied = "Permission denied";
  // No device opens on a file system mounted so, whoever asks.
  if (facts.onNoDevMount) {
    return denied +
           "; it is on a file system mounted nodev, where no device may be opened: name "
           "the device where the system keeps devices (/dev)";
  }
  // Root passes permissions: what refuses root is a rule no group membership lifts.
  if (facts.privileged) {
    return denied +
           ", even to root; the system's own rules refuse it (a file system mounted nodev, or a "
           "security module's policy): see the kernel's log";
  }
  if (!facts.permissionsKnown) {
    return denied +
           "; add yourself to the dialout group: sudo adduser $USER dialout, then log "
           "out and in again";
  }
  if (facts.hasAccessList) {
    return denied + "; an access list (ACL) on it decides who may open it, beside its mode (" +
           modeText(facts.mode) + ", owner " + ownerText(facts) + ", group " + facts.group +
           "), and keeps you out: see getfacl " + facts.path;
  }
  const unsigned owner = (facts.mode >> 6) & 07;
  const unsigned group = (facts.mode >> 3) & 07;
  const unsigned others = facts.mode & 07;
  const unsigned applies = facts.ownedByUser ? owner : facts.inGroupNow ? group : others;
  if ((applies & kReadWrite) == kReadWrite) return denied + otherReason(facts);
  if (facts.ownedByUser) {
    return denied + "; its mode, " + modeText(facts.mode) +
           ", keeps out even its owner, you: give yourself read and write to it (chmod u+rw)";
  }
  if ((group & kReadWrite) != kReadWrite) return denied + "; " + ownerOnly(facts, false);
  // Nobody should join root's group to use a port.
  if (facts.group == "root") return denied + "; " + ownerOnly(facts, true);
  // No one can be added to a group that has no name.
  if (!facts.groupNamed) {
    return denied + "; " +
           giveToGroup(facts, "its group, number " + facts.group +
                                  ", has no name in the group database, so no one can join it "
                                  "(mode " +
                                  modeText(facts.mode) + ", owner " + ownerText(facts) + ")");
  }
  if (facts.inGroupDatabase) {
    return denied + "; you are in the " + facts.group +
           " group, but this session began before you joined it: log out and in again, or run "
           "newgrp " +
           facts.group + " for a shell that is in it";
  }
  return denied + "; add yourself to the " + facts.group + " group: sudo adduser $USER " +
         facts.group + ", then log out and in again";
}
#endif
