#include <windows.h>

#include "cellsim/process_id.h"

namespace cellsim {

// Read from the thread's own block, no system call; Windows has no fork.
int32_t ProcessId() {
  return static_cast<int32_t>(GetCurrentProcessId());
}

}  // namespace cellsim
