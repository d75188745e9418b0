#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "cellsim/process_id.h"

namespace cellsim {

namespace {

std::atomic<int32_t> gProcessId{0};

void ForgetProcessId() {
  gProcessId.store(0, std::memory_order_relaxed);
}

// Registered when the library is loaded, before any snapshot is filled.
[[maybe_unused]] const bool gForgetInChild = [] {
  pthread_atfork(nullptr, nullptr, ForgetProcessId);
  return true;
}();

}  // namespace

int32_t ProcessId() {
  int32_t pid = gProcessId.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<int32_t>(getpid());
    gProcessId.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace cellsim
