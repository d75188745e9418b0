// The FLTK desktop without a display: a start that fails as a start, and a
// real sleep that a signal from another thread cuts short. Each case runs
// in a child process, which ends the way the panel would.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/desktop.h"
#include "platform/fltk_desktop.h"
#include "platform/shutdown.h"
#include "platform/vcl.h"

namespace {

TEST(FltkWithoutADisplay, TheStartFailsWithTheMessageOnStderr) {
  // The entry's own shape: an Exception from Initialize is shown and the
  // start has failed.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        UseFltkDesktop();
        try {
          Application->Initialize();
        } catch (const Exception& exception) {
          Application->ShowException(exception);
          std::exit(1);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(1), "^fltk_headless_test: cannot open the display\n$");
}

TEST(FltkWithoutADisplay, BoxesGoToStderrConverted) {
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        UseFltkDesktop();
        std::exit(MessageBoxA(nullptr, "Configura\xE7\xE3o\nfalhou", "Kelvo Error", MB_OK));
      },
      testing::ExitedWithCode(0), "^Kelvo Error: Configura\xC3\xA7\xC3\xA3o\nfalhou\n$");
}

std::chrono::steady_clock::time_point sleepStarted;

// Says how long after the sleep began the hook ran.
void ReportingHook() {
  const auto waited = std::chrono::steady_clock::now() - sleepStarted;
  std::fprintf(stderr, "hook ran %s\n",
               waited < std::chrono::milliseconds(400) ? "promptly" : "late");
}

// A sort cycle that only sleeps, for 2 s at most, while another thread
// sends the signal to the process after 50 ms (any thread may take it).
void SleepUntilSignalled(int signal, DWORD sleepMs) {
  unsetenv("DISPLAY");
  UseFltkDesktop();
  InstallShutdownSignals();
  SetShutdownHook(ReportingHook);
  const pid_t self = getpid();
  std::thread([self, signal] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(self, signal);
  }).detach();
  sleepStarted = std::chrono::steady_clock::now();
  for (int i = 0; i < static_cast<int>(2000 / sleepMs); ++i) Sleep(sleepMs);
  std::fputs("slept to the end\n", stderr);
  std::exit(0);
}

TEST(FltkShutdown, ASignalFromAnotherThreadCutsARealSleepShort) {
  struct Case {
    int signal;
    int exitCode;
    DWORD sleepMs;
  } cases[] = {
      {SIGTERM, 143, 500},
      {SIGINT, 130, 500},
      {SIGHUP, 129, 500},
      {SIGTERM, 143, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " in sleeps of " + std::to_string(c.sleepMs));
    EXPECT_EXIT(SleepUntilSignalled(c.signal, c.sleepMs), testing::ExitedWithCode(c.exitCode),
                "^hook ran promptly\n$");
  }
}

}  // namespace
