// The id of the process the library runs in, which every snapshot carries so
// that a reader of the view can tell a cell that has ended from an idle one.
#pragma once

#include <cstdint>

namespace cellsim {

// Cheap enough for every published call: on POSIX the id is kept (getpid is
// a system call) and taken again in a child after fork.
int32_t ProcessId();

}  // namespace cellsim
