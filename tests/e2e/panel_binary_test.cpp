// The panel as a person sees it: the real binary and the real cell library
// on a private Xvfb, driven by clicks and keys, checked through the cell's
// shared-memory view. Also the installed panel, started from an empty
// directory.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellsim/cellsim_api.h"
#include "cellview/view_reader.h"
#include "tests/platform/x11_harness.h"
#include "tests/support/trace_replay_check.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kEiText[] = "Electronics Interface not responding.\nCheck cables and power light.";

// Client coordinates of the two buttons' centres.
constexpr int kLoadX = 8 + 76, kLoadY = 16 + 12;
constexpr int kCycleX = 328 + 76, kCycleY = 16 + 12;

fs::path MakeTempDir(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made != nullptr ? fs::path(made) : fs::path();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The pixels of a part of a window, to tell whether its labels changed.
std::vector<unsigned long> Pixels(Window window, int x, int y, int width, int height) {
  std::vector<unsigned long> pixels;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return pixels;
  XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
  if (image != nullptr) {
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        pixels.push_back(XGetPixel(image, column, row));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return pixels;
}

// Polls the region until pred holds for its pixels; the last pixels read,
// empty when the time ran out first.
std::vector<unsigned long> WaitForPixels(
    Window window, int x, int y, int width, int height,
    const std::function<bool(const std::vector<unsigned long>&)>& pred, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 20) {
    std::vector<unsigned long> pixels = Pixels(window, x, y, width, height);
    if (!pixels.empty() && pred(pixels)) return pixels;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// True when the pixels hold more than one colour: something is drawn there.
bool SomethingDrawn(const std::vector<unsigned long>& pixels) {
  return std::any_of(pixels.begin(), pixels.end(),
                     [&](unsigned long p) { return p != pixels.front(); });
}

bool WindowPng(Window window, const std::string& path) {
  std::string command =
      "xwd -silent -id " + std::to_string(window) + " | convert xwd:- '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// Answers every Ei prompt with Escape (Cancel) until none comes back within
// quietMs: the switch reader's prompts end one read each, the cycle's own
// prompt ends the cycle. The first prompt may take firstMs to come. The
// number of prompts answered; their texts in `texts`.
int CancelEiPrompts(std::vector<std::string>& texts, int firstMs, int quietMs = 1500) {
  int answered = 0;
  while (answered < 20) {
    Window box = FindWindowByTitle("Kelvo Error", answered == 0 ? firstMs : quietMs);
    if (box == 0) break;
    texts.push_back(BoxText(box));
    TypeKeys(box, "Escape");
    for (int i = 0; i < 100 && FindWindowByTitle("Kelvo Error", 0) == box; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    ++answered;
  }
  return answered;
}

int32_t PartsOnPalletsOrShipped(const CellSnapshot& s) {
  int32_t n = s.shippedCorrect + s.shippedMisplaced;
  for (const CellPallet& p : s.pallets) n += p.count;
  return n;
}

bool Conserved(const CellSnapshot& s) {
  return (s.conveyorPart != 0) + (s.gripperPart != 0) + s.bufferCount +
             PartsOnPalletsOrShipped(s) ==
         s.partsDelivered;
}

// Writes the visible scenario's configuration into dir, publishing its view
// under viewName and with logLine (if any) in its [log] section.
bool WriteVisibleScenario(const fs::path& dir, const std::string& viewName,
                          const std::string& logLine) {
  std::string config = ReadFile(std::string(E2E_SCENARIO_DIR) + "/visible/config_6an.klc");
  size_t at = config.find("name = /trovik-e2e-visible");
  if (at == std::string::npos) return false;
  config.replace(at, config.find('\n', at) - at, "name = " + viewName);
  if (!logLine.empty()) {
    at = config.find("[log]");
    if (at == std::string::npos) return false;
    config.insert(at + 5, "\n" + logLine);
  }
  std::ofstream out(dir / "config_6an.klc");
  out << config;
  return static_cast<bool>(out);
}

// Reads the view under name until pred holds for its copy s, for up to 5 s.
bool WaitForView(const std::string& name, CellSnapshot& s,
                 const std::function<bool(const CellSnapshot&)>& pred) {
  for (int i = 0; i < 250; ++i) {
    if (ViewReadOnce(name.c_str(), s) && pred(s)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The run recorded in traces, replayed: identical to what the real binary
// did in real time, on the real library.
void ExpectReplaysIdentically(const fs::path& traces) {
  ::ExpectReplaysIdentically(TROVIK_TRACE_TOOL, traces, traces.parent_path());
}

// The real-time trace calibrated, the fitted cell taken by the cell and
// checked against it: a trace of the real panel is one the calibration reads.
void ExpectCalibratesAndChecks(const fs::path& traces) {
  const fs::path fitted = traces.parent_path() / "fitted.klc";
  const ToolRun r =
      RunTool("", TROVIK_STUDY,
              {"calibrate", traces.string(), "-o", fitted.string(), "--check", "--seeds", "3"},
              traces.parent_path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("fitted from 1 run(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("observed against the twin: 3 runs"), std::string::npos) << r.out;
}

// Starts the panel in dir, recording into dir/trace, and presses the
// configuration button; the main window once the configuration's view
// shows it loaded (s), or 0 with why.
Window StartAndLoad(ChildProcess& panel, const fs::path& dir, const std::string& viewName,
                    CellSnapshot& s, std::string& why, const std::vector<std::string>& args = {}) {
  if (!panel.Start(TROVIK_BINARY, dir.string(), kRecorderVariables, RecordInto(dir / "trace"), "",
                   args)) {
    why = "the panel did not start";
    return 0;
  }
  const Window main = FindWindowByTitle("Trovik", 15000);
  if (main == 0) {
    why = "no main window";
    return 0;
  }
  ClickAt(main, kLoadX, kLoadY);
  if (!WaitForView(viewName, s, [](const CellSnapshot& v) { return v.configured != 0; })) {
    why = "the configuration did not load";
    return 0;
  }
  return main;
}

TEST(PanelBinary, SortsPartsUnderXvfbAndEndsAtTheEiPromptThenCloses) {
  fs::path dir = MakeTempDir("trovik_e2e_visible");
  ASSERT_FALSE(dir.empty());
  const std::string viewName = "/trovik-e2e-" + std::to_string(getpid());
  ASSERT_TRUE(WriteVisibleScenario(dir, viewName, ""));

  ChildProcess panel;
  CellSnapshot s{};
  std::string why;
  const Window main = StartAndLoad(panel, dir, viewName, s, why);
  ASSERT_NE(main, 0u) << why;
  EXPECT_FALSE(WindowWithTitleExists("Kelvo Error"));
  EXPECT_EQ(s.partsPlanned, 200);

  ClickAt(main, kCycleX, kCycleY);
  // Let the cell work a while, then keep a picture of the panel mid-cycle.
  for (int i = 0; i < 200 && ViewReadOnce(viewName.c_str(), s) && PartsOnPalletsOrShipped(s) < 3;
       ++i) {
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(WindowPng(main, E2E_SCREENSHOT));

  // The Ei goes down at 80 s simulated (4 s here): Escape at the prompts.
  std::vector<std::string> texts;
  int answered = CancelEiPrompts(texts, 15000);
  EXPECT_GE(answered, 1);
  for (const std::string& t : texts) EXPECT_EQ(t, kEiText);

  ASSERT_TRUE(ViewReadOnce(viewName.c_str(), s));
  EXPECT_EQ(s.eiResponding, 0);
  EXPECT_GE(PartsOnPalletsOrShipped(s), 3) << "parts sorted before the outage";
  EXPECT_EQ(s.shippedMisplaced, 0);
  for (const CellPallet& p : s.pallets) EXPECT_EQ(p.misplaced, 0);
  EXPECT_EQ(s.faultCount, 0) << s.faultText;
  EXPECT_TRUE(Conserved(s));

  // The cycle has ended: the window takes the close request again.
  EXPECT_FALSE(WindowWithTitleExists("Kelvo Error"));
  ASSERT_TRUE(SendCloseRequest(main));
  EXPECT_EQ(panel.WaitForExit(15s), 0);
  CellSnapshot gone{};
  EXPECT_FALSE(ViewReadOnce(viewName.c_str(), gone))
      << "the library removes its view when released";
  ExpectReplaysIdentically(dir / "trace");
  ExpectCalibratesAndChecks(dir / "trace");
  fs::remove_all(dir);
}

// Words on the command line that are not options (a file dropped on the
// program, a launcher's argument) change nothing: the window opens, loads
// its own configuration file and closes with 0.
TEST(PanelBinary, ArgumentsThatAreNotOptionsAreIgnored) {
  const std::vector<std::vector<std::string>> cases = {
      {"config_6an.klc"},
      {"/tmp/dropped file.klc", "tarefa3.klv"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    fs::path dir = MakeTempDir("trovik_e2e_args");
    ASSERT_FALSE(dir.empty());
    const std::string viewName = "/trovik-e2e-args-" + std::to_string(getpid());
    ASSERT_TRUE(WriteVisibleScenario(dir, viewName, ""));
    ChildProcess panel;
    CellSnapshot s{};
    std::string why;
    const Window main = StartAndLoad(panel, dir, viewName, s, why, args);
    ASSERT_NE(main, 0u) << why;
    EXPECT_EQ(s.partsPlanned, 200);
    EXPECT_FALSE(WindowWithTitleExists("Kelvo Error"));
    ASSERT_TRUE(SendCloseRequest(main));
    EXPECT_EQ(panel.WaitForExit(15s), 0);
    fs::remove_all(dir);
  }
}

// Whether a shared-memory object of that name exists.
bool ViewObjectExists(const std::string& name) {
  int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Ctrl+C, SIGTERM and SIGHUP end the panel promptly wherever it is, with the
// library released: its shutdown removes the view and completes the event
// log. The exit code is 128 + the signal.
struct SignalCase {
  const char* where;
  int signal;
  bool inCycle;     // the sort cycle runs (sleeping in its polls)
  bool atEiPrompt;  // the Ei prompt box is open
};

class PanelSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(PanelSignal, EndsCleanlyWith128PlusTheSignal) {
  const SignalCase c = GetParam();
  fs::path dir = MakeTempDir("trovik_e2e_signal");
  ASSERT_FALSE(dir.empty());
  const std::string viewName = "/trovik-e2e-signal-" + std::to_string(getpid());
  ASSERT_TRUE(WriteVisibleScenario(dir, viewName, "events = events.jsonl"));

  ChildProcess panel;
  CellSnapshot s{};
  std::string why;
  const Window main = StartAndLoad(panel, dir, viewName, s, why);
  ASSERT_NE(main, 0u) << why;
  if (c.inCycle) {
    ClickAt(main, kCycleX, kCycleY);
    ASSERT_TRUE(WaitForView(viewName, s, [](const CellSnapshot& v) { return v.running != 0; }))
        << "no macro started";
  }
  if (c.atEiPrompt) {
    // The Ei goes down at 80 s simulated (4 s here); the prompt stays open.
    ASSERT_NE(FindWindowByTitle("Kelvo Error", 15000), 0u) << "no Ei prompt";
  }

  ASSERT_EQ(kill(panel.Pid(), c.signal), 0);
  EXPECT_EQ(panel.WaitForExit(5s), 128 + c.signal);
  EXPECT_FALSE(ViewObjectExists(viewName)) << "the library was not released: its view is left";
  const std::string log = ReadFile(dir / "events.jsonl");
  if (ViewObjectExists(viewName)) shm_unlink(viewName.c_str());
  EXPECT_FALSE(log.empty()) << "the event log lost what was buffered";
  EXPECT_TRUE(!log.empty() && log.back() == '\n') << "the event log ends mid-record";
  // The release ended the log with its end line, after what was open (the
  // Ei outage at the prompt).
  const size_t lastLine = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
  EXPECT_NE(log.find("\"event\":\"end\"}", lastLine == std::string::npos ? 0 : lastLine),
            std::string::npos)
      << "the event log has no end line:\n"
      << log.substr(lastLine == std::string::npos ? 0 : lastLine);
  // The trace ends with the signal, where the panel was; its replay ends
  // there too.
  ExpectReplaysIdentically(dir / "trace");
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Where, PanelSignal,
                         testing::Values(SignalCase{"IdleAfterLoadHup", SIGHUP, false, false},
                                         SignalCase{"InTheSortCycleTerm", SIGTERM, true, false},
                                         SignalCase{"InTheSortCycleInt", SIGINT, true, false},
                                         SignalCase{"AtTheEiPromptInt", SIGINT, true, true}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.where);
                         });

TEST(PanelBinary, InstalledPanelRunsTheCellFromAnEmptyDirectory) {
  fs::path prefix = MakeTempDir("trovik_e2e_prefix");
  fs::path empty = MakeTempDir("trovik_e2e_cwd");
  ASSERT_FALSE(prefix.empty() || empty.empty());
  std::string install = std::string("'") + CMAKE_COMMAND + "' --install '" + TROVIK_BUILD_DIR +
                        "' --prefix '" + prefix.string() + "' >'" +
                        (prefix / "install.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  // The installed configuration publishes its view; under a name of this
  // test's own, so that no other cell or open live view is disturbed.
  const std::string viewName = "/trovik-e2e-installed-" + std::to_string(getpid());
  {
    const fs::path installedConfig = prefix / "share/trovik/config_6an.klc";
    std::string config = ReadFile(installedConfig);
    size_t at = config.find("name = /trovik-cellsim");
    ASSERT_NE(at, std::string::npos) << "the shipped configuration names its view";
    config.replace(at, config.find('\n', at) - at, "name = " + viewName);
    std::ofstream(installedConfig) << config;
  }
  for (const char* file : {"bin/trovik", "lib/trovik/VarnelDLL.dll", "share/trovik/config_6an.klc",
                           "share/trovik/tarefa3.klv", "share/applications/trovik.desktop",
                           "share/icons/hicolor/scalable/apps/trovik.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  const std::string entry = ReadFile(prefix / "share/applications/trovik.desktop");
  EXPECT_NE(entry.find("\nExec=" + (prefix / "bin/trovik").string() + "\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nIcon=trovik\n"), std::string::npos);

  ChildProcess panel;
  ASSERT_TRUE(panel.Start((prefix / "bin/trovik").string(), empty.string(), kRecorderVariables,
                          RecordInto(prefix / "trace")));
  Window main = FindWindowByTitle("Trovik", 15000);
  ASSERT_NE(main, 0u);
  EXPECT_FALSE(WindowWithTitleExists("Kelvo Error")) << "the installed library was bound";
  // The left column of labels: Ei, robot and script, once drawn.
  const std::vector<unsigned long> before =
      WaitForPixels(main, 16, 45, 300, 110, SomethingDrawn, 5000);
  ASSERT_FALSE(before.empty()) << "the labels were never drawn";
  ClickAt(main, kLoadX, kLoadY);
  Window box = FindWindowByTitle("Kelvo Error", 2000);
  EXPECT_EQ(box, 0u) << "configuration failed: " << (box != 0 ? BoxText(box) : "");
  if (box != 0) TypeKeys(box, "Return");
  const std::vector<unsigned long> after = WaitForPixels(
      main, 16, 45, 300, 110, [&](const std::vector<unsigned long>& p) { return p != before; },
      5000);
  EXPECT_FALSE(after.empty()) << "the labels did not change";
  // The configuration was loaded from the library's data directory, the
  // current directory being empty: its view is published.
  CellSnapshot s{};
  EXPECT_TRUE(WaitForView(viewName, s, [](const CellSnapshot& v) { return v.configured != 0; }))
      << "the installed configuration's view never appeared";
  EXPECT_TRUE(fs::is_empty(empty)) << "nothing written to the current directory";

  ASSERT_TRUE(SendCloseRequest(main));
  EXPECT_EQ(panel.WaitForExit(15s), 0);
  ExpectReplaysIdentically(prefix / "trace");
  fs::remove_all(prefix);
  fs::remove_all(empty);
}

// The replay library in place of the cell's: the panel copied into a folder
// of its own with the replay library beside it as VarnelDLL.dll (the panel
// looks for its library beside itself first), answering every call from the
// run recorded in `recorded`, and recording its own run into dir/trace.
class ReplayingPanel {
 public:
  explicit ReplayingPanel(const fs::path& recorded) : recorded_(recorded) {
    dir_ = MakeTempDir("trovik_e2e_replaying");
    if (dir_.empty()) return;
    std::error_code failed;
    fs::copy_file(TROVIK_BINARY, dir_ / "trovik", failed);
    if (!failed) fs::copy_file(TROVIK_REPLAY_LIBRARY, dir_ / "VarnelDLL.dll", failed);
    if (failed) dir_.clear();
  }
  ~ReplayingPanel() {
    process_.Kill();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  bool Start() {
    if (dir_.empty()) return false;
    std::vector<std::string> drop = kRecorderVariables;
    drop.insert(drop.end(), {"TROVIK_REPLAY_TRACE", "TROVIK_REPLAY_RUN"});
    std::vector<std::string> add = RecordInto(Traces());
    add.insert(add.end(), {"TROVIK_REPLAY_TRACE=" + recorded_.string(), "TROVIK_REPLAY_RUN=1"});
    return process_.Start((dir_ / "trovik").string(), dir_.string(), drop, add);
  }
  fs::path Dir() const { return dir_; }
  fs::path Traces() const { return dir_ / "trace"; }
  ChildProcess& Process() { return process_; }

 private:
  fs::path recorded_;
  fs::path dir_;
  ChildProcess process_;
};

// The records of the run recorded in traces as `trovik-trace export` writes
// them, a line per record (record n is the n-th, the start record the
// first; the lines of the run and its files are left out); empty with why
// when the tool fails.
std::vector<std::string> Exported(const fs::path& traces, const fs::path& scratch,
                                  std::string& why) {
  const ToolRun r = RunTool("", TROVIK_TRACE_TOOL, {"export", traces.string()}, scratch);
  std::vector<std::string> lines;
  if (r.status != 0) {
    why = "trovik-trace export " + traces.string() + ": " + r.err;
    return lines;
  }
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"t_us\":") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// What the panel did, from the export: the calls, boxes, captions,
// visibility, sleeps, presses and the end, without their times and folds.
// The start, the library record (the path each panel found its library at)
// and the file lines are left out.
std::vector<std::string> PanelActions(const std::vector<std::string>& exported) {
  static const std::regex kTimes(R"re("(t_us|abs_us|dur_us)":[0-9]+,|,"unfolded":\{[^}]*\})re");
  std::vector<std::string> actions;
  for (const std::string& line : exported) {
    const std::string bare = std::regex_replace(line, kTimes, "");
    for (const char* kind :
         {"call", "box_open", "box_close", "caption", "visible", "sleep", "press", "end"}) {
      if (bare.rfind(std::string("{\"kind\":\"") + kind + "\"", 0) == 0) actions.push_back(bare);
    }
  }
  return actions;
}

// The number of the first record after record `after` that holds what; 0
// when none does.
size_t RecordNumberOf(const std::vector<std::string>& records, const std::string& what,
                      size_t after = 0) {
  for (size_t i = after; i < records.size(); ++i) {
    if (records[i].find(what) != std::string::npos) return i + 1;
  }
  return 0;
}

// The window's labels, below the two buttons: their pixels, and a wait
// until pred holds for them (the pixels, or empty when it never did).
constexpr int kLabelsY = 45, kLabelsWidth = 560, kLabelsHeight = 160;
std::vector<unsigned long> LabelPixels(Window window) {
  return Pixels(window, 0, kLabelsY, kLabelsWidth, kLabelsHeight);
}
std::vector<unsigned long> WaitForLabels(
    Window window, const std::function<bool(const std::vector<unsigned long>&)>& pred) {
  return WaitForPixels(window, 0, kLabelsY, kLabelsWidth, kLabelsHeight, pred, 5000);
}

// A short run of the real panel on the simulated cell, recorded once for
// the replays of this suite: the configuration loaded, the sort cycle
// started and every Ei prompt answered with Cancel, then the window closed.
class PanelReplay : public testing::Test {
 protected:
  struct Recorded {
    fs::path dir;
    std::string failure;  // why the recording failed; empty when it did not
    std::vector<std::string> boxTexts;
    std::vector<unsigned long> labels;  // at the end of the cycle
    int exitCode = -1;
    std::vector<std::string> exported;  // its records
  };
  static Recorded& Run() {
    static Recorded r;
    return r;
  }

  static void SetUpTestSuite() {
    Recorded& r = Run();
    r.dir = MakeTempDir("trovik_e2e_recorded");
    const std::string viewName = "/trovik-e2e-recorded-" + std::to_string(getpid());
    if (r.dir.empty() || !WriteVisibleScenario(r.dir, viewName, "")) {
      r.failure = "no scenario folder";
      return;
    }
    ChildProcess panel;
    CellSnapshot s{};
    const Window main = StartAndLoad(panel, r.dir, viewName, s, r.failure);
    if (main == 0) return;
    if (WaitForLabels(main, SomethingDrawn).empty()) {
      r.failure = "the labels were never drawn";
      return;
    }
    ClickAt(main, kCycleX, kCycleY);
    if (CancelEiPrompts(r.boxTexts, 15000) == 0) {
      r.failure = "no Ei prompt";
      return;
    }
    r.labels = LabelPixels(main);
    SendCloseRequest(main);
    r.exitCode = panel.WaitForExit(15s);
    r.exported = Exported(r.dir / "trace", r.dir, r.failure);
  }
  static void TearDownTestSuite() {
    if (!Run().dir.empty()) fs::remove_all(Run().dir);
  }

  // Starts the replaying panel on the recorded run; its main window, or 0.
  static Window Start(ReplayingPanel& panel) {
    if (!panel.Start()) return 0;
    return FindWindowByTitle("Trovik", 15000);
  }
  // Presses Load configuration and waits until the labels show it.
  static bool Load(Window main) {
    const std::vector<unsigned long> before = WaitForLabels(main, SomethingDrawn);
    ClickAt(main, kLoadX, kLoadY);
    return !WaitForLabels(main, [&](const std::vector<unsigned long>& p) {
              return p != before;
            }).empty();
  }
};

// The operator does what was recorded: the same labels, the same boxes, the
// same end; the replay library answered every call (no status 9900, no box
// of its own), and the panel's new trace replays identically.
TEST_F(PanelReplay, TheRecordedRunReplaysInThePanelsWindow) {
  const Recorded& rec = Run();
  ASSERT_TRUE(rec.failure.empty()) << rec.failure;
  ASSERT_EQ(rec.exitCode, 0);

  ReplayingPanel panel(rec.dir / "trace");
  const Window main = Start(panel);
  ASSERT_NE(main, 0u) << "no main window";
  EXPECT_FALSE(WindowWithTitleExists("Kelvo Error")) << "the replay library was not bound";
  ASSERT_TRUE(Load(main)) << "the labels did not change after Load configuration";
  ClickAt(main, kCycleX, kCycleY);
  // The library answers at once; the panel sleeps in real time as it did.
  std::vector<std::string> texts;
  CancelEiPrompts(texts, 30000);
  EXPECT_EQ(texts, rec.boxTexts);
  EXPECT_EQ(LabelPixels(main), rec.labels) << "the labels differ from the recorded run's";
  ASSERT_TRUE(SendCloseRequest(main));
  EXPECT_EQ(panel.Process().WaitForExit(15s), rec.exitCode);

  std::string why;
  const std::vector<std::string> replayed = Exported(panel.Traces(), panel.Dir(), why);
  ASSERT_FALSE(replayed.empty()) << why;
  for (const std::string& line : replayed) {
    EXPECT_EQ(line.find("\"status\":9900"), std::string::npos) << line;
  }
  // The library record names the replay library where the panel found it.
  EXPECT_NE(RecordNumberOf(replayed, (panel.Dir() / "VarnelDLL.dll").string()), 0u);
  const std::vector<std::string> want = PanelActions(rec.exported);
  const std::vector<std::string> got = PanelActions(replayed);
  EXPECT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    ASSERT_EQ(got[i], want[i]) << "the " << i + 1 << "th action differs";
  }
  ExpectReplaysIdentically(panel.Traces());
}

// The entry point a call's exported line names; empty for another record.
std::string CallOf(const std::string& line) {
  static const std::regex kCall(R"re("kind":"call","call":"(\w+)")re");
  std::smatch m;
  return std::regex_search(line, m, kCall) ? m[1].str() : std::string();
}

// The operator does something else than recorded: the replay library fails
// the first call that differs with its status 9900 and the panel shows it
// in its error box, naming the record (the first recorded call after what
// the operator did as recorded, or the run's end when no call follows),
// what was called and what was recorded. A signal then ends the panel at
// the box, and its own run replays identically too.
struct DivergenceCase {
  const char* name;
  bool retryAtFirstPrompt;  // else Read switch is pressed before Load configuration
  const char* called;       // the call the box names, when it is known beforehand
};

class PanelReplayDiverges : public PanelReplay,
                            public testing::WithParamInterface<DivergenceCase> {};

TEST_P(PanelReplayDiverges, ThePanelShowsTheReplayLibrarysBox) {
  const DivergenceCase c = GetParam();
  const Recorded& rec = Run();
  ASSERT_TRUE(rec.failure.empty()) << rec.failure;

  ReplayingPanel panel(rec.dir / "trace");
  const Window main = Start(panel);
  ASSERT_NE(main, 0u) << "no main window";
  // The record number after which the operator's action differs.
  size_t asRecorded = RecordNumberOf(rec.exported, "\"kind\":\"library\"");
  if (c.retryAtFirstPrompt) {
    ASSERT_TRUE(Load(main));
    ClickAt(main, kCycleX, kCycleY);
    const Window prompt = FindWindowByTitle("Kelvo Error", 30000);
    ASSERT_NE(prompt, 0u) << "no Ei prompt";
    ASSERT_FALSE(rec.boxTexts.empty());
    EXPECT_EQ(BoxText(prompt), rec.boxTexts[0]);
    TypeKeys(prompt, "Return");  // Retry, where Cancel was recorded
    for (int i = 0; i < 100 && FindWindowByTitle("Kelvo Error", 0) == prompt; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    asRecorded = RecordNumberOf(rec.exported, "\"kind\":\"box_close\"");
  } else {
    ClickAt(main, kCycleX, kCycleY);
  }
  ASSERT_NE(asRecorded, 0u);
  const Window box = FindWindowByTitle("Kelvo Error", 15000);
  ASSERT_NE(box, 0u) << "no error box";
  const std::string text = BoxText(box);
  ASSERT_EQ(kill(panel.Process().Pid(), SIGTERM), 0);
  EXPECT_EQ(panel.Process().WaitForExit(5s), 128 + SIGTERM);

  // The call refused, as the panel's own trace recorded it, and the
  // library's full description, as the panel fetched it for the box.
  std::string why;
  const std::vector<std::string> replayed = Exported(panel.Traces(), panel.Dir(), why);
  ASSERT_FALSE(replayed.empty()) << why;
  const size_t refused = RecordNumberOf(replayed, "\"status\":9900");
  ASSERT_NE(refused, 0u) << "no call was refused";
  const std::string calledEntry = CallOf(replayed[refused - 1]);
  ASSERT_FALSE(calledEntry.empty()) << replayed[refused - 1];
  const std::string called =
      c.called != nullptr ? std::regex_replace(c.called, std::regex(R"re([()])re"), R"re(\$&)re")
                          : calledEntry + R"re(\([^)]*\))re";

  const size_t record = RecordNumberOf(rec.exported, "\"kind\":\"call\"", asRecorded);
  std::string where;
  if (record != 0) {
    where =
        "Not the recorded call at record " + std::to_string(record) +
        R"re(, export line [0-9]+ \(offset [0-9]+, [0-9]+\.[0-9]{3} s into the run\): called )re" +
        called + R"re(; recorded [A-Za-z]+ \{.*)re";
  } else {
    where =
        "Not the recorded call after record " +
        std::to_string(RecordNumberOf(rec.exported, "\"kind\":\"end\"")) +
        R"re(, export line [0-9]+ \([0-9]+\.[0-9]{3} s into the run\): the run has no more calls; called )re" +
        called;
  }
  const std::regex shape("[^\n]+\nKelvo Error Code: KLV_9900\nError Description: " + where);
  EXPECT_TRUE(std::regex_match(text, shape)) << text << "\ndoes not match\n" << where;
  if (record != 0) {
    // The box holds 255 characters; the description the library gave names
    // the recorded call in full.
    const std::string recordedEntry = CallOf(rec.exported[record - 1]);
    const std::string described = R"re(\"kind\":\"call\",\"call\":\")re" + recordedEntry;
    EXPECT_NE(RecordNumberOf(replayed, described), 0u) << "no description names " << recordedEntry;
  }
  ExpectReplaysIdentically(panel.Traces());
}

INSTANTIATE_TEST_SUITE_P(
    Operator, PanelReplayDiverges,
    testing::Values(DivergenceCase{"ReadSwitchPressedFirst", false, "klvSwitchModGet(0, 1, out)"},
                    DivergenceCase{"RetryWhereCancelWasRecorded", true, nullptr}),
    [](const testing::TestParamInfo<DivergenceCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RunUnderXvfb("the panel binary tests", [] { return RUN_ALL_TESTS(); });
}
