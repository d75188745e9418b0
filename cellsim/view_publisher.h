// The library's side of the shared-memory view: it owns one object under a
// name and rewrites the snapshot in it with the protocol's writer. POSIX
// shared memory (view_publisher.cpp); the Windows build has no view
// (view_publisher_win32.cpp: Open answers kUnavailable and nothing is mapped).
#pragma once

#include <sys/types.h>

#include <string>

#include "cellsim/cellsim_api.h"

namespace cellsim {

class ViewPublisher {
 public:
  enum class OpenResult {
    kOpen,         // the object is ours
    kTaken,        // another live writer owns the name; nothing is published
    kError,        // problem says why
    kUnavailable,  // this platform publishes no view; nothing is published
  };

  ViewPublisher() = default;
  ~ViewPublisher() { Close(); }
  ViewPublisher(const ViewPublisher&) = delete;
  ViewPublisher& operator=(const ViewPublisher&) = delete;

  // Creates the object exclusively. An object left under the name by a
  // writer that has ended (or that never published) is removed first; one
  // whose writer still runs is left alone (kTaken, with ownerPid).
  OpenResult Open(const std::string& name, std::string& problem);
  // Marks the view released, unmaps, and removes the name only if it still
  // refers to our object.
  void Close();
  bool IsOpen() const { return view_ != nullptr; }
  const std::string& Name() const { return name_; }
  pid_t OwnerPid() const { return ownerPid_; }
  // The object as this process maps it (nullptr while not open).
  const CellViewShared* Mapped() const { return view_; }

  // Publishes a snapshot, as every call returns: the call's time is noted
  // beside it; a snapshot equal to the last published leaves the view (and
  // its sequence) as it is, and only the words that changed are rewritten.
  void Publish(const CellSnapshot& snapshot);

 private:
  CellViewShared* view_ = nullptr;
  bool published_ = false;  // last_ is what the view holds
  CellSnapshot last_{};
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  pid_t ownerPid_ = 0;
};

}  // namespace cellsim
