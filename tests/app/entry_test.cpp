/*
 * Tests TrovikMain, the program entry. On a normal run it builds the main form, runs the desktop
 * loop once, then releases the robot library exactly once and clears MainForm and RobotApi.Module.
 * Starts that end the process run in EXPECT_EXIT child processes. There, WatchExit replaces the
 * loop body and registers an atexit hook that prints each recorded box and the beep count. The
 * parent then matches this operator-visible output with a regex, along with the exit code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/main_form.h"
#if !defined(_WIN32)
#include "platform/dynload.h"
#endif
#include "platform/testing/library_seam.h"
#include "platform/testing/test_desktop.h"
#include "robotlib/robot_api.h"
#include "tests/support/fake_robot_library.h"

namespace {

class EntryTest : public testing::Test {
 protected:
  void SetUp() override { RobotApi = {}; }
  void TearDown() override { RobotApi = {}; }

  TestDesktop desktop;
};

TEST_F(EntryTest, NormalCloseReleasesTheLibraryOnceAndReturns0) {
  FakeRobotLibrary fake;
  int loops = 0;
  // onRun takes the place of the message loop, so counting its calls proves TrovikMain enters the
  // loop exactly once.
  desktop.onRun = [&](TForm& form) {
    ++loops;
    EXPECT_EQ(&form, MainForm);
    EXPECT_EQ(Application->MainForm(), MainForm);
    // Presses before the close change nothing about the release.
    MainForm->bnLoadConfiguration->Click();
    MainForm->bnLoadConfiguration->Click();
  };
  // The release counter is process-wide and earlier tests also release, so only the difference
  // from this reading is checked.
  const int released = InProcessLibraryReleaseCount();

  EXPECT_EQ(TrovikMain(), 0);

  EXPECT_EQ(loops, 1);
  EXPECT_EQ(InProcessLibraryReleaseCount(), released + 1);
  EXPECT_EQ(RobotApi.Module, nullptr);
  EXPECT_EQ(MainForm, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_TRUE(desktop.boxes.empty());
}

// Globals, because atexit handlers take no arguments. They are only set inside the child process
// that EXPECT_EXIT forks.
TestDesktop* exitDesktop = nullptr;
bool loopRan = false;
int releasedBefore = 0;

// Prints what the operator saw, for the parent to match.
void DescribeBoxesAtExit() {
  for (const BoxRecord& box : exitDesktop->boxes) {
    std::string text = box.text;
    // Each newline becomes '|' so that a box prints as one stderr line, which lets the parent's
    // regex anchor it with ^ and $.
    for (char& c : text) {
      if (c == '\n') c = '|';
    }
    std::fprintf(stderr, "box [%s] [%s] %#x\n", box.caption.c_str(), text.c_str(), box.style);
  }
  std::fprintf(stderr, "%zu boxes, %zu beeps, loop %s\n", exitDesktop->boxes.size(),
               exitDesktop->beeps.size(), loopRan ? "ran" : "never ran");
}

void WatchExit(TestDesktop& desktop) {
  exitDesktop = &desktop;
  loopRan = false;
  desktop.onRun = [](TForm&) { loopRan = true; };
  // The hook runs during std::exit, after everything shown on the desktop has been recorded.
  std::atexit(DescribeBoxesAtExit);
}

TEST_F(EntryTest, WithoutTheLibraryOneReportAndExitCode1) {
  // Nothing named like the library where a bare name is looked for.
#if defined(_WIN32)
  // The application's directory is searched first; System32 holds none.
  char exe[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, exe, sizeof exe);
  ASSERT_GT(length, 0u);
  const auto exeDir = std::filesystem::path(std::string(exe, length)).parent_path();
  ASSERT_FALSE(std::filesystem::exists(exeDir / kRobotLibraryFileName)) << exeDir;
#else
  for (const std::string& dir : LibrarySearchDirectories()) {
    ASSERT_FALSE(std::filesystem::exists(dir + "/" + kRobotLibraryFileName)) << dir;
  }
#endif
  // Adding 100 turns a returned 0 or 1 into 100 or 101. So exit code 1 can only come from the
  // program ending the process itself during binding. The one box is the KLV_1004 report.
  EXPECT_EXIT(
      {
        WatchExit(desktop);
        std::exit(TrovikMain() + 100);
      },
      testing::ExitedWithCode(1),
      "^box \\[Kelvo Error\\] \\[Error initializing DLL\\.\\|Kelvo Error Code: KLV_1004\\|"
      "Error Description: unavailable\\] 0x2010\n1 boxes, 0 beeps, loop never ran\n$");
}

TEST_F(EntryTest, DeclinedVersionExits1AfterTheRelease) {
  EXPECT_EXIT(
      {
        FakeRobotLibrary fake;
        fake.version = 0x00021800;
        desktop.answers = {IDNO};
        WatchExit(desktop);
        releasedBefore = InProcessLibraryReleaseCount();
        std::atexit([] {
          // atexit handlers run in reverse order of registration. This one was registered after
          // WatchExit's, so it prints first, and its "released 1" line precedes the box line in
          // the expected output.
          std::fprintf(stderr, "released %d, module %s\n",
                       InProcessLibraryReleaseCount() - releasedBefore,
                       RobotApi.Module == nullptr ? "cleared" : "set");
        });
        std::exit(TrovikMain() + 100);
      },
      testing::ExitedWithCode(1),
      "released 1, module cleared\nbox \\[Kelvo Varnel DLL Error\\] \\[Varnel DLL version "
      "mismatch.*DLL version: 00\\.02\\.18\\.00\\|\\|Continue loading\\?\\] 0x2014\n"
      "1 boxes, 1 beeps, loop never ran\n$");
}

// No +100 here: the escaped exception is caught, shown in a box captioned "Trovik", and TrovikMain
// returns 1, which becomes the exit code.
TEST_F(EntryTest, EscapedExceptionIsShownAndGivesExitCode1) {
  EXPECT_EXIT(
      {
        FakeRobotLibrary fake;
        WatchExit(desktop);
        desktop.onRun = [](TForm&) {
          loopRan = true;
          throw Exception("Display connection lost.");
        };
        std::exit(TrovikMain());
      },
      testing::ExitedWithCode(1),
      "^box \\[Trovik\\] \\[Display connection lost\\.\\] 0x10\n1 boxes, 0 beeps, loop ran\n$");
}

}  // namespace
