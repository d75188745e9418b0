// The recorder: the trace writer and an observer of the platform that
// turns boxes, beeps, repaints, captions, visibility changes and sleeps
// into records. A box,
// a long sleep and the first sleep after a change on the window (the first
// sleep of a cycle) write out what is buffered, so that a trace of a panel
// that hangs or is killed in either ends with what led to it.
#include "recorder/recorder.h"

#include "platform/observer.h"
#include "platform/vcl.h"
#include "recorder/trace_writer.h"

namespace {

constexpr DWORD kFlushSleepMs = 500;

class Observer : public PlatformObserver {
 public:
  void BoxOpening(const char* text, const char* caption, UINT style) override;
  void BoxClosed(int answer) override;
  void SleepBegins(DWORD milliseconds) override;
  void SleepEnded(DWORD milliseconds) override;
  void Beeped(UINT type) override;
  void Repainted(const TForm& form) override;
  void CaptionChanged(const TControl& control) override;
  void VisibilityChanged(const TControl& control) override;

  int64_t boxOpenedUs = 0;
  int64_t sleepBeganUs = 0;
  // A caption or visibility changed since the last sleep.
  bool windowChanged = false;
};

Observer observer;

// The writer stopped: at the end or at a failed write.
void StopObserving() {
  RemovePlatformObserver(&observer);
}

void Observer::BoxOpening(const char* text, const char* caption, UINT style) {
  if (!TraceWriterActive()) return;
  boxOpenedUs = TraceWriterNow();
  TraceWriteBoxOpen(boxOpenedUs, boxOpenedUs, text, caption, style);
  TraceWriterFlush();
}

void Observer::BoxClosed(int answer) {
  if (!TraceWriterActive()) return;
  TraceWriteBoxClose(boxOpenedUs, TraceWriterNow(), answer);
}

void Observer::SleepBegins(DWORD milliseconds) {
  if (!TraceWriterActive()) return;
  if (milliseconds >= kFlushSleepMs || windowChanged) TraceWriterFlush();
  windowChanged = false;
  sleepBeganUs = TraceWriterNow();
}

void Observer::SleepEnded(DWORD milliseconds) {
  if (!TraceWriterActive()) return;
  TraceWriteSleep(sleepBeganUs, TraceWriterNow(), milliseconds);
}

void Observer::Beeped(UINT type) {
  if (!TraceWriterActive()) return;
  const int64_t now = TraceWriterNow();
  TraceWriteBeep(now, now, static_cast<int64_t>(type));
}

void Observer::Repainted(const TForm& form) {
  if (!TraceWriterActive()) return;
  const int64_t now = TraceWriterNow();
  TraceWriteRepaint(now, now, form.Caption().c_str());
}

void Observer::CaptionChanged(const TControl& control) {
  if (!TraceWriterActive()) return;
  const int64_t now = TraceWriterNow();
  TraceWriteCaption(now, now, control.Name().c_str(), control.Caption().c_str());
  windowChanged = true;
}

void Observer::VisibilityChanged(const TControl& control) {
  if (!TraceWriterActive()) return;
  const int64_t now = TraceWriterNow();
  TraceWriteVisible(now, now, control.Name().c_str(), control.Visible() ? 1 : 0);
  windowChanged = true;
}

}  // namespace

bool RecorderOpen(const std::string& folder, uint64_t maxBytes) {
  if (!TraceWriterOpen(folder, maxBytes, &StopObserving)) return false;
  AddPlatformObserver(&observer);
  return TraceWriterActive();
}

bool RecorderOpenFromEnvironment() {
  const uint64_t maxBytes = TraceMaxBytesFromEnvironment();
  if (maxBytes == 0) return false;
  return RecorderOpen(TraceDefaultFolder(), maxBytes);
}

void RecorderPress(const char* control) {
  if (!TraceWriterActive()) return;
  const int64_t now = TraceWriterNow();
  TraceWritePress(now, now, control);
}

void RecorderFlush() {
  TraceWriterFlush();
}

void RecorderEnd(int exitCode, int signal) {
  TraceWriterEnd(exitCode, signal);
}
