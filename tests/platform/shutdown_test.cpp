// Ending on SIGINT, SIGTERM and SIGHUP: the safe points of the test desktop
// (sleep, box, message loop), the hook that runs once, the exit code, and
// the real handler and exit in a child process.
#include "platform/shutdown.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/observer.h"
#include "platform/panel_names.h"
#include "platform/testing/test_desktop.h"
#include "platform/vcl.h"

namespace {

int hookRuns = 0;
void CountingHook() {
  ++hookRuns;
}

class ShutdownTest : public testing::Test {
 protected:
  void SetUp() override {
    hookRuns = 0;
    SetShutdownHook(CountingHook);
  }
  void TearDown() override { SetShutdownHook(nullptr); }
  TestDesktop desktop;
};

struct SignalCase {
  int signal;
  int exitCode;
};
const SignalCase kSignals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};

TEST_F(ShutdownTest, SignalInASleepCutsItShortRunsTheHookAndEnds) {
  // The sort cycle's shape: it never returns, it only sleeps.
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.signal);
    hookRuns = 0;
    desktop.nowMs = 0;
    desktop.sleepCount = 0;
    desktop.SignalAt(1200, c.signal);
    try {
      for (;;) Sleep(500);
    } catch (const ProcessEnded& ended) {
      EXPECT_EQ(ended.exitCode, c.exitCode);
    }
    EXPECT_EQ(desktop.exitCode, c.exitCode);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(desktop.nowMs, 1200);  // the third sleep ended at the signal
    EXPECT_EQ(desktop.sleepCount, 3);
    EXPECT_EQ(PendingShutdownSignal(), 0);
  }
}

TEST_F(ShutdownTest, ShortSleepsEndAtTheFirstOneAfterTheSignal) {
  desktop.SignalAt(12, SIGTERM);
  int sleeps = 0;
  EXPECT_THROW(
      for (;;) {
        Sleep(5);
        ++sleeps;
      },
      ProcessEnded);
  EXPECT_EQ(sleeps, 2);  // 5 and 10 returned; the one that reached 12 did not
  EXPECT_EQ(desktop.nowMs, 12);
  EXPECT_EQ(desktop.exitCode, 143);
}

TEST_F(ShutdownTest, SignalWhileABoxIsOpenEndsBeforeItReturns) {
  desktop.answerBox = [](const BoxRecord&) {
    NoteShutdownSignal(SIGINT);
    return IDRETRY;
  };
  bool returned = false;
  EXPECT_THROW(
      {
        MessageBoxA(nullptr, "Ei not responding", "Kelvo Error", MB_RETRYCANCEL);
        returned = true;
      },
      ProcessEnded);
  EXPECT_FALSE(returned);
  EXPECT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(desktop.exitCode, 130);
}

// A main form whose destruction the test can see.
int destroyed = 0;
class ProbeForm : public TForm {
 public:
  explicit ProbeForm(TObject* owner) : TForm(owner) {
    OnDestroy = [](TObject*) { ++destroyed; };
  }
};

TEST_F(ShutdownTest, SignalDuringTheMessageLoopDestroysTheMainFormOnce) {
  destroyed = 0;
  SetShutdownHook([] {
    ++hookRuns;
    Application->DestroyMainForm();
  });
  desktop.onRun = [](TForm&) { NoteShutdownSignal(SIGHUP); };
  ProbeForm* form = nullptr;
  Application->CreateForm(form);
  EXPECT_THROW(Application->Run(), ProcessEnded);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(desktop.exitCode, 129);
}

