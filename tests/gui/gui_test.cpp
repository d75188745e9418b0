// The panel binary itself on a private Xvfb: a start without the robot
// library, a start and close with the fixture library, and a smoke run of
// both buttons.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/x11_harness.h"
#include "tests/support/trace_replay_check.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The panel copied into a scratch directory, with or without the library
// next to it, so that neither the build tree's cell library nor anything
// else is found.
class Panel {
 public:
  explicit Panel(bool withLibrary) {
    char pattern[] = "/tmp/trovik_gui_XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::copy_file(TROVIK_BINARY, dir_ / "trovik");
    if (withLibrary) fs::copy_file(TROVIK_FIXTURE_LIBRARY, dir_ / "VarnelDLL.dll");
    log_ = dir_ / "calls.log";
  }
  ~Panel() {
    process_.Kill();
    fs::remove_all(dir_);
  }

  // Started recording its trace into a folder of its own.
  bool Start() {
    std::vector<std::string> drop = kRecorderVariables;
    drop.push_back("TROVIK_FIXTURE_LOG");
    std::vector<std::string> add = RecordInto(Traces());
    add.push_back("TROVIK_FIXTURE_LOG=" + log_.string());
    return process_.Start((dir_ / "trovik").string(), dir_.string(), drop, add);
  }
  fs::path Traces() const { return dir_ / "trace"; }
  // The run it recorded, replayed through the panel's code: identical.
  void ExpectReplaysIdentically() { ::ExpectReplaysIdentically(TROVIK_TRACE_TOOL, Traces(), dir_); }
  // Started with no DISPLAY in its environment; its stderr goes to a file.
  bool StartWithoutDisplay() {
    return process_.Start((dir_ / "trovik").string(), dir_.string(),
                          {"TROVIK_FIXTURE_LOG", "DISPLAY"},
                          {"TROVIK_FIXTURE_LOG=" + log_.string()}, Errors().string());
  }
  fs::path Errors() const { return dir_ / "stderr.txt"; }
  // The exit code, or -1 if it did not end in time.
  int WaitForExit(std::chrono::milliseconds timeout = 10s) { return process_.WaitForExit(timeout); }
  bool Running() { return process_.Running(); }

  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // Waits until a logged call starts with prefix.
  bool WaitForCall(const std::string& prefix, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& call : Calls()) {
        if (call.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  fs::path dir_;
  fs::path log_;
  ChildProcess process_;
};

// The call names only, without their arguments.
std::vector<std::string> Names(const std::vector<std::string>& calls) {
  std::vector<std::string> names;
  for (const std::string& call : calls) names.push_back(call.substr(0, call.find(' ')));
  return names;
}

int Count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST(PanelBinary, WithoutTheLibraryOneErrorBoxThenExitCode1) {
  Panel panel(false);
  ASSERT_TRUE(panel.Start());
  Window box = FindWindowByTitle("Kelvo Error", 15000);
  ASSERT_NE(box, 0u);
  EXPECT_EQ(BoxText(box),
            "Error initializing DLL.\nKelvo Error Code: KLV_1004\nError Description: unavailable");
  EXPECT_FALSE(WindowWithTitleExists("Trovik"));
  EXPECT_TRUE(panel.Running());  // the box waits for its answer
  TypeKeys(box, "Return");
  EXPECT_EQ(panel.WaitForExit(), 1);
  EXPECT_FALSE(WindowWithTitleExists("Trovik"));
  // The replay's load fails as the panel's did.
  panel.ExpectReplaysIdentically();
}

TEST(PanelBinary, WithoutADisplayTheStartFailsWithExitCode1) {
  // A launcher or service manager must see the failure, and why.
  Panel panel(true);
  ASSERT_TRUE(panel.StartWithoutDisplay());
  EXPECT_EQ(panel.WaitForExit(), 1);
  std::ifstream in(panel.Errors());
  std::stringstream errors;
  errors << in.rdbuf();
  EXPECT_EQ(errors.str(), "trovik: cannot open the display\n");
  EXPECT_TRUE(panel.Calls().empty());  // the library was never bound
}

TEST(PanelBinary, WithTheLibraryWindowAppearsAndCloseReleasesOnce) {
  Panel panel(true);
  ASSERT_TRUE(panel.Start());
  Window main = FindWindowByTitle("Trovik", 15000);
  ASSERT_NE(main, 0u);
  ScreenshotPng(TROVIK_SCREENSHOT);
  EXPECT_FALSE(WindowWithTitleExists("Kelvo Error"));
  ASSERT_TRUE(SendCloseRequest(main));
  EXPECT_EQ(panel.WaitForExit(), 0);
  std::vector<std::string> names = Names(panel.Calls());
  EXPECT_EQ(Count(names, "unload"), 1);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "klvVersionGet");
  EXPECT_EQ(names.back(), "unload");
  EXPECT_EQ(Count(names, "klvConfigFileLoad"), 0);  // nothing else called at start
  panel.ExpectReplaysIdentically();
}

TEST(PanelBinary, SmokeBothButtonsThenClose) {
  Panel panel(true);
  ASSERT_TRUE(panel.Start());
  Window main = FindWindowByTitle("Trovik", 15000);
  ASSERT_NE(main, 0u);

  ClickAt(main, 8 + 76, 16 + 12);  // bnLoadConfiguration
  ASSERT_TRUE(panel.WaitForCall("klvRobotRestart"));
  std::vector<std::string> calls = panel.Calls();
  auto first = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("klvConfigFileLoad", 0) == 0;
  });
  ASSERT_NE(first, calls.end());
  std::vector<std::string> configuration(first, calls.end());
  EXPECT_EQ(configuration, (std::vector<std::string>{
                               "klvConfigFileLoad config_6an.klc",
                               "klvLptEiHandleGet 1",
                               "klvLptEiPortInfoGet 81",
                               "klvRobotHandleGet 1",
                               "klvRobotNameSizeOf 82",
                               "klvRobotNameGet 82 14",
                               "klvRobotServoCountGet 82",
                               "klvRobotAuxOutputCountGet 82",
                               "klvRobotScriptFileAssign 82 tarefa3.klv",
                               "klvRobotRestart 82",
                           }));
  size_t configured = calls.size();

  ClickAt(main, 328 + 76, 16 + 12);  // bnReadSwitch
  // The fixture's Ei stops responding in the second completion poll: the
  // panel's Ei prompt, owned by its window, ends the cycle on Cancel.
  Window prompt = FindWindowByTitle("Kelvo Error", 15000);
  ASSERT_NE(prompt, 0u);
  EXPECT_EQ(BoxText(prompt),
            "Electronics Interface not responding.\nCheck cables and power light.");
  TypeKeys(prompt, "Escape");
  for (int i = 0; i < 100 && WindowWithTitleExists("Kelvo Error"); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(WindowWithTitleExists("Kelvo Error"));

  calls = panel.Calls();
  std::vector<std::string> cycle = Names({calls.begin() + configured, calls.end()});
  // One full iteration first: seven switch reads, each a noted mod value, a
  // poll (Ei query, mod read) and the value; then the macro and its poll.
  std::vector<std::string> iteration;
  for (int n = 1; n <= 7; ++n) {
    for (const char* name :
         {"klvSwitchModGet", "klvLptEiResponding", "klvSwitchModGet", "klvSwitchValueGet"}) {
      iteration.push_back(name);
    }
  }
  for (const char* name :
       {"klvScriptMacroExecute", "klvLptEiResponding", "klvScriptRunning", "klvSyntaxErr"}) {
    iteration.push_back(name);
  }
  ASSERT_GE(cycle.size(), 2 * iteration.size() - 2);
  EXPECT_EQ(std::vector<std::string>(cycle.begin(), cycle.begin() + iteration.size()), iteration);
  // The switch numbers go 1 to 7 on the given Ei handle.
  int reads = 0;
  for (size_t i = configured; i < calls.size() && reads < 7; ++i) {
    if (calls[i].rfind("klvSwitchValueGet", 0) == 0) {
      ++reads;
      EXPECT_EQ(calls[i], "klvSwitchValueGet 81 " + std::to_string(reads));
    }
  }
  // The second iteration stops at the Ei prompt: its last call is the query
  // that said the Ei was not responding.
  EXPECT_EQ(calls.back(), "klvLptEiResponding -> 0");
  EXPECT_EQ(Count(cycle, "klvScriptMacroExecute"), 2);

  ASSERT_TRUE(SendCloseRequest(main));
  EXPECT_EQ(panel.WaitForExit(), 0);
  std::vector<std::string> names = Names(panel.Calls());
  EXPECT_EQ(Count(names, "unload"), 1);
  EXPECT_EQ(names.back(), "unload");
  panel.ExpectReplaysIdentically();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RunUnderXvfb("the panel binary tests", [] { return RUN_ALL_TESTS(); });
}
