#include "platform/shutdown.h"

#include <atomic>

#include "platform/desktop.h"
#include "platform/observer.h"
#include "shutdown_wake.h"

namespace {

std::atomic<int> pendingSignal{0};
void (*shutdownHook)() = nullptr;
bool hookRunning = false;
int handledSignal = 0;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

}  // namespace

bool IsShutdownSignal(int signal) {
  return signal == 1 || signal == 2 || signal == 15;
}

void SetShutdownHook(void (*hook)()) {
  shutdownHook = hook;
}

void NoteShutdownSignal(int signal) {
  int none = 0;
  pendingSignal.compare_exchange_strong(none, signal);
  WakeForShutdown();
}

int PendingShutdownSignal() {
  return pendingSignal.load();
}

void ShutdownIfRequested() {
  if (hookRunning) return;
  const int signal = pendingSignal.exchange(0);
  if (signal == 0) return;
  DrainShutdownWake();
  hookRunning = true;
  handledSignal = signal;
  // A box open here is closed by the request, unanswered: its answer never
  // takes effect, and the trace says so before the hook ends it.
  NotifyOpenBoxesClosedByEndRequest();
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