TEST_F(ShutdownTest, HookRunsOnceEvenIfItSleepsShowsBoxesOrIsSignalledAgain) {
  SetShutdownHook([] {
    ++hookRuns;
    NoteShutdownSignal(SIGINT);  // a second Ctrl+C while the hook runs
    Sleep(500);
    MessageBoxA(nullptr, "Error freeing DLL.", "Kelvo Error", MB_OK);
  });
  desktop.SignalAt(0, SIGTERM);
  EXPECT_THROW(Sleep(500), ProcessEnded);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(desktop.boxes.size(), 1u);  // the hook's own box was shown
  EXPECT_EQ(desktop.exitCode, 143);     // the first signal counts
  // The second signal is still noted; it is not acted on here.
  EXPECT_EQ(PendingShutdownSignal(), SIGINT);
  SetShutdownHook(nullptr);
  EXPECT_THROW(ShutdownIfRequested(), ProcessEnded);
  EXPECT_EQ(desktop.exitCode, 130);
}

// What the observers are told of the boxes, and where the hook ran.
std::vector<std::string> told;
class BoxWatcher : public PlatformObserver {
 public:
  void BoxOpening(const char*, const char*, UINT) override { told.push_back("open"); }
  void BoxClosed(int answer) override { told.push_back("closed " + std::to_string(answer)); }
};

// A box open when the shutdown runs is closed unanswered before the hook
// (the trace's last word on it); a box answered before the signal keeps
// its answer and is not closed again.
TEST_F(ShutdownTest, ABoxOpenAtTheShutdownIsClosedUnansweredBeforeTheHook) {
  struct Case {
    const char* where;
    bool inTheBox;  // the signal arrives while the box is open, else in a sleep after it
    std::vector<std::string> expected;
  } cases[] = {
      {"in the box", true, {"open", "closed " + std::to_string(kBoxClosedByEndRequest), "hook"}},
      {"after the box", false, {"open", "closed " + std::to_string(IDCANCEL), "hook"}},
  };
  BoxWatcher watcher;
  ASSERT_TRUE(AddPlatformObserver(&watcher));
  SetShutdownHook([] { told.push_back("hook"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    told.clear();
    const bool inTheBox = c.inTheBox;
    desktop.answerBox = [inTheBox](const BoxRecord&) {
      if (inTheBox) NoteShutdownSignal(SIGTERM);
      return IDCANCEL;
    };
    EXPECT_THROW(
        {
          MessageBoxA(nullptr, "Ei not responding", "Kelvo Error", MB_RETRYCANCEL);
          NoteShutdownSignal(SIGTERM);
          Sleep(5);
        },
        ProcessEnded);
    EXPECT_EQ(told, c.expected);
    EXPECT_EQ(desktop.exitCode, 143);
  }
  RemovePlatformObserver(&watcher);
}

TEST_F(ShutdownTest, NothingHappensWithoutASignal) {
  for (int i = 0; i < 3; ++i) Sleep(500);
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
  ShutdownIfRequested();
  EXPECT_EQ(hookRuns, 0);
  EXPECT_EQ(desktop.exitCode, -1);
}

// A desktop that keeps the default end of the process: std::exit.
class PlainDesktop : public TestDesktop {
 public:
  [[noreturn]] void EndProcess(int code) override { Desktop::EndProcess(code); }
};

void AnnouncingHook() {
  std::fputs("hook ran\n", stderr);
}

// With the real handler: the signal is noted and wakes the pipe, and the
// next sleep runs the hook and ends the process through std::exit.
void SignalThenSleep(int signal) {
  PlainDesktop desktop;
  InstallShutdownSignals();
  SetShutdownHook(AnnouncingHook);
  raise(signal);
  // Noted, not acted on: the process is still here.
  if (PendingShutdownSignal() != signal) std::exit(2);
  pollfd wake{ShutdownWakeDescriptor(), POLLIN, 0};
  if (poll(&wake, 1, 0) != 1) std::exit(3);
  Sleep(500);
  std::exit(4);
}

TEST(ShutdownSignals, TheRealHandlerEndsTheProcessWith128PlusTheSignal) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.signal);
    EXPECT_EXIT(SignalThenSleep(c.signal), testing::ExitedWithCode(c.exitCode), "^hook ran\n$");
  }
}

}  // namespace
