// The recording desktop: the panel's code headless and in virtual time.
// Nothing is shown. Every box, beep, sleep and repaint is recorded; boxes are
// answered by a policy; a sleep moves a virtual clock, so a 9000 ms wait
// costs no real time; text is measured by a fixed metric per character and
// line. The study, the tests and the soak run the panel on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/vcl.h"

struct BoxRecord {
  HWND owner;
  std::string caption;  // bytes as passed
  std::string text;     // bytes as passed
  UINT style;
  int answer;
  int64_t atMs;  // virtual time when shown
};

class HeadlessDesktop : public Desktop {
 public:
  // Installs itself as the current desktop; the previous one comes back when
  // it is destroyed.
  HeadlessDesktop();
  ~HeadlessDesktop() override;
  HeadlessDesktop(const HeadlessDesktop&) = delete;
  HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

  // What a run of the panel hears first, before the callbacks below: a
  // virtual call each, as a sleep comes every few milliseconds of the cell.
  class Listener {
   public:
    virtual int OnBox(const BoxRecord& box) = 0;  // the answer; 0: leave it to answerBox
    virtual void OnSleep(DWORD milliseconds) = 0;
    virtual void OnRepaint() = 0;

   protected:
    ~Listener() = default;
  };
  Listener* listener = nullptr;

  // Answers a box; unset: the box's first button (OK, Yes or Retry).
  std::function<int(const BoxRecord&)> answerBox;
  // Called after each sleep has advanced the virtual clock.
  std::function<void(DWORD)> onSleep;
  // Called for every event in order, as "box", "beep", "sleep" or "repaint";
  // lets a caller interleave its own record of library calls.
  std::function<void(const char* kind)> onEvent;

  // Pixels per character and per line of the headless text metric.
  int charWidth = 5;
  int lineHeight = 13;

  std::vector<BoxRecord> boxes;
  std::vector<UINT> beeps;
  int64_t nowMs = 0;
  int sleepCount = 0;
  int repaintCount = 0;

  int MessageBox(HWND owner, const char* text, const char* caption, UINT style) override;
  void Beep(UINT type) override;
  void Sleep(DWORD milliseconds) override;
  void MeasureText(const TFont& font, const std::string& text, int& width, int& height) override;
  void ControlChanged(TControl&) override {}
  void Repaint(TForm& form) override;
  void RunMessageLoop(TForm&) override {}
  void FormDestroyed(TForm&) override {}

 protected:
  // The answer of a box: the listener's, else answerBox, else the first
  // button.
  virtual int Answer(const BoxRecord& box);
  // A sleep of milliseconds that ends at virtual time endMs.
  void SleepUntil(int64_t endMs, DWORD milliseconds);

 private:
  Desktop* previous_;
};
