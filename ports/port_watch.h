// Noticing that a port's device may be back: the folders where its name and its device appear,
// watched by the system (inotify on Linux). Nothing is watched on Windows; a caller that waits
// for a port also looks at its own pace.
#pragma once

class PortWatch {
 public:
  PortWatch();
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  // Watches for the device that linkName (a name for SerialLink::open) stands for: the folder of
  // the path it stands for now (a by-id link's, a QAVEL_COMn mapping's), or the nearest folder
  // above it that exists, and /dev with /dev/serial/by-id (or the nearest folder of that which
  // exists), for a name created, moved in, or given new permissions. Call it again after each
  // look that found nothing: a folder may have appeared meanwhile.
  void watchFor(const char* linkName);

  // Readable once something changed there; -1 when nothing is watched.
  int fd() const { return fd_; }

  // Whether something changed since the last call; takes the news, never waits.
  bool takeChanges();

 private:
  int fd_ = -1;
};
