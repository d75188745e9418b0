// Read-only attachment to the simulated cell's shared-memory view. The
// reader never writes to the object: it is opened O_RDONLY and mapped
// PROT_READ, so the library and the panel cannot be disturbed by it.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "cellsim/cellsim_api.h"

enum class ViewState {
  kAbsent,     // no object under that name
  kInvalid,    // an object, but too small, wrong magic or another layout
  kBusy,       // attached; the writer was mid-update on every try
  kUnchanged,  // attached; sequence as at the last good copy
  kFresh,      // attached; a new snapshot was copied out
  kEnded,      // the process that wrote the view has ended (killed, or ended without removing it)
  kReleased,   // the library let the view go: unloaded, or its configuration cleared or replaced
};

struct ViewReader {
  char name[256];
  const CellViewShared* view;  // mapping, nullptr while detached
  size_t mappedBytes;
  dev_t device;  // identity of the mapped object, to notice a new one
  ino_t inode;
  uint32_t lastSequence;
  bool haveSnapshot;  // lastSequence belongs to a good copy
  bool haveCalls;     // the object carries the library's calls after the snapshot
  // How the cell last attached ended (kEnded, kReleased), kAbsent while none
  // has: said again while the name stays empty, until a new object appears.
  ViewState ended;
  int64_t lastCallMs;  // CLOCK_MONOTONIC ms of the library's latest call; 0 unknown
};

// Sets up a detached reader for the object name ("/name"); no system call.
// A name longer than the buffer is refused (false).
bool ViewReaderInit(ViewReader& reader, const char* name);

// Attaches if detached, copies a consistent snapshot into out when the
// sequence moved. out is written only on kFresh. kEnded when the snapshot's
// writer process no longer exists (killed, or ended without removing the
// view), kReleased when the library has let the view go; either is said
// again on every poll, also once the name is gone, until a new object
// appears under it. With checkIdentity the reader also verifies that the
// name still refers to the mapped object (the library unlinks it when it
// closes and creates a new one later) and re-attaches otherwise. Every
// attached poll brings lastCallMs up to date.
ViewState ViewReaderPoll(ViewReader& reader, CellSnapshot& out, bool checkIdentity);

// Unmaps; the reader may be polled again afterwards.
void ViewReaderDetach(ViewReader& reader);

// One consistent copy of the snapshot published under name, for tools and
// tests that look once: attaches, retries for up to about 100 ms while the
// writer is busy or nothing is published yet, and detaches. False when there
// is no valid snapshot.
bool ViewReadOnce(const char* name, CellSnapshot& out);
