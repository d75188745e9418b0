// A panel killed outright (kill -KILL: no handler runs, nothing is written
// at the end) keeps its trace up to its last press: the headless entry with
// the recorder on runs in a child process, presses Load and then waits,
// idle, until it is killed. The trace is read as a run that was cut off,
// not as a damaged file. POSIX only: a Windows process cannot be forked,
// and TerminateProcess would show the same thing through the same writes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/main_form.h"
#include "platform/testing/test_desktop.h"
#include "recorder/recorder.h"
#include "robotlib/robot_api.h"
#include "tests/recorder/trace_test_util.h"
#include "tests/support/fake_robot_library.h"
#include "trace/summary.h"

namespace {

// In the child: the panel with the recorder on, one press of Load, a byte
// on ready, and then nothing until the kill.
[[noreturn]] void PanelThatIsKilledAfterLoad(const std::string& folder, int ready) {
  RobotApi = {};
  TestDesktop desktop;
  FakeRobotLibrary fake;
  if (!RecorderOpen(folder, 1 << 20)) _exit(3);
  desktop.onRun = [&](TForm&) {
    MainForm->bnLoadConfiguration->Click();
    const char byte = 'L';
    if (write(ready, &byte, 1) != 1) _exit(4);
    for (;;) pause();
  };
  TrovikMain();
  _exit(5);
}

TEST(RecorderKilled, ARunKilledAfterLoadKeepsEverythingUpToThePress) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    PanelThatIsKilledAfterLoad(folder.path, pipeEnds[1]);
  }
  close(pipeEnds[1]);
  pollfd ready{pipeEnds[0], POLLIN, 0};
  const bool pressed = poll(&ready, 1, 30000) == 1;
  char byte = 0;
  const bool said = pressed && read(pipeEnds[0], &byte, 1) == 1 && byte == 'L';
  close(pipeEnds[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(said) << "the child did not press Load (status " << status << ")";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  CollectSink got;
  std::string errors;
  EXPECT_EQ(TraceReadFiles(folder.Files(), got, errors), 0) << errors;
  bool start = false;
  bool library = false;
  bool configLoad = false;
  bool eiLabel = false;
  for (const TraceEvent& e : got.events) {
    EXPECT_NE(e.kind, kTraceEnd) << "a killed run has no end record";
    start = start || e.kind == kTraceStart;
    library = library || (e.kind == kTraceLibrary && e.AsLibrary().status == 0);
    configLoad =
        configLoad || (e.kind == kTraceCall && e.AsCall().entry == kIndex_klvConfigFileLoad);
    eiLabel = eiLabel || (e.kind == kTraceCaption && e.AsCaption().control == "lbEiInfo" &&
                          e.AsCaption().text == "Ei enabled. LPT1 - IRQ7");
  }
  EXPECT_TRUE(start);
  EXPECT_TRUE(library);
  EXPECT_TRUE(configLoad);
  EXPECT_TRUE(eiLabel) << "the press's last label";
  ASSERT_EQ(got.gaps.size(), 1u);
  EXPECT_NE(got.gaps[0].find("cut off (the panel was killed or is still running)"),
            std::string::npos)
      << got.gaps[0];

  SummarySink summary;
  TraceReadFiles(folder.Files(), summary, errors);
  summary.Finish();
  EXPECT_NE(summary.out.find("configuration config_6an.klc: loaded"), std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("cut off (the panel was killed or is still running)"),
            std::string::npos)
      << summary.out;
}

}  // namespace
