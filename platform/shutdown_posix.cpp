// The shutdown signals on POSIX: SIGINT, SIGTERM and SIGHUP, and a pipe
// that wakes the GUI thread's poll.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/shutdown.h"
#include "shutdown_wake.h"

namespace {

std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};

void OnShutdownSignal(int signal) {
  const int savedErrno = errno;
  NoteShutdownSignal(signal);
  errno = savedErrno;
}

}  // namespace

void InstallShutdownSignals() {
  if (wakeRead.load() < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead.store(fds[0]);
      wakeWrite.store(fds[1]);
    }
  }
  struct sigaction action {};
  action.sa_handler = OnShutdownSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a library read or write in progress is not failed
  // with EINTR; the safe points do not rely on being interrupted.
  action.sa_flags = SA_RESTART;
  static_assert(SIGHUP == 1 && SIGINT == 2 && SIGTERM == 15, "IsShutdownSignal's numbers");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void WakeForShutdown() {
  const int savedErrno = errno;
  const int fd = wakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes the reader.
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

int ShutdownWakeDescriptor() {
  return wakeRead.load();
}

void DrainShutdownWake() {
  const int fd = wakeRead.load();
  if (fd < 0) return;
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}
