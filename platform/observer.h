// Watchers of what the panel shows and how it waits: boxes, beeps,
// repaints, captions, visibility and sleeps. The desktop-independent code (winapi calls, the
// controls) tells every registered observer, whichever desktop is in use;
// the panel's recorder is one. Observers must not show boxes or sleep.
#pragma once

#include "platform/winapi.h"

class TControl;
class TForm;

class PlatformObserver {
 public:
  virtual ~PlatformObserver() = default;
  // Before the box is shown and after it was answered (0: it could not be;
  // kBoxClosedByEndRequest of panel_names.h: a request to end the panel
  // closed it before it was answered, and the process ends).
  virtual void BoxOpening(const char* /*text*/, const char* /*caption*/, UINT /*style*/) {}
  virtual void BoxClosed(int /*answer*/) {}
  // Before and after a sleep; a shutdown inside the sleep ends the process
  // between the two.
  virtual void SleepBegins(DWORD /*milliseconds*/) {}
  virtual void SleepEnded(DWORD /*milliseconds*/) {}
  // Before the sound is played and before the form is painted.
  virtual void Beeped(UINT /*type*/) {}
  virtual void Repainted(const TForm& /*form*/) {}
  virtual void CaptionChanged(const TControl& /*control*/) {}
  virtual void VisibilityChanged(const TControl& /*control*/) {}
};

// At most kMaxPlatformObservers at a time; false when the list is full.
inline constexpr int kMaxPlatformObservers = 4;
bool AddPlatformObserver(PlatformObserver* observer);
void RemovePlatformObserver(PlatformObserver* observer);

// Called by the platform's own code.
void NotifyBoxOpening(const char* text, const char* caption, UINT style);
void NotifyBoxClosed(int answer);
// The shutdown (shutdown.h) ends the process while a box is open: each box
// still open is closed with kBoxClosedByEndRequest, before the shutdown
// hook runs.
void NotifyOpenBoxesClosedByEndRequest();
void NotifySleepBegins(DWORD milliseconds);
void NotifySleepEnded(DWORD milliseconds);
void NotifyBeeped(UINT type);
void NotifyRepainted(const TForm& form);
void NotifyCaptionChanged(const TControl& control);
void NotifyVisibilityChanged(const TControl& control);
