// The recorder: the trace writer and an observer of the platform that
// turns boxes, captions, visibility changes and sleeps into records. A box
// and a long sleep write out what is buffered, so that a trace of a panel
// that hangs in either ends with what led to it.
#include "recorder/recorder.h"

#include "platform/observer.h"
#include "platform/vcl.h"

namespace {

constexpr DWORD kFlushSleepMs = 500;

class Observer : public PlatformObserver {
 public:
  void BoxOpening(const char* text, const char* caption, UINT style) override;
  void BoxClosed(int answer) override;
  void SleepBegins(DWORD milliseconds) override;
  void SleepEnded(DWORD milliseconds) override;
  void CaptionChanged(const TControl& control) override;
  void VisibilityChanged(const TControl& control) override;

  int64_t boxOpenedUs = 0;
  int64_t sleepBeganUs = 0;
};

Observer observer;

// The writer stopped: at the end or at a failed write.
void StopObserving() {
  RemovePlatformObserver(&observer);
}

void Observer::BoxOpening(const char* text, const char* caption, UINT style) {
  if (!RecorderActive()) return;
  boxOpenedUs = RecorderNow();
  TraceFields f;
  f.Text(text);
  f.Text(caption);
  f.Int(style);
  RecorderRecord(kTraceBoxOpen, boxOpenedUs, boxOpenedUs, f);
  RecorderFlush();
}

void Observer::BoxClosed(int answer) {
  if (!RecorderActive()) return;
  TraceFields f;
  f.Int(answer);
  RecorderRecord(kTraceBoxClose, boxOpenedUs, RecorderNow(), f);
}

void Observer::SleepBegins(DWORD milliseconds) {
  if (!RecorderActive()) return;
  if (milliseconds >= kFlushSleepMs) RecorderFlush();
  sleepBeganUs = RecorderNow();
}

void Observer::SleepEnded(DWORD milliseconds) {
  if (!RecorderActive()) return;
  TraceFields f;
  f.Int(milliseconds);
  RecorderRecord(kTraceSleep, sleepBeganUs, RecorderNow(), f);
}

void Observer::CaptionChanged(const TControl& control) {
  if (!RecorderActive()) return;
  TraceFields f;
  f.Text(control.Name().c_str());
  f.Text(control.Caption().c_str());
  const int64_t now = RecorderNow();
  RecorderRecord(kTraceCaption, now, now, f);
}

void Observer::VisibilityChanged(const TControl& control) {
  if (!RecorderActive()) return;
  TraceFields f;
  f.Text(control.Name().c_str());
  f.Int(control.Visible() ? 1 : 0);
  const int64_t now = RecorderNow();
  RecorderRecord(kTraceVisible, now, now, f);
}

}  // namespace

bool RecorderOpen(const std::string& folder, uint64_t maxBytes) {
  if (!TraceWriterOpen(folder, maxBytes, &StopObserving)) return false;
  AddPlatformObserver(&observer);
  return RecorderActive();
}

bool RecorderOpenFromEnvironment() {
  const uint64_t maxBytes = TraceMaxBytesFromEnvironment();
  if (maxBytes == 0) return false;
  return RecorderOpen(TraceDefaultFolder(), maxBytes);
}

void RecorderEnd(int exitCode, int signal) {
  TraceWriterEnd(exitCode, signal);
}
