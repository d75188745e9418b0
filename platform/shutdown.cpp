#include "platform/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/desktop.h"

namespace {

std::atomic<int> pendingSignal{0};
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};
void (*shutdownHook)() = nullptr;
bool hookRunning = false;
int handledSignal = 0;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

void OnShutdownSignal(int signal) {
  NoteShutdownSignal(signal);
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
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void SetShutdownHook(void (*hook)()) {
  shutdownHook = hook;
}

void NoteShutdownSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  pendingSignal.compare_exchange_strong(none, signal);
  const int fd = wakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes the reader.
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

int PendingShutdownSignal() {
  return pendingSignal.load();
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

void ShutdownIfRequested() {
  if (hookRunning) return;
  const int signal = pendingSignal.exchange(0);
  if (signal == 0) return;
  DrainShutdownWake();
  hookRunning = true;
  handledSignal = signal;
  if (shutdownHook != nullptr) shutdownHook();
  hookRunning = false;
  CurrentDesktop().EndProcess(128 + signal);
}

bool ShuttingDown() {
  return hookRunning;
}

int ShutdownSignal() {
  return hookRunning ? handledSignal : 0;
}
