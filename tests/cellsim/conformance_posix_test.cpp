// What the built library does on Linux only: the shared-memory view that
// the live view reads (POSIX shared memory; the Windows build publishes
// none), and a configuration name that is a symbolic link loop (Windows
// programs cannot make one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cellsim/library_fixture.h"

using namespace cellsim_test;

TEST_F(Conformance, TheViewShowsEachCallsEffectWithTheClockAReaderNeeds) {
  std::string view = "/cellsim-test-motion-" + std::to_string(ProcessId());
  std::string path = WriteTemp("motion.klc",
                               "[ei]\n[robot]\nservo = a min 0 max 100 home 0 speed 100\n"
                               "[simulation]\ntime_scale = 2.5\n"
                               "[view]\npublish = on\nname = " +
                                   view + "\n");
  ASSERT_EQ(l.klvConfigFileLoad(path.c_str()), 0) << Describe(2014);
  ASSERT_EQ(l.klvRobotHandleGet(1, &robot), 0);
  ASSERT_EQ(l.klvRobotScriptAssign(robot, "macro m\n  move a 80\nend\n"), 0);
  int fd = shm_open(view.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  void* p = mmap(nullptr, sizeof(CellViewShared), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(p, MAP_FAILED);
  const CellSnapshot& shared = static_cast<const CellViewShared*>(p)->snapshot;
  EXPECT_EQ(shared.version, CELLSIM_SNAPSHOT_VERSION);
  EXPECT_EQ(shared.timeScale, 2.5);
  EXPECT_EQ(shared.timeRunning, 0) << "the driven clock";

  Advance(40);  // 100 ms simulated
  ASSERT_EQ(l.klvScriptMacroExecute(robot, "m", 1), 0);
  // No further call: the view already holds the move that call started.
  EXPECT_EQ(shared.running, 1);
  EXPECT_EQ(shared.servos[0].startPosition, 0);
  EXPECT_EQ(shared.servos[0].target, 80);
  EXPECT_EQ(shared.servos[0].moveStartMs, 100);
  EXPECT_EQ(shared.servos[0].moveEndMs, 900);

  ASSERT_EQ(l.useDriven(0), 0);
  EXPECT_EQ(shared.timeRunning, 1) << "switching the clock is published at once";
  ASSERT_EQ(l.klvScriptPause(robot), 0);
  EXPECT_EQ(shared.timeRunning, 0) << "paused";
  ASSERT_EQ(l.klvScriptUnPause(robot), 0);
  EXPECT_EQ(shared.timeRunning, 1);
  CellSnapshot s = Snap();
  EXPECT_EQ(s.timeRunning, 1);
  EXPECT_EQ(s.servos[0].moveEndMs - s.servos[0].moveStartMs, 800);
  ASSERT_EQ(l.useDriven(1), 0);
  EXPECT_EQ(Snap().timeRunning, 0);
  munmap(p, sizeof(CellViewShared));
  ASSERT_EQ(l.klvConfigClear(), 0);
  EXPECT_EQ(Snap().timeRunning, 0) << "no configuration";
  std::remove(path.c_str());
}

TEST_F(Conformance, TheEventLogAndTheViewRecordTheRun) {
  std::string log = testing::TempDir() + "cellsim_events_" + std::to_string(ProcessId()) + ".jsonl";
  std::string view = "/cellsim-test-" + std::to_string(ProcessId());
  std::string path = RunOneLoggedMacro(log, view);
  ASSERT_FALSE(HasFailure());

  int fd = shm_open(view.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  void* p = mmap(nullptr, sizeof(CellViewShared), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(p, MAP_FAILED);
  const CellViewShared* shared = static_cast<const CellViewShared*>(p);
  EXPECT_EQ(shared->magic, CELLSIM_VIEW_MAGIC);
  EXPECT_EQ(shared->sequence % 2, 0u);
  EXPECT_EQ(shared->snapshot.pallets[1].count, 1);
  EXPECT_EQ(shared->snapshot.pallets[1].kinds[0], 2);
  munmap(p, sizeof(CellViewShared));

  ASSERT_EQ(l.klvConfigClear(), 0);  // closes the log and removes the view
  std::ifstream in(log);
  std::string line, events;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    size_t at = line.find("\"event\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    events += line.substr(at + 9, line.find('"', at + 9) - at - 9) + " ";
  }
  // The script's assignment is logged, the switch word at the first scan
  // and whenever it changes; the clear ends the log.
  EXPECT_EQ(events,
            "load script switches arrive switches macro_start pick switches place macro_end end ");
  EXPECT_LT(shm_open(view.c_str(), O_RDONLY, 0), 0) << "the view is gone after a clear";
  std::remove(log.c_str());
  std::remove(path.c_str());
}

TEST_F(Conformance, AConfigurationThatExistsButCannotBeReadIsNotReplacedByTheShippedOne) {
  // The shipped name in the current directory, as a symbolic link loop.
  std::string dir = testing::TempDir() + "cellsim_unreadable_" + std::to_string(ProcessId());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(symlink("config_6an.klc", (dir + "/config_6an.klc").c_str()), 0);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  StatusCode status = l.klvConfigFileLoad("config_6an.klc");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(status, 2010);
  EXPECT_EQ(Describe(2010),
            "Cannot open the configuration file config_6an.klc: Too many levels of symbolic "
            "links.");
  EXPECT_EQ(Snap().configured, 0);
  std::remove((dir + "/config_6an.klc").c_str());
  rmdir(dir.c_str());
}

// An event log that can no longer be written (a file size limit here, as a
// full disk would): the log stops with one line on standard error, the run
// goes on, and the next call answers with a status of its own whose
// description names the file and the system's reason.
TEST_F(Conformance, AFailedEventLogWriteIsAnsweredByTheNextCall) {
  const std::string log =
      testing::TempDir() + "cellsim_unwritable_" + std::to_string(ProcessId()) + ".jsonl";
  const std::string view = "/cellsim-test-unwritable-" + std::to_string(ProcessId());
  const std::string path = RunOneLoggedMacro(log, view);
  ASSERT_FALSE(HasFailure());
  // A line in the block, written out by the clear into a file that may
  // grow no more.
  ASSERT_EQ(l.klvScriptMacroExecute(robot, "m", 1), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tiny = saved;
  tiny.rlim_cur = 16;
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // Standard error into a pipe: a capture into a file would meet the limit.
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  std::fflush(stderr);
  const int savedErr = dup(2);
  dup2(errPipe[1], 2);
  const StatusCode cleared = l.klvConfigClear();
  std::fflush(stderr);
  dup2(savedErr, 2);
  close(savedErr);
  close(errPipe[1]);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  std::string said;
  char chunk[512];
  for (ssize_t n; (n = read(errPipe[0], chunk, sizeof chunk)) > 0;) said.append(chunk, n);
  close(errPipe[0]);

  const std::string reason = std::strerror(EFBIG);
  EXPECT_EQ(cleared, 0) << "the call that wrote goes on";
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(log), std::string::npos) << said;
  EXPECT_NE(said.find(reason), std::string::npos) << said;
  EXPECT_EQ(l.klvConfigClear(), 2015);
  const std::string described = Describe(2015);
  EXPECT_NE(described.find("Cannot write the event log " + log + ": " + reason), std::string::npos)
      << described;
  EXPECT_EQ(l.klvConfigClear(), 0) << "answered once";
  std::remove(log.c_str());
  std::remove(path.c_str());
}

// A cell whose host is killed outright (kill -KILL: no handler runs, the
// library is never let go of) leaves its log with every line of the calls
// it answered: the time runs by itself, as under the panel, and the child
// loads, assigns a script, starts a macro and waits, idle, for the kill.
TEST_F(Conformance, AKilledHostLeavesTheLinesOfEveryCallItMade) {
  const std::string log = "killed_" + std::to_string(ProcessId()) + ".jsonl";
  const std::string logPath = testing::TempDir() + log;
  std::remove(logPath.c_str());
  const std::string path = WriteTemp("killed.klc",
                                     "[ei]\n[robot]\nservo = a min 0 max 100 home 0 speed 100\n"
                                     "[cell]\nparts = 2\narrival_ms = 600000\n[log]\nevents = " +
                                         log + "\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    const bool done = l.useDriven(0) == 0 && l.klvConfigFileLoad(path.c_str()) == 0 &&
                      l.klvRobotHandleGet(1, &robot) == 0 &&
                      l.klvRobotScriptAssign(robot, "macro m\n  move a 100\nend\n") == 0 &&
                      l.klvScriptMacroExecute(robot, "m", 1) == 0;
    const char byte = done ? 'R' : 'F';
    if (write(ready[1], &byte, 1) != 1) _exit(4);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  const bool said = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(said && byte == 'R') << "the child's calls failed (" << byte << ")";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  std::ifstream in(logPath, std::ios::binary);
  std::vector<std::string> lines;
  std::string text;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    text += line + "\n";
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0].rfind("{\"t\":0,\"event\":\"load\",\"parts\":", 0), 0u) << text;
  EXPECT_NE(lines[1].find(",\"event\":\"script\"}"), std::string::npos) << text;
  EXPECT_NE(lines[2].find(",\"event\":\"macro_start\",\"macro\":\"m\"}"), std::string::npos)
      << text;
  in.close();
  std::remove(logPath.c_str());
  std::remove(path.c_str());
}
