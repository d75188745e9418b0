/*
 * Keeps up to kMaxPlatformObservers observer pointers in fixed slots and passes each Notify call
 * to every filled slot in slot order. It also counts boxes opened and not yet closed, so that a
 * shutdown can report each open box as closed by the end request.
 */
#include "platform/observer.h"

#include "platform/panel_names.h"

namespace {

// A slot freed by removal becomes null and is reused by the next add.
PlatformObserver* observers[kMaxPlatformObservers] = {};
// Boxes opened and not yet closed: one, or none (a box is modal).
int openBoxes = 0;

template <class F>
void Each(F f) {
  for (PlatformObserver* o : observers) {
    if (o != nullptr) f(*o);
  }
}

}  // namespace

// An observer already registered returns true without taking a second slot, so it is told each
// event once.
bool AddPlatformObserver(PlatformObserver* observer) {
  for (PlatformObserver*& slot : observers) {
    if (slot == observer) return true;
  }
  for (PlatformObserver*& slot : observers) {
    if (slot == nullptr) {
      slot = observer;
      return true;
    }
  }
  // All slots hold other observers.
  return false;
}

void RemovePlatformObserver(PlatformObserver* observer) {
  // Removing an observer that is not registered changes nothing.
  for (PlatformObserver*& slot : observers) {
    if (slot == observer) slot = nullptr;
  }
}

void NotifyBoxOpening(const char* text, const char* caption, UINT style) {
  ++openBoxes;
  Each([&](PlatformObserver& o) { o.BoxOpening(text, caption, style); });
}

void NotifyBoxClosed(int answer) {
  // A close with no matching opening leaves the count at zero.
  if (openBoxes > 0) --openBoxes;
  Each([&](PlatformObserver& o) { o.BoxClosed(answer); });
}

// NotifyBoxClosed lowers the count, so one open box gives observers one BoxClosed(-1) and leaves
// the count at zero.
void NotifyOpenBoxesClosedByEndRequest() {
  while (openBoxes > 0) NotifyBoxClosed(kBoxClosedByEndRequest);
}

void NotifySleepBegins(DWORD milliseconds) {
  Each([&](PlatformObserver& o) { o.SleepBegins(milliseconds); });
}

void NotifySleepEnded(DWORD milliseconds) {
  Each([&](PlatformObserver& o) { o.SleepEnded(milliseconds); });
}

void NotifyBeeped(UINT type) {
  Each([&](PlatformObserver& o) { o.Beeped(type); });
}

void NotifyRepainted(const TForm& form) {
  Each([&](PlatformObserver& o) { o.Repainted(form); });
}

void NotifyCaptionChanged(const TControl& control) {
  Each([&](PlatformObserver& o) { o.CaptionChanged(control); });
}

void NotifyVisibilityChanged(const TControl& control) {
  Each([&](PlatformObserver& o) { o.VisibilityChanged(control); });
}
