// trovik-trace replay over a trace that the panel recorded: a seeded run on
// the simulated cell in virtual time, recorded by the flight recorder, is
// re-enacted by the tool (a process of its own, as a support engineer runs
// it) against the replay library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/panel_end.h"
#include "headless/headless_run.h"
#include "platform/loader.h"
#include "platform/panel_names.h"
#include "platform/shutdown.h"
#include "platform/winapi.h"
#include "recorder/recorder.h"
#include "recorder/trace_encoding.h"
#include "replay/replay_api.h"
#include "robotlib/robot_api.h"
#include "tests/recorder/trace_test_util.h"
#include "tests/replay/seeded_run.h"
#include "tests/support/doc_examples.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/fake_robot_library.h"
#include "tests/support/main_form_access.h"
#include "tests/support/repeated_polls.h"
#include "tests/support/tool_run.h"
#include "trace/summary.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct ToolResult {
  int code = -1;
  std::string out;  // standard output, then standard error
};

// The trace tool with its arguments, as a shell runs it.
ToolResult Tool(const std::vector<std::string>& args) {
  TempFolder scratch;
  const ToolRun run = RunTool("", TROVIK_TRACE_TOOL, args, scratch.path);
  return {run.status, run.out + run.err};
}

// trovik-trace replay with the path and the options after it (words
// separated by spaces).
ToolResult Replay(const std::string& path, const std::string& options = "") {
  std::vector<std::string> args = {"replay", path};
  std::istringstream words(options);
  for (std::string w; words >> w;) args.push_back(w);
  return Tool(args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A divergence report names the record and its line in the export of the
// same files (the export's run, file and gap lines counted): that line is
// the record the report shows as recorded. The record's number.
size_t ExpectTheExportLineIsTheRecorded(const std::string& report,
                                        const std::vector<std::string>& files) {
  std::smatch named;
  const std::regex where(
      "divergence at record ([0-9]+), export line ([0-9]+) \\(offset [0-9]+, "
      "[0-9]+\\.[0-9]{3} s into the run\\)\n  recorded: ([^\n]*)\n");
  if (!std::regex_search(report, named, where)) {
    ADD_FAILURE() << "no record and export line named:\n" << report;
    return 0;
  }
  std::vector<std::string> args = {"export"};
  args.insert(args.end(), files.begin(), files.end());
  const ToolResult exported = Tool(args);
  EXPECT_EQ(exported.code, 0) << exported.out;
  const std::vector<std::string> lines = Lines(exported.out);
  const size_t line = std::stoul(named[2].str());
  EXPECT_TRUE(line >= 1 && line <= lines.size()) << line << " of " << lines.size();
  if (line >= 1 && line <= lines.size()) {
    EXPECT_EQ(lines[line - 1], named[3].str()) << report;
  }
  return std::stoul(named[1].str());
}

// Every record of the trace files, in order.
struct Collect : TraceSink {
  bool Event(const TraceEvent& e) override {
    events.push_back(e);
    return true;
  }
  std::vector<TraceEvent> events;
};

uint64_t SkipVarint(const std::string& bytes, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0; at < bytes.size(); shift += 7) {
    const auto b = static_cast<uint8_t>(bytes[at++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
  }
  return v;
}

class ReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scenario_ = new TempFolder;
    traces_ = new TempFolder;
    ring_ = new TempFolder;
    ASSERT_EQ(RecordSeededRun(REPLAY_SCENARIO_DIR, scenario_->path, traces_->path), "");
    // The same run in a ring of files of 4 KiB.
    ASSERT_EQ(RecordSeededRun(REPLAY_SCENARIO_DIR, scenario_->path, ring_->path, 32 * 1024), "");
  }
  static void TearDownTestSuite() {
    delete ring_;
    delete traces_;
    delete scenario_;
  }
  static std::string TraceFile() {
    const std::vector<std::string> files = traces_->Files();
    return files.size() == 1 ? files[0] : std::string();
  }
  static TempFolder* scenario_;
  static TempFolder* traces_;
  static TempFolder* ring_;
};
TempFolder* ReplayTest::scenario_ = nullptr;
TempFolder* ReplayTest::traces_ = nullptr;
TempFolder* ReplayTest::ring_ = nullptr;

TEST_F(ReplayTest, TheRecordedRunReplaysIdentically) {
  ASSERT_FALSE(TraceFile().empty());
  Collect all;
  std::string errors;
  ASSERT_EQ(TraceReadFiles({TraceFile()}, all, errors), 0) << errors;
  size_t calls = 0, boxes = 0;
  std::vector<std::string> presses;
  for (const TraceEvent& e : all.events) {
    calls += e.kind == kTraceCall;
    boxes += e.kind == kTraceBoxOpen;
    if (e.kind == kTracePress) presses.push_back(e.AsPress().control);
  }
  ASSERT_GT(calls, 100u);
  // The replay presses where the run's presses are recorded, and compares
  // its own.
  EXPECT_EQ(presses, (std::vector<std::string>{"bnLoadConfiguration", "bnReadSwitch"}));
  // The folder and the file itself both name the run.
  for (const std::string& path : {traces_->path, TraceFile()}) {
    const ToolResult r = Replay(path);
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string head =
        "identical: " + std::to_string(calls) + " calls, " + std::to_string(boxes) + " boxes, ";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" macros, "), std::string::npos) << r.out;
  }
}

TEST_F(ReplayTest, AChangedAnswerIsTheFirstDivergence) {
  // The operator's Cancel at the cycle's Ei prompt becomes Retry: the panel
  // goes on polling where the recorded run ended.
  std::string bytes = ReadToolFile(TraceFile());
  Collect all;
  std::string errors;
  ASSERT_EQ(TraceReadFiles({TraceFile()}, all, errors), 0) << errors;
  size_t close = all.events.size();
  for (size_t i = 0; i < all.events.size(); ++i) {
    if (all.events[i].kind == kTraceBoxClose) close = i;
  }
  ASSERT_LT(close, all.events.size());
  ASSERT_EQ(all.events[close].AsBoxClose().answer, IDCANCEL);
  size_t at = all.events[close].offset + 1;
  SkipVarint(bytes, at);  // length
  SkipVarint(bytes, at);  // dt
  SkipVarint(bytes, at);  // duration
  ASSERT_EQ(bytes[at], static_cast<char>(kTagInt));
  ASSERT_EQ(static_cast<uint8_t>(bytes[at + 1]), TraceZigzag(IDCANCEL));
  bytes[at + 1] = static_cast<char>(TraceZigzag(IDRETRY));
  TempFolder edited;
  const std::string file = edited.path + "/edited.trace";
  WriteFile(file, bytes);

  const ToolResult r = Replay(file);
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string where = "divergence at record " + std::to_string(close + 2) + ", export line ";
  EXPECT_EQ(r.out.rfind(where, 0), 0u) << r.out;
  EXPECT_EQ(ExpectTheExportLineIsTheRecorded(r.out, {file}), close + 2);
  // The replayed call was refused by the replay library, which is said in
  // words.
  EXPECT_NE(r.out.find("\"status\":9900"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  (status 9900: the replay library's answer to a call that is not the "
                       "recorded one)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  recorded: {"), std::string::npos) << r.out;
  // The recorded run released the library as its window closed.
  EXPECT_NE(r.out.find("\"kind\":\"release\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  replayed: {"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the records before it:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"answer\":4"), std::string::npos) << r.out;
  // The records' times count from the run's first record, as the export's.
  const TraceEvent& end = all.events[close + 1];
  ASSERT_EQ(end.kind, kTraceRelease);
  const std::string recordedTime =
      "  recorded: {\"t_us\":" + std::to_string(end.startUs - all.events[0].startUs) +
      ",\"abs_us\":" + std::to_string(end.startUs) + ",";
  EXPECT_NE(r.out.find(recordedTime), std::string::npos) << recordedTime << "\n" << r.out;
}

// export and import give back the files byte for byte: the one file of the
// run, and the several of a ring into a folder, which replays as identical.
TEST_F(ReplayTest, ExportAndImportGiveBackTheTraceFiles) {
  TempFolder work;
  const std::string one = work.path + "/one.jsonl";
  ASSERT_EQ(Tool({"export", TraceFile(), "-o", one}).code, 0);
  const std::string back = work.path + "/back.trace";
  const ToolResult imported = Tool({"import", "--jsonl", one, "-o", back});
  ASSERT_EQ(imported.code, 0) << imported.out;
  EXPECT_EQ(imported.out, "");
  EXPECT_TRUE(ReadToolFile(back) == ReadToolFile(TraceFile()));

  const std::vector<std::string> files = ring_->Files();
  ASSERT_GE(files.size(), 3u);
  const std::string ring = work.path + "/ring.jsonl";
  ASSERT_EQ(Tool({"export", ring_->path, "-o", ring}).code, 0);
  // A folder that is not there yet is made.
  const std::string folder = work.path + "/ring";
  ASSERT_EQ(Tool({"import", ring, "-o", folder}).code, 0);
  const std::vector<std::string> made = work.Files("ring");
  ASSERT_EQ(made.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(made[i].substr(made[i].rfind('/')), files[i].substr(files[i].rfind('/')));
    EXPECT_TRUE(ReadToolFile(made[i]) == ReadToolFile(files[i]));
  }
  const ToolResult r = Replay(folder);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("identical: ", 0), 0u) << r.out;
  // Several files do not go to standard output.
  const ToolResult refused = Tool({"import", ring, "-o", "-"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "trovik-trace: " + std::to_string(files.size()) + " files in " + ring +
                             ": standard output takes one; -o names a folder for several\n");
  // Nor into a file: one named as a trace file is, or one that is there.
  const std::string there = work.path + "/there";
  WriteFile(there, "kept");
  for (const std::string& file : {work.path + "/one.trace", there}) {
    SCOPED_TRACE(file);
    const ToolResult r = Tool({"import", ring, "-o", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "trovik-trace: " + std::to_string(files.size()) + " files in " + ring + ": " +
                         file + " is a file, which takes one; -o names a folder for several\n");
  }
  EXPECT_FALSE(std::filesystem::exists(work.path + "/one.trace"));
  EXPECT_EQ(ReadToolFile(there), "kept");
}

// One recorded answer changed in the JSON Lines (a switch read inside a
// folded poll run, the operator's answer to a box), imported and
// replayed: the first divergence is the record after it, where the panel's
// next step differs.
TEST_F(ReplayTest, AnAnswerEditedInTheExportIsTheFirstDivergence) {
  TempFolder work;
  const std::string jsonl = work.path + "/run.jsonl";
  ASSERT_EQ(Tool({"export", TraceFile(), "-o", jsonl}).code, 0);
  const std::vector<std::string> lines = Lines(ReadToolFile(jsonl));
  const auto has = [](const std::string& line, const char* what) {
    return line.find(what) != std::string::npos;
  };
  struct Case {
    const char* what;
    bool (*pick)(const std::string& line, const std::string& next);
    const char* from;
    const char* to;
    const char* replayed;  // in the replayed record
  } cases[] = {
      {"a switch read inside a poll run",
       [](const std::string& line, const std::string& next) {
         return line.find("\"call\":\"klvSwitchModGet\"") != std::string::npos &&
                line.find("{\"out\":0}") != std::string::npos &&
                line.find("\"unfolded\"") != std::string::npos &&
                next.find("\"kind\":\"sleep\"") != std::string::npos;
       },
       "{\"out\":0}", "{\"out\":1}", "\"call\":\"klvSwitchValueGet\""},
      {"Cancel at the Ei prompt made Retry",
       [](const std::string& line, const std::string&) {
         return line.find("\"kind\":\"box_close\",\"answer\":2") != std::string::npos;
       },
       "\"answer\":2", "\"answer\":4", "\"kind\":\"call\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> edited = lines;
    size_t record = 0;  // the edited line's record, 1 for the first
    size_t records = 0;
    for (size_t i = 0; i + 1 < edited.size() && record == 0; ++i) {
      records += has(edited[i], "\"t_us\":");
      if (!c.pick(edited[i], edited[i + 1])) continue;
      edited[i].replace(edited[i].find(c.from), std::strlen(c.from), c.to);
      record = records;
    }
    ASSERT_GT(record, 0u);
    std::string text;
    for (const std::string& l : edited) text += l + "\n";
    WriteFile(work.path + "/edited.jsonl", text);
    const std::string trace = work.path + "/edited.trace";
    ASSERT_EQ(Tool({"import", work.path + "/edited.jsonl", "-o", trace}).code, 0);
    const ToolResult r = Replay(trace);
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string where =
        "divergence at record " + std::to_string(record + 1) + ", export line ";
    EXPECT_EQ(r.out.rfind(where, 0), 0u) << r.out;
    EXPECT_EQ(ExpectTheExportLineIsTheRecorded(r.out, {trace}), record + 1);
    const size_t replayed = r.out.find("  replayed: {");
    ASSERT_NE(replayed, std::string::npos) << r.out;
    EXPECT_TRUE(has(r.out.substr(replayed, r.out.find('\n', replayed) - replayed), c.replayed))
        << r.out;
  }
}

TEST_F(ReplayTest, DamagedAndIncompleteTracesAreRefused) {
  const std::string bytes = ReadToolFile(TraceFile());
  ASSERT_GT(bytes.size(), 200u);
  Collect all;
  std::string errors;
  ASSERT_EQ(TraceReadFiles({TraceFile()}, all, errors), 0) << errors;
  ASSERT_EQ(all.events.back().kind, kTraceEnd);
  // The header's sequence (after the magic, version, header size, process
  // and wall clock): the file is then a later one of its run.
  std::string later = bytes;
  later[8 + 2 + 2 + 4 + 8] = 1;
  // The header's size (after the magic and the version).
  std::string wideHeader = bytes;
  wideHeader[10] = wideHeader[11] = '\xFF';
  // The end record moved into the middle of the run, before the last sleep.
  const uint64_t endAt = all.events.back().offset;
  uint64_t sleepAt = 0;
  for (const TraceEvent& e : all.events) {
    if (e.kind == kTraceSleep && !e.unfolded) sleepAt = e.offset;
  }
  ASSERT_GT(sleepAt, 0u);
  const std::string endInTheMiddle =
      bytes.substr(0, sleepAt) + bytes.substr(endAt) + bytes.substr(sleepAt, endAt - sleepAt);
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"cut inside a record", bytes.substr(0, bytes.size() - 3), "offset "},
      {"a foreign file", "not a trace at all, just some bytes", "edited.trace"},
      {"its start removed by the ring", later, "file(s) are missing"},
      {"without its end record", bytes.substr(0, all.events.back().offset), "no end record"},
      {"a header size of 65535", wideHeader,
       "edited.trace: offset 10: header size 65535, expected 36"},
      {"an end record in the middle of the run", endInTheMiddle,
       "edited.trace: offset " + std::to_string(sleepAt) +
           ": an end record before the run's last record"},
  };
  for (const Case& c : cases) {
    TempFolder edited;
    const std::string file = edited.path + "/edited.trace";
    WriteFile(file, c.bytes);
    const ToolResult r = Replay(file);
    EXPECT_EQ(r.code, 2) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(r.out.find("identical"), std::string::npos) << c.what << ": " << r.out;
  }
  // Paths that are no trace file.
  TempFolder empty;
  const std::pair<std::string, std::string> paths[] = {
      {"/dev/null", "/dev/null: not a trace file (a character device)"},
      {empty.path, empty.path + ": not a trace file (a folder with no trace files)"},
  };
  for (const auto& [path, message] : paths) {
    const ToolResult r = Replay(path);
    EXPECT_EQ(r.code, 2) << path << ": " << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << path << ": " << r.out;
  }
}

// The tool and its replay library installed under a folder whose path is
// longer than any fixed buffer of 260: the library's path, recorded and
// replayed, is compared whole.
TEST_F(ReplayTest, AToolInstalledUnderALongPathReplaysIdentically) {
  namespace fs = std::filesystem;
  TempFolder install;
  fs::path root = install.path;
  for (const char c : {'a', 'b', 'c'}) root /= std::string(100, c);
  const fs::path tool = fs::path(TROVIK_TRACE_TOOL);
  // The library where the tool looks for it, beside the cell's library.
  const fs::path library = fs::path(TROVIK_REPLAY_LIBRARY).lexically_relative(tool.parent_path());
  const fs::path longTool = root / "bin" / tool.filename();
  const fs::path longLibrary = (root / "bin" / library).lexically_normal();
  ASSERT_GT(longLibrary.string().size(), 300u);
  fs::create_directories(longTool.parent_path());
  fs::create_directories(longLibrary.parent_path());
  fs::copy_file(tool, longTool);
  fs::copy_file(TROVIK_REPLAY_LIBRARY, longLibrary);
  const ToolRun run = RunTool("", longTool.string(), {"replay", TraceFile()}, install.path);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("identical: ", 0), 0u) << run.out << run.err;
}

// The trace's bytes as another process's run: its header's process number.
std::string AsProcess(std::string bytes, uint32_t pid) {
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<char>(pid >> (8 * i));
  return bytes;
}

// The runs of a folder: one recorded before the recorder kept presses, the
// suite's run, one without its end, one whose start the ring removed, and
// then one that diverges.
TEST_F(ReplayTest, AllReplaysEveryCompleteRunAndRunPicksOne) {
  const std::string bytes = ReadToolFile(TraceFile());
  Collect all;
  std::string errors;
  ASSERT_EQ(TraceReadFiles({TraceFile()}, all, errors), 0) << errors;
  size_t calls = 0;
  for (const TraceEvent& e : all.events) calls += e.kind == kTraceCall;
  std::string later = AsProcess(bytes, 1003);
  later[8 + 2 + 2 + 4 + 8] = 1;  // the header's sequence: a later file of its run

  TempFolder folder;
  std::filesystem::copy_file(REPLAY_DATA_DIR "/linux-seeded.trace", folder.path + "/a.trace");
  WriteFile(folder.path + "/b.trace", AsProcess(bytes, 1001));
  WriteFile(folder.path + "/c.trace", AsProcess(bytes, 1002).substr(0, all.events.back().offset));
  WriteFile(folder.path + "/d.trace", later);

  const std::string ours = "identical: " + std::to_string(calls) + " calls, ";
  ToolResult r = Replay(folder.path, "--all");
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<std::string> lines;
  for (size_t from = 0; from < r.out.size();) {
    const size_t end = r.out.find('\n', from);
    lines.push_back(r.out.substr(from, end - from));
    from = end == std::string::npos ? r.out.size() : end + 1;
  }
  // The frozen run, of format version 1, says what it could not compare.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_NE(lines[0].find("run 1 (process "), std::string::npos) << r.out;
  EXPECT_NE(lines[0].find("): identical: 1670 calls, "), std::string::npos) << r.out;
  EXPECT_EQ(lines[1].rfind("not compared: ", 0), 0u) << r.out;
  EXPECT_NE(lines[1].find("format version 1 "), std::string::npos) << r.out;
  EXPECT_EQ(lines[2].rfind("run 2 (process 1001): " + ours, 0), 0u) << r.out;
  EXPECT_EQ(lines[3].rfind("run 3 (process 1002): skipped: cut off ", 0), 0u) << r.out;
  EXPECT_NE(lines[3].find("no end record"), std::string::npos) << r.out;
  EXPECT_EQ(lines[4].rfind("run 4 (process 1003): skipped: ", 0), 0u) << r.out;
  EXPECT_NE(lines[4].find("missing"), std::string::npos) << r.out;

  struct Case {
    const char* options;
    int code;
    const char* head;
  } cases[] = {
      {"--run 2", 0, ours.c_str()},
      {"--run 1", 0, "identical: 1670 calls, "},
      {"--run 3", 2, "trovik-trace: cut off "},
      {"--run first", 0, "identical: 1670 calls, "},
      // Without --run, the latest complete run: the two after it are not.
      {"", 0, ours.c_str()},
      // The last run listed, complete or not.
      {"--run latest", 2, "trovik-trace: the run's first 1 file(s) are missing"},
      {"--run 9", 2,
       "trovik-trace: --run: expected a run number from 1 to 4, first or latest, got '9'\n"
       "Try 'trovik-trace --help'.\n"},
      {"--run 0", 2, "trovik-trace: --run: expected a run number from 1 to 4"},
      {"--run last", 2, "trovik-trace: --run: expected a run number from 1 to 4"},
      {"--run 1 --all", 2, ""},
  };
  for (const Case& c : cases) {
    r = Replay(folder.path, c.options);
    EXPECT_EQ(r.code, c.code) << c.options << ": " << r.out;
    EXPECT_EQ(r.out.rfind(c.head, 0), 0u) << c.options << ": " << r.out;
  }

  // The same runs as list shows them, numbered as --run takes them: the
  // process, the start, the length from the first record to the end of the
  // last, how it ended, and whether it is whole.
  const ToolResult listed = Tool({"list", folder.path});
  EXPECT_EQ(listed.code, 0) << listed.out;
  char length[32];
  std::snprintf(length, sizeof length, "%.3f s",
                static_cast<double>(all.events.back().endUs - all.events.front().startUs) / 1e6);
  const std::string ended = all.events.back().AsEnd().signal != 0
                                ? "signal " + std::to_string(all.events.back().AsEnd().signal)
                                : "exit " + std::to_string(all.events.back().AsEnd().exitCode);
  const std::string started = "  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} +";
  const std::vector<std::string> rows = Lines(listed.out);
  const std::string expected[] = {
      "run  process  started \\(UTC\\) +length +ended +whole",
      "  1 +[0-9]+" + started + "[0-9.:]+( s)?  (exit|signal) [0-9]+ +whole",
      "  2     1001" + started + length + "  " + ended + " +whole",
      "  3     1002" + started + "[0-9.]+ s  not ended +whole",
      "  4     1003" + started + "[0-9.]+ s  " + ended +
          " +cut off: the run's first 1 file\\(s\\) are missing \\(removed from the ring\\)",
  };
  ASSERT_EQ(rows.size(), std::size(expected)) << listed.out;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(std::regex_match(rows[i], std::regex(expected[i]))) << rows[i] << "\n"
                                                                    << expected[i];
  }

  // The summary, too, is of the latest complete run, or of the one asked
  // for, or of every run.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> processes;
  } summaries[] = {
      {{}, {"1001"}},
      {{"--run", "3"}, {"1002"}},
      {{"--run", "latest"}, {"1003"}},
      {{"--all"}, {"", "1001", "1002", "1003"}},
  };
  for (const auto& c : summaries) {
    std::vector<std::string> args = {"summary", folder.path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult summary = Tool(args);
    std::vector<std::string> heads;
    for (const std::string& line : Lines(summary.out)) {
      std::smatch process;
      if (std::regex_search(line, process,
                            std::regex("^Run of the panel \\(process ([0-9]+)\\)"))) {
        heads.push_back(process[1].str());
      }
    }
    if (c.processes.size() == 4 && heads.size() == 4) heads.front() = "";  // its own process
    EXPECT_EQ(heads, c.processes) << summary.out;
  }

  // A run that diverges makes the whole replay's exit code 1; the others
  // are still replayed.
  std::string edited = AsProcess(bytes, 1004);
  size_t close = all.events.size();
  for (size_t i = 0; i < all.events.size(); ++i) {
    if (all.events[i].kind == kTraceBoxClose) close = i;
  }
  ASSERT_LT(close, all.events.size());
  size_t at = all.events[close].offset + 1;
  SkipVarint(edited, at);  // length
  SkipVarint(edited, at);  // dt
  SkipVarint(edited, at);  // duration
  ASSERT_EQ(static_cast<uint8_t>(edited[at + 1]), TraceZigzag(IDCANCEL));
  edited[at + 1] = static_cast<char>(TraceZigzag(IDRETRY));
  WriteFile(folder.path + "/e.trace", edited);
  r = Replay(folder.path, "--all");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("run 2 (process 1001): " + ours), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("run 5 (process 1004): divergence at record "), std::string::npos) << r.out;
  // It is now the latest complete run, which a replay without --run takes.
  const ToolResult latest = Replay(folder.path);
  EXPECT_EQ(latest.code, 1) << latest.out;
  EXPECT_EQ(latest.out.rfind("divergence at record ", 0), 0u) << latest.out;
  // Its export line counts the lines of the runs before it, their files'
  // and their gaps' (the cut-off run's, the missing files').
  ExpectTheExportLineIsTheRecorded(r.out, {folder.path});

  // A damaged file: no run is replayed.
  WriteFile(folder.path + "/f.trace",
            bytes.substr(0, 36) + std::string("\x63\x00", 2) + bytes.substr(36));
  r = Replay(folder.path, "--all");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_EQ(r.out.find("identical"), std::string::npos) << r.out;
}

TEST_F(ReplayTest, TheLibraryAnswersAsRecordedAndNamesTheCallThatDiffers) {
  // The library alone, bound as the panel binds it: the version from the
  // library record, then the first recorded call (the configuration's
  // load) answered, then a call with another file name refused.
  SetEnvironment("TROVIK_REPLAY_TRACE", TraceFile().c_str());
  SetEnvironment("TROVIK_REPLAY_RUN", nullptr);
  HMODULE module = LoadLibraryA(TROVIK_REPLAY_LIBRARY);
  ASSERT_NE(module, nullptr);
  auto version = reinterpret_cast<klvVersionGet_fn*>(GetProcAddress(module, "klvVersionGet"));
  auto load = reinterpret_cast<klvConfigFileLoad_fn*>(GetProcAddress(module, "klvConfigFileLoad"));
  auto handle =
      reinterpret_cast<klvLptEiHandleGet_fn*>(GetProcAddress(module, "klvLptEiHandleGet"));
  auto size = reinterpret_cast<klvErrMsgSizeOf_fn*>(GetProcAddress(module, "klvErrMsgSizeOf"));
  auto text = reinterpret_cast<klvErrMsgGet_fn*>(GetProcAddress(module, "klvErrMsgGet"));
  auto next = reinterpret_cast<replayNextCall_fn*>(GetProcAddress(module, kReplayNextCallName));
  ASSERT_TRUE(version && load && handle && size && text && next);

  Collect all;
  std::string errors;
  ASSERT_EQ(TraceReadFiles({TraceFile()}, all, errors), 0) << errors;
  int64_t recordedVersion = 0;
  std::vector<const TraceEvent*> calls;  // after the bind's version query
  const TraceEvent* query = nullptr;
  for (const TraceEvent& e : all.events) {
    if (e.kind == kTraceLibrary) recordedVersion = e.AsLibrary().version;
    if (e.kind != kTraceCall) continue;
    if (query == nullptr) {
      query = &e;
    } else {
      calls.push_back(&e);
    }
  }
  // The version query is recorded, the first call of the run.
  ASSERT_NE(query, nullptr);
  ASSERT_EQ(query->AsCall().entry, kIndex_klvVersionGet);
  ASSERT_GE(calls.size(), 2u);
  ASSERT_EQ(calls[0]->AsCall().entry, kIndex_klvConfigFileLoad);
  ASSERT_EQ(calls[1]->AsCall().entry, kIndex_klvLptEiHandleGet);

  int32_t v = 0;
  int32_t entry = -1;
  EXPECT_EQ(next(&entry), 0);
  EXPECT_EQ(entry, kIndex_klvVersionGet);
  EXPECT_EQ(version(&v), 0);
  EXPECT_EQ(v, recordedVersion);
  EXPECT_EQ(next(&entry), 0);
  EXPECT_EQ(entry, kIndex_klvConfigFileLoad);
  EXPECT_EQ(load(calls[0]->Text(TraceEvent::kCallParams).c_str()), calls[0]->AsCall().status);
  EXPECT_EQ(next(&entry), 0);
  EXPECT_EQ(entry, kIndex_klvLptEiHandleGet);

  // Another Ei number than recorded.
  const int32_t id = static_cast<int32_t>(calls[1]->Int(TraceEvent::kCallParams)) + 7;
  KlvHandle ei = 0;
  EXPECT_EQ(handle(id, &ei), kReplayDiverged);
  EXPECT_EQ(ei, 0) << "a refused call leaves its outs alone";
  int32_t length = 0;
  ASSERT_EQ(size(kReplayDiverged, &length), 0);
  std::vector<char> message(static_cast<size_t>(length));
  int32_t written = 0;
  ASSERT_EQ(text(kReplayDiverged, message.data(), length, &written), 0);
  const std::string said(message.data());
  EXPECT_EQ(written, static_cast<int32_t>(said.size()));
  // Named by its place among all the run's records (the start record is
  // 1), though the library keeps only the calls.
  // It says first what the status means.
  const std::string head = "Not the recorded call at record " +
                           std::to_string(calls[1] - all.events.data() + 1) + ", export line ";
  ASSERT_EQ(said.rfind(head, 0), 0u) << said;
  const size_t line = std::stoul(said.substr(head.size()));
  EXPECT_NE(said.find(" (offset " + std::to_string(calls[1]->offset) + ", "), std::string::npos)
      << said;
  // The line of the export that holds the record, as the description
  // shows it.
  const std::vector<std::string> exported = Lines(Tool({"export", TraceFile()}).out);
  ASSERT_TRUE(line >= 1 && line <= exported.size()) << said;
  EXPECT_EQ(said.substr(said.find("; recorded klvLptEiHandleGet ") + 29), exported[line - 1]);
  // What was called comes before what was recorded, so that a box that
  // shows only the first 255 characters still names both.
  EXPECT_NE(said.find(" s into the run): called klvLptEiHandleGet(" + std::to_string(id) +
                      ", out); recorded klvLptEiHandleGet {"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("\"call\":\"klvLptEiHandleGet\""), std::string::npos) << said;
  // A short buffer gets as much of it as fits.
  char small[8];
  ASSERT_EQ(text(kReplayDiverged, small, sizeof small, &written), 0);
  EXPECT_EQ(std::string(small), said.substr(0, sizeof small - 1));
  // Every call after it is refused too, the recorded next one included.
  EXPECT_EQ(handle(static_cast<int32_t>(calls[1]->Int(TraceEvent::kCallParams)), &ei),
            kReplayDiverged);
  EXPECT_EQ(next(&entry), 0);
  EXPECT_EQ(entry, -1);
  FreeLibrary(module);
}

TEST_F(ReplayTest, TheLibraryAnswersFromTheRunItIsHanded) {
  // As trovik-trace replay hands it the run that it has read: the library
  // reads no trace (the one TROVIK_REPLAY_TRACE names does not exist),
  // answers from the run, and refuses a run from another build or one
  // handed over once it has answered. In a process of its own, where the
  // library has not answered yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ReplayRun run;
  std::string error;
  ASSERT_TRUE(ReplayLoadRun({TraceFile()}, 1, run, error)) << error;
  int64_t recordedVersion = -1;
  const TraceEvent* first = nullptr;
  for (size_t i = 0; i < run.records.size() && first == nullptr; ++i) {
    const TraceEvent& e = run.Body(i);
    if (e.kind == kTraceLibrary) recordedVersion = e.AsLibrary().version;
    // The first call after the bind's version query.
    if (e.kind == kTraceCall && e.AsCall().entry != kIndex_klvVersionGet) first = &e;
  }
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->AsCall().entry, kIndex_klvConfigFileLoad);
  const auto size = static_cast<int32_t>(sizeof(ReplayRun));
  const std::string missing = traces_->path + "/none.trace";
  EXPECT_EXIT(
      {
        SetEnvironment("TROVIK_REPLAY_TRACE", missing.c_str());
        SetEnvironment("TROVIK_REPLAY_RUN", nullptr);
        HMODULE module = LoadLibraryA(TROVIK_REPLAY_LIBRARY);
        if (module == nullptr) std::_Exit(10);
        auto share =
            reinterpret_cast<replayShareRun_fn*>(GetProcAddress(module, kReplayShareRunName));
        auto version = reinterpret_cast<klvVersionGet_fn*>(GetProcAddress(module, "klvVersionGet"));
        auto load =
            reinterpret_cast<klvConfigFileLoad_fn*>(GetProcAddress(module, "klvConfigFileLoad"));
        if (share == nullptr || version == nullptr || load == nullptr) std::_Exit(11);
        if (share(&run, size + 8) != kReplayDiverged) std::_Exit(12);  // another build's
        if (share(&run, size) != 0) std::_Exit(13);
        int32_t v = 0;
        if (version(&v) != 0 || v != recordedVersion) std::_Exit(14);
        const std::string file = first->Text(TraceEvent::kCallParams);
        if (load(file.c_str()) != first->AsCall().status) std::_Exit(15);
        if (share(&run, size) != kReplayDiverged) std::_Exit(16);  // once it has answered
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// What the shutdown hook of the panel's entry does for the trace: the end
// record with 128 + the signal.
HeadlessRun* ending = nullptr;  // the run whose window the shutdown destroys
bool DestroyEndingWindow(void*) {
  if (ending == nullptr || !ending->HasForm()) return false;
  ending->Close();
  return true;
}
void EndTraceOnShutdown() {
  PanelEndOnSignal(ShutdownSignal(), &DestroyEndingWindow, nullptr);
}

// A run that ends in one of the panel's exits, recorded on the simulated
// cell in virtual time after the configuration's load: drive arms the cell
// or the desktop and presses the cycle's button. A signal is acted on as the
// panel acts on it (in a sleep or at an open box), the trace ended by the
// entry's shutdown hook.
struct ExitCase {
  const char* what;
  void (*drive)(E2eRun& run);
  int64_t exitCode;
  int64_t signal;
  int64_t failedStatus;    // a call that failed with it and the box after it; 0 for none
  bool boxClosedByTheEnd;  // the last box was open at the end: closed unanswered
};

void PressCatchingTheEnd(E2eRun& run) {
  try {
    run.PressReadSwitch();
  } catch (const ProcessEnded&) {
  }
}

const ExitCase kExitCases[] = {
    {"a failed call with its error box",
     [](E2eRun& run) {
       // The third macro's start fails: the cycle reports it and ends.
       ASSERT_EQ(run.Extras().inject("klvScriptMacroExecute", 2, 0), 0);
       run.PressReadSwitch();
     },
     0, 0, 2060, false},
    {"SIGTERM during the cycle",
     [](E2eRun& run) {
       run.Desktop().SignalAt(run.Desktop().nowMs + 20000, SIGTERM);
       PressCatchingTheEnd(run);
     },
     128 + SIGTERM, SIGTERM, 0, false},
    {"SIGINT at the cycle's Ei prompt",
     [](E2eRun& run) {
       run.endWhen = AllSorted;
       run.answerOverride = [](const BoxRecord& box) {
         if (IsEiPromptText(box.text)) NoteShutdownSignal(SIGINT);
         return 0;
       };
       PressCatchingTheEnd(run);
     },
     128 + SIGINT, SIGINT, 0, true},
};

TEST(ReplayExits, ARunEndingInEachOfThePanelsExitsReplaysIdentically) {
  TempFolder scenario;
  ASSERT_EQ(WriteShortScenario(REPLAY_SCENARIO_DIR, scenario.path), "");
  SetShutdownHook(&EndTraceOnShutdown);
  for (const ExitCase& c : kExitCases) {
    SCOPED_TRACE(c.what);
    TempFolder traces;
    {
      E2eRun run(scenario.path);
      ending = &run;
      ASSERT_TRUE(RecorderOpen(traces.path, 64 << 20));
      std::string why;
      ASSERT_TRUE(run.Open(&why)) << why;
      run.PressLoadConfiguration();
      ASSERT_EQ(MainFormAccess::LastStatus(run.Form()), 0);
      c.drive(run);
      run.Close();
      ending = nullptr;
      PanelEndClosed();  // nothing when the shutdown has ended the trace
    }
    // The run ended as the case says.
    Collect all;
    std::string errors;
    ASSERT_EQ(TraceReadFiles(traces.Files(), all, errors), 0) << errors;
    ASSERT_FALSE(all.events.empty());
    ASSERT_EQ(all.events.back().kind, kTraceEnd);
    EXPECT_EQ(all.events.back().AsEnd().exitCode, c.exitCode);
    EXPECT_EQ(all.events.back().AsEnd().signal, c.signal);
    if (c.failedStatus != 0) {
      size_t failed = all.events.size();
      for (size_t i = 0; i < all.events.size() && failed == all.events.size(); ++i) {
        const TraceEvent& e = all.events[i];
        if (e.kind == kTraceCall && e.AsCall().status == c.failedStatus) failed = i;
      }
      ASSERT_LT(failed, all.events.size()) << "no call failed with " << c.failedStatus;
      // Its description asked for, then the box.
      size_t box = failed + 1;
      while (box < all.events.size() && all.events[box].kind == kTraceCall) ++box;
      ASSERT_LT(box, all.events.size());
      EXPECT_EQ(all.events[box].kind, kTraceBoxOpen);
    }
    // The last box's record and what follows it: a box open at the end is
    // closed by the request, no answer of it, and no call follows it.
    size_t lastClose = all.events.size();
    for (size_t i = 0; i < all.events.size(); ++i) {
      if (all.events[i].kind == kTraceBoxClose) lastClose = i;
    }
    if (c.boxClosedByTheEnd) {
      ASSERT_LT(lastClose, all.events.size()) << "no box closed";
      EXPECT_EQ(all.events[lastClose].AsBoxClose().answer, kBoxClosedByEndRequest);
      for (size_t i = lastClose + 1; i < all.events.size(); ++i) {
        EXPECT_NE(all.events[i].kind, kTraceCall) << "a call after the box, record " << i;
      }
      SummarySink summary;
      ASSERT_EQ(TraceReadFiles(traces.Files(), summary, errors), 0) << errors;
      summary.Finish();
      EXPECT_NE(summary.out.find("  closed unanswered by the request to end the panel after "),
                std::string::npos)
          << summary.out;
    } else if (lastClose < all.events.size()) {
      EXPECT_NE(all.events[lastClose].AsBoxClose().answer, kBoxClosedByEndRequest);
    }
    const ToolResult r = Replay(traces.path);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("identical: ", 0), 0u) << r.out;
  }
  SetShutdownHook(nullptr);
}

// A loader that finds no library, as the system's does for a file that is
// not there.
class NoLibraryLoader : public Loader {
 public:
  HMODULE Load(const char*) override {
    NoteLoadFailure(ERROR_MOD_NOT_FOUND, "no such file in the library's search");
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  FARPROC Resolve(HMODULE, const char*) override { return nullptr; }
  BOOL Release(HMODULE) override { return 0; }
  DWORD ModuleFileName(HMODULE, char*, DWORD) override { return 0; }
};

// The loader in use, but for the path of the library it loads: under a
// folder whose path is longer than the version prompt shows.
class LongPathLoader : public Loader {
 public:
  explicit LongPathLoader(Loader& inner) : inner_(inner) {}
  HMODULE Load(const char* name) override { return inner_.Load(name); }
  FARPROC Resolve(HMODULE m, const char* name) override { return inner_.Resolve(m, name); }
  BOOL Release(HMODULE m) override { return inner_.Release(m); }
  DWORD ModuleFileName(HMODULE, char* buffer, DWORD size) override {
    const std::string path =
        "/opt/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/" + kRobotLibraryFileName;
    return CopyModuleFileName(path.data(), path.size(), buffer, size);
  }

 private:
  Loader& inner_;
};

// The panel ends before its window is made, in its own process here (it
// calls exit): the operator declines the version prompt of a library of
// another version, or the library does not load and its box is answered.
// The replay ends there too.
TEST(ReplayExits, ARunThatEndsBeforeTheWindowReplaysIdentically) {
  struct Case {
    const char* what;
    void (*setUp)();
    uint8_t kind;    // the record that says why the panel ended
    int64_t answer;  // the library record's answer, for a library record
    size_t path;     // the library record's path's length, 0 for any
  } cases[] = {
      {"a declined version",
       [] {
         static FakeRobotLibrary fake;
         fake.version = 0x00021600;
       },
       kTraceLibrary, IDNO, 0},
      // The prompt shows the first 259 characters of the path, the library
      // record holds all of it.
      {"a declined version, the library's path longer than the prompt shows",
       [] {
         static FakeRobotLibrary fake;
         fake.version = 0x00021600;
         static LongPathLoader longPath(CurrentLoader());
         SetLoader(&longPath);
       },
       kTraceLibrary, IDNO, 5 + 150 + 1 + 150 + 1 + sizeof kRobotLibraryFileName - 1},
      {"a library that does not load",
       [] {
         static NoLibraryLoader none;
         SetLoader(&none);
       },
       kTraceLoadFailure, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder traces;
    EXPECT_EXIT(
        {
          TestDesktop desktop;
          desktop.answers = {IDNO};
          c.setUp();
          RecorderOpen(traces.path, 1 << 20);
          TMainForm form(nullptr);
        },
        testing::ExitedWithCode(1), "");
    Collect all;
    std::string errors;
    ASSERT_EQ(TraceReadFiles(traces.Files(), all, errors), 0) << errors;
    const TraceEvent* why = nullptr;
    size_t boxes = 0;
    for (const TraceEvent& e : all.events) {
      if (e.kind == c.kind) why = &e;
      boxes += e.kind == kTraceBoxOpen;
    }
    ASSERT_NE(why, nullptr);
    if (c.kind == kTraceLibrary) {
      EXPECT_EQ(why->AsLibrary().answer, c.answer);
      if (c.path != 0) {
        EXPECT_EQ(why->AsLibrary().path.size(), c.path);
      }
    }
    EXPECT_EQ(boxes, 1u);
    ASSERT_FALSE(all.events.empty());
    ASSERT_EQ(all.events.back().kind, kTraceEnd);
    // The end record holds the exit code the process ended with.
    EXPECT_EQ(all.events.back().AsEnd().exitCode, 1);
    EXPECT_EQ(all.events.back().AsEnd().signal, 0);
    const ToolResult r = Replay(traces.path);
    EXPECT_EQ(r.code, 0) << r.out;
    // The bind's version query is the one call of a declined version.
    const std::string said = c.kind == kTraceLibrary ? "identical: 1 calls, 1 boxes, 0 macros, "
                                                     : "identical: 0 calls, 1 boxes, 0 macros, ";
    EXPECT_EQ(r.out.rfind(said, 0), 0u) << r.out;
  }
}

// The tool under a limit of its address space, so that a replay that grows
// with the repeats fails (with std::bad_alloc, exit 134) rather than
// swaps. AddressSanitizer reserves terabytes of address space: its build
// runs the tool without the limit.
ToolResult ReplayWithinMemory(const std::string& path) {
  TempFolder scratch;
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 262144;";  // 256 MiB
#endif
  const ToolRun run = RunTool(limit, TROVIK_TRACE_TOOL, {"replay", path}, scratch.path);
  return {run.status, run.out + run.err};
}

// A tiny file of repeat records that claim millions of polls is refused by
// the reader at once (exit 2, the record named); the same repeats over a
// time that can hold them are read and compared folded, in a few megabytes
// (here the panel makes no such poll, so the replay diverges at it).
TEST(ReplayBounded, RepeatRecordsCostWhatTheirFileDoesNotTheirRepeats) {
  struct Case {
    const char* what;
    int runs;
    int64_t runUs;
    int code;
    std::string said;
  } cases[] = {
      {"repeats in no time", 70, 0, 2,
       "bomb.trace: offset 119: a run of 1048576 records in 0 us: more than its time can hold"},
      {"repeats one too many for their time", 1, kFullRunUs - 1, 2,
       "a run of 1048576 records in 16382 us: more than its time can hold"},
      {"repeats that their time can hold", 40, kFullRunUs, 1,
       "divergence at record 2, export line 4 ("},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string file = folder.path + "/bomb.trace";
    const std::string bytes = RepeatedPollTrace(c.runs, c.runUs, LIB_EXPECTED_VERSION);
    EXPECT_LT(bytes.size(), 1000u) << c.what;
    WriteFile(file, bytes);
    const ToolResult r = ReplayWithinMemory(file);
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(r.out.find("bad_alloc"), std::string::npos) << c.what << ": " << r.out;
  }
}

// A file larger than the memory the replay may take is named, not thrown
// (std::bad_alloc, exit 134): a header and a gigabyte of nothing (a sparse
// file).
TEST(ReplayBounded, AFileLargerThanTheMemoryIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#else
  TempFolder folder;
  const std::string file = folder.path + "/large.trace";
  WriteFile(file, RepeatedPollTrace(0, 0, LIB_EXPECTED_VERSION).substr(0, kTraceHeaderSize));
  std::filesystem::resize_file(file, uintmax_t{1} << 30);
  const ToolResult r = ReplayWithinMemory(file);
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("large.trace: not read: 1073741824 bytes, more than the memory"),
            std::string::npos)
      << r.out;
#endif
}

// The library answers a folded run of polls from its run record, one
// repetition after another, and the run it keeps is one place for it.
TEST(ReplayBounded, TheLibraryAnswersRepeatsByCountingThemDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  const std::string file = folder.path + "/polls.trace";
  const int runs = 3;
  WriteFile(file, RepeatedPollTrace(runs, kFullRunUs, LIB_EXPECTED_VERSION));
  ReplayRun run;
  std::string error;
  ASSERT_TRUE(ReplayLoadRun({file}, 1, run, error)) << error;
  const uint32_t polls = 1 + runs * static_cast<uint32_t>(kTraceMaxRunRecords);
  EXPECT_EQ(run.count, polls + 3);
  EXPECT_EQ(run.records.size(), 4u + runs) << "start, library, poll, each run, end";
  // Walked one by one, the records are the run's, numbered in order.
  uint32_t walked = 0;
  uint32_t calls = 0;
  bool inOrder = true;
  for (ReplayCursor c; !run.End(c); run.Next(c)) {
    inOrder = inOrder && run.Number(c) == walked;
    calls += run.Body(c).kind == kTraceCall;
    ++walked;
  }
  EXPECT_EQ(walked, run.count);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(calls, polls);
  EXPECT_EXIT(
      {
        SetEnvironment("TROVIK_REPLAY_TRACE", file.c_str());
        SetEnvironment("TROVIK_REPLAY_RUN", nullptr);
        HMODULE module = LoadLibraryA(TROVIK_REPLAY_LIBRARY);
        if (module == nullptr) std::_Exit(10);
        auto poll =
            reinterpret_cast<klvLptEiResponding_fn*>(GetProcAddress(module, "klvLptEiResponding"));
        auto size =
            reinterpret_cast<klvErrMsgSizeOf_fn*>(GetProcAddress(module, "klvErrMsgSizeOf"));
        auto text = reinterpret_cast<klvErrMsgGet_fn*>(GetProcAddress(module, "klvErrMsgGet"));
        if (poll == nullptr || size == nullptr || text == nullptr) std::_Exit(11);
        for (uint32_t i = 0; i < polls; ++i) {
          int32_t responding = 0;
          if (poll(&responding) != 0 || responding != 1) std::_Exit(12);
        }
        // One more than recorded: the run has no more calls.
        int32_t responding = 0;
        if (poll(&responding) != kReplayDiverged) std::_Exit(13);
        int32_t length = 0;
        if (size(kReplayDiverged, &length) != 0 || length <= 0) std::_Exit(14);
        std::vector<char> said(static_cast<size_t>(length));
        if (text(kReplayDiverged, said.data(), length, nullptr) != 0) std::_Exit(15);
        // The export's run and file lines come before the records.
        const std::string expected = "Not the recorded call after record " +
                                     std::to_string(polls + 3) + ", export line " +
                                     std::to_string(polls + 3 + 2) + " (";
        if (std::string(said.data()).rfind(expected, 0) != 0) std::_Exit(16);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Whether the process waits in opening a pipe that has no writer (Linux
// names that wait in /proc).
bool WaitsForAWriter(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(in, where);
  return where == "wait_for_partner";
}

// A replay ended by SIGTERM, SIGINT or SIGHUP removes its folder and is
// still ended by the signal. The trace is a pipe in a folder, written each
// time the replay opens it before its folder is there (the run picked, the
// run read); the replay diverges (the panel makes no such poll) and opens
// it again to name the divergence's records, where it waits, its folder
// there, until the signal comes.
TEST(ReplayBounded, AReplayEndedByASignalLeavesNoFolder) {
  const std::string bytes = RepeatedPollTrace(0, 0, LIB_EXPECTED_VERSION);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    TempFolder traces;
    const std::string pipe = traces.path + "/run.trace";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    TempFolder temp;  // the replay's temporary folder
    const std::string tmpdir = "TMPDIR=" + temp.path;
    const std::string tool = TROVIK_TRACE_TOOL;
    char* const argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("replay"),
                          const_cast<char*>(traces.path.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>(tmpdir.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    const std::filesystem::path own =
        std::filesystem::path(temp.path) / ("trovik-replay-" + std::to_string(pid));
    bool seen = false;
    int status = 0;
    pid_t ended = 0;
    int written = 0;
    for (int i = 0; i < 240000 && !seen && ended == 0; ++i) {
      seen = std::filesystem::exists(own);
      // Waiting on the pipe while its folder is not there (the folder is
      // made before the pipe is opened for the divergence): the trace once
      // more, then on once the replay has its writer.
      if (!seen && WaitsForAWriter(pid) && !(seen = std::filesystem::exists(own))) {
        const int writer = open(pipe.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(writer);
        ++written;
        while (WaitsForAWriter(pid)) usleep(100);
      }
      if (!seen) ended = waitpid(pid, &status, WNOHANG);
      if (!seen && ended == 0) usleep(500);
    }
    EXPECT_GT(written, 0) << "the replay never read the pipe";
    EXPECT_TRUE(seen) << "the replay's folder " << own;
    if (ended == 0) {
      kill(pid, signal);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
    EXPECT_FALSE(std::filesystem::exists(own)) << signal;
    EXPECT_EQ(temp.Files(), std::vector<std::string>{}) << signal;
  }
}

// A replay killed outright leaves its folder; the next replay removes the
// folders of replays whose process is gone, and no other.
TEST_F(ReplayTest, TheFoldersOfKilledReplaysAreRemovedByTheNext) {
  TempFolder temp;
  // A process that is gone: a child that has ended and been waited for.
  const pid_t gone = fork();
  if (gone == 0) std::_Exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"trovik-replay-" + std::to_string(gone), true},
      {"trovik-replay-" + std::to_string(getpid()), false},  // this test: running
      {"trovik-replay-x" + std::to_string(gone), false},     // no replay's
  };
  for (const Case& c : cases) {
    const std::filesystem::path dir = std::filesystem::path(temp.path) / c.name;
    std::filesystem::create_directory(dir);
    WriteFile((dir / "trovik-1797000000-0001234-000000.trace").string(), "TRVKTRC\n");
  }
  const ToolRun run = RunTool("TMPDIR=" + ShellQuoted(temp.path), TROVIK_TRACE_TOOL,
                              {"replay", TraceFile()}, temp.path);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(temp.path) / c.name), !c.removed)
        << c.name;
  }
}

// The examples of docs/replay.md are what the tools print today, run in
// order in one folder as a shell runs them (trovik-trace on the PATH): the
// doc's folder /tmp/ring made as the doc describes it from the tests'
// frozen trace (a run still being recorded or killed outright, one whose
// first file the ring removed, two whole ones), the doc's run.trace that
// trace itself, its bomb.trace a file of repeat records. Only the replay's wall-clock time may
// differ.
TEST(ReplayDocs, TheDocumentedExamplesAreWhatTheToolsPrint) {
  const std::string doc = ReadToolFile(std::filesystem::path(DOCS_DIR) / "replay.md");
  const std::string frozen = REPLAY_DATA_DIR "/linux-seeded.trace";
  const std::string bytes = ReadToolFile(frozen);
  Collect all;
  std::string errors;
  ASSERT_EQ(TraceReadFiles({frozen}, all, errors), 0) << errors;
  TempFolder work;
  const std::string ring = work.path + "/ring";
  std::filesystem::create_directory(ring);
  std::string later = AsProcess(bytes, 1003);
  later[8 + 2 + 2 + 4 + 8] = 1;  // the header's sequence: a later file of its run
  std::filesystem::copy_file(frozen, ring + "/a.trace");
  WriteFile(ring + "/b.trace", AsProcess(bytes, 1001));
  WriteFile(ring + "/c.trace", AsProcess(bytes, 1002).substr(0, all.events.back().offset));
  WriteFile(ring + "/d.trace", later);
  std::filesystem::copy_file(frozen, work.path + "/run.trace");
  // The doc's bomb.trace: repeat records that claim millions of polls in
  // no time.
  WriteFile(work.path + "/bomb.trace", RepeatedPollTrace(70, 0, LIB_EXPECTED_VERSION));

  const std::string bin = std::filesystem::path(TROVIK_TRACE_TOOL).parent_path().string();
  const std::string shell =
      "cd " + ShellQuoted(work.path) + " && PATH=" + ShellQuoted(bin) + ":\"$PATH\"";
  const std::regex wallClock("(of recorded time in )[0-9]+\\.[0-9]{3} s");
  const auto Steady = [&](std::string text) {
    const std::string docRing = "/tmp/ring";
    for (size_t at = 0; (at = text.find(docRing, at)) != std::string::npos; at += ring.size()) {
      text.replace(at, docRing.size(), ring);
    }
    return std::regex_replace(text, wallClock, "$1(the wall clock's) s");
  };
  size_t checked = 0;
  for (const DocExample& example : DocExamples(doc)) {
    SCOPED_TRACE("docs/replay.md:" + std::to_string(example.line) + ": " + example.command);
    TempFolder scratch;
    const ToolRun r = RunTool(shell, "sh", {"-c", Steady(example.command) + " 2>&1"}, scratch.path);
    ASSERT_NE(r.status, -1) << r.err;
    std::string shown;
    for (const std::string& line : example.output) shown += line + "\n";
    EXPECT_EQ(Steady(shown), Steady(r.out)) << r.err;
    ++checked;
  }
  EXPECT_GT(checked, 0u) << "no example with its command in docs/replay.md";
}

}  // namespace

namespace {

// The runs that one wants to re-enact: a library that fails its version
// query, lacks an entry point, is of another version and the panel is
// stopped while it asks, or fills its out buffers to the last byte without a
// terminator. Each is recorded in a process of its own (the panel's code may
// end it), on the test desktop against the recording fake, and must replay
// identically; what makes it replayable must be in the trace.
struct TrueRunCase {
  const char* what;
  void (*setUp)(FakeRobotLibrary& fake, TestDesktop& desktop);
  int exitCode;                                   // of the recording process
  void (*check)(const std::vector<TraceEvent>&);  // the records that hold it
};

const TraceEvent* FindRecord(const std::vector<TraceEvent>& events, uint8_t kind,
                             int64_t entry = -1) {
  for (const TraceEvent& e : events) {
    if (e.kind == kind && (entry < 0 || e.Int(0) == entry)) return &e;
  }
  return nullptr;
}

size_t CountRecords(const std::vector<TraceEvent>& events, uint8_t kind) {
  size_t n = 0;
  for (const TraceEvent& e : events) n += e.kind == kind;
  return n;
}

// The bind's library record and, when released, the release after it.
void ExpectLibraryThenRelease(const std::vector<TraceEvent>& events, int64_t status, int64_t answer,
                              bool released = true) {
  const TraceEvent* library = FindRecord(events, kTraceLibrary);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->AsLibrary().status, status);
  EXPECT_EQ(library->AsLibrary().answer, answer);
  const TraceEvent* release = FindRecord(events, kTraceRelease);
  if (!released) {
    // A bind that lacks an entry point keeps the library until the
    // process ends.
    EXPECT_EQ(release, nullptr);
    return;
  }
  ASSERT_NE(release, nullptr);
  EXPECT_GT(release, library);
  EXPECT_EQ(release->AsRelease().result, 1);
}

// The boxes answered by the desktop's answerBox when it is set (which can
// note a signal while the box is open), else by the run's policy.
class CaseRun : public HeadlessRun {
 public:
  explicit CaseRun(TestDesktop& desktop) : HeadlessRun(desktop), desktop_(desktop) {}

 protected:
  int AnswerBox(const BoxRecord& box) override {
    return desktop_.answerBox ? desktop_.answerBox(box) : HeadlessRun::AnswerBox(box);
  }

 private:
  TestDesktop& desktop_;
};

// An out buffer of the text's length, filled without a terminator.
StatusCode FillUnterminated(const std::string& text, char* buffer, int32_t size, int32_t* written) {
  if (buffer == nullptr || size <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(size), text.size());
  std::memcpy(buffer, text.data(), n);
  if (written != nullptr) *written = static_cast<int32_t>(n);
  return 0;
}

const TrueRunCase kTrueRunCases[] = {
    {"the version query fails with 7",
     [](FakeRobotLibrary& fake, TestDesktop&) { fake.statuses["klvVersionGet"] = 7; }, 1,
     [](const std::vector<TraceEvent>& events) {
       const TraceEvent* query = FindRecord(events, kTraceCall, kIndex_klvVersionGet);
       ASSERT_NE(query, nullptr);
       EXPECT_EQ(query->AsCall().status, 7);
       ExpectLibraryThenRelease(events, 7, 0);
     }},
    {"klvVersionGet not exported",
     [](FakeRobotLibrary& fake, TestDesktop&) { fake.missing = {"klvVersionGet"}; }, 1,
     [](const std::vector<TraceEvent>& events) {
       const TraceEvent* missing = FindRecord(events, kTraceMissingEntry);
       ASSERT_NE(missing, nullptr);
       EXPECT_EQ(missing->AsMissingEntry().entry, kIndex_klvVersionGet);
       EXPECT_EQ(CountRecords(events, kTraceMissingEntry), 1u);
       ExpectLibraryThenRelease(events, LIB_ENTRY_MISSING, 0);
     }},
    {"an entry point not exported",
     [](FakeRobotLibrary& fake, TestDesktop&) { fake.missing = {"klvRobotHalt"}; }, 1,
     [](const std::vector<TraceEvent>& events) {
       const TraceEvent* missing = FindRecord(events, kTraceMissingEntry);
       ASSERT_NE(missing, nullptr);
       EXPECT_EQ(missing->AsMissingEntry().entry, kIndex_klvRobotHalt);
       EXPECT_EQ(CountRecords(events, kTraceMissingEntry), 1u);
       ExpectLibraryThenRelease(events, LIB_ENTRY_MISSING, 0, false);
     }},
    {"SIGTERM while the version prompt is open",
     [](FakeRobotLibrary& fake, TestDesktop& desktop) {
       fake.version = 0x00021600;
       desktop.answerBox = [](const BoxRecord&) {
         NoteShutdownSignal(SIGTERM);
         return IDYES;
       };
     },
     128 + SIGTERM,
     [](const std::vector<TraceEvent>& events) {
       ASSERT_NE(FindRecord(events, kTraceBeep), nullptr);
       ASSERT_NE(FindRecord(events, kTraceBoxOpen), nullptr);
       // The prompt is closed unanswered by the request to end the panel.
       const TraceEvent* close = FindRecord(events, kTraceBoxClose);
       ASSERT_NE(close, nullptr);
       EXPECT_EQ(close->AsBoxClose().answer, kBoxClosedByEndRequest);
       ExpectLibraryThenRelease(events, 0, -1);
       EXPECT_EQ(events.back().AsEnd().exitCode, 128 + SIGTERM);
       EXPECT_EQ(events.back().AsEnd().signal, SIGTERM);
     }},
    {"a robot name that fills its buffer without a terminator",
     [](FakeRobotLibrary& fake, TestDesktop&) {
       fake.robotName = "Bra\xE7o";
       fake.robotNameSize = 5;
       fake.robotNameTerminated = false;
     },
     0,
     [](const std::vector<TraceEvent>& events) {
       const TraceEvent* name = FindRecord(events, kTraceCall, kIndex_klvRobotNameGet);
       ASSERT_NE(name, nullptr);
       EXPECT_EQ(name->Text(TraceEvent::kCallParams + 1), "Bra\xE7o");
       EXPECT_EQ(name->Int(TraceEvent::kCallParams + 2), 5);
     }},
    {"an error text that fills its buffer without a terminator",
     [](FakeRobotLibrary& fake, TestDesktop&) {
       // A failed load: its description, of the size the library gives.
       fake.statuses["klvConfigFileLoad"] = 42;
       fake.describe = [](StatusCode) { return std::string("Arquivo n\xE3o encontrado"); };
       fake.errMsgSize = [](StatusCode) { return 22; };
       fake.on.klvErrMsgGet = [](StatusCode, char* buffer, int32_t size, int32_t* written) {
         return FillUnterminated("Arquivo n\xE3o encontrado", buffer, size, written);
       };
     },
     0,
     [](const std::vector<TraceEvent>& events) {
       const TraceEvent* message = FindRecord(events, kTraceCall, kIndex_klvErrMsgGet);
       ASSERT_NE(message, nullptr);
       EXPECT_EQ(message->Text(TraceEvent::kCallParams + 1), "Arquivo n\xE3o encontrado");
     }},
};

}  // namespace

TEST(ReplayTrue, TheRunsOneWantsToReEnactReplayIdentically) {
  for (const TrueRunCase& c : kTrueRunCases) {
    SCOPED_TRACE(c.what);
    TempFolder traces;
    EXPECT_EXIT(
        {
          TestDesktop desktop;
          FakeRobotLibrary fake;
          c.setUp(fake, desktop);
          SetShutdownHook(&EndTraceOnShutdown);
          if (!RecorderOpen(traces.path, 1 << 20)) std::_Exit(20);
          try {
            CaseRun run(desktop);
            ending = &run;
            std::string why;
            if (!run.Open(&why, false)) std::_Exit(21);
            run.PressLoadConfiguration();
            run.Close();
          } catch (const ProcessEnded& ended) {
            std::_Exit(ended.exitCode);
          }
          std::_Exit(PanelEndClosed());
        },
        testing::ExitedWithCode(c.exitCode), "");
    Collect all;
    std::string errors;
    ASSERT_EQ(TraceReadFiles(traces.Files(), all, errors), 0) << errors;
    ASSERT_FALSE(all.events.empty());
    ASSERT_EQ(all.events.back().kind, kTraceEnd);
    c.check(all.events);
    const ToolResult r = Replay(traces.path);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("identical: ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("not compared"), std::string::npos) << r.out;
  }
}

// The end is the panel's own, compared with the recorded one: an end or a
// release edited in the export (as if the recorded panel had ended
// otherwise) is named where it differs; a signal the panel acts on,
// delivered where the run ended, gives the recorded end.
TEST_F(ReplayTest, TheEndAndTheReleaseAreThePanelsOwnAndCompared) {
  TempFolder work;
  const std::string jsonl = work.path + "/run.jsonl";
  ASSERT_EQ(Tool({"export", TraceFile(), "-o", jsonl}).code, 0);
  const std::vector<std::string> lines = Lines(ReadToolFile(jsonl));
  struct Case {
    const char* what;
    const char* line;  // the record edited: the last one with this
    const char* from;
    const char* to;  // empty: the line removed
    const char* verdict;
    const char* replayed;  // in the replayed record
  } cases[] = {
      {"an end edited to SIGKILL", "\"kind\":\"end\"", "\"exit_code\":0,\"signal\":0",
       "\"exit_code\":137,\"signal\":9", "divergence at ", "\"exit_code\":0,\"signal\":0"},
      {"an end edited to exit code 2", "\"kind\":\"end\"", "\"exit_code\":0", "\"exit_code\":2",
       "divergence at ", "\"exit_code\":0,\"signal\":0"},
      {"a release that failed", "\"kind\":\"release\"", "\"result\":1,\"code\":0",
       "\"result\":0,\"code\":5", "divergence at ", "\"kind\":\"release\",\"result\":1"},
      {"no release", "\"kind\":\"release\"", "", "", "divergence at ", "\"kind\":\"release\""},
      {"SIGTERM in the message loop", "\"kind\":\"end\"", "\"exit_code\":0,\"signal\":0",
       "\"exit_code\":143,\"signal\":15", "identical: ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> edited = lines;
    size_t at = edited.size();
    for (size_t i = 0; i < edited.size(); ++i) {
      if (edited[i].find(c.line) != std::string::npos) at = i;
    }
    ASSERT_LT(at, edited.size());
    if (*c.from == '\0') {
      edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      const size_t from = edited[at].find(c.from);
      ASSERT_NE(from, std::string::npos) << edited[at];
      edited[at].replace(from, std::strlen(c.from), c.to);
    }
    std::string text;
    for (const std::string& line : edited) text += line + "\n";
    WriteFile(work.path + "/edited.jsonl", text);
    const std::string trace = work.path + "/edited.trace";
    const ToolResult imported = Tool({"import", work.path + "/edited.jsonl", "-o", trace});
    ASSERT_EQ(imported.code, 0) << imported.out;
    const ToolResult r = Replay(trace);
    EXPECT_EQ(r.out.rfind(c.verdict, 0), 0u) << r.out;
    if (c.replayed == nullptr) {
      EXPECT_EQ(r.code, 0) << r.out;
      continue;
    }
    EXPECT_EQ(r.code, 1) << r.out;
    // The recorded record is the edited one (or, for a removed release, the
    // end after it).
    const std::string recorded = "  recorded: {";
    const size_t shown = r.out.find(recorded);
    ASSERT_NE(shown, std::string::npos) << r.out;
    const std::string recordedLine = r.out.substr(shown, r.out.find('\n', shown) - shown);
    EXPECT_NE(recordedLine.find(*c.to != '\0' ? c.to : "\"kind\":\"end\""), std::string::npos)
        << r.out;
    const size_t replayed = r.out.find("  replayed: {");
    ASSERT_NE(replayed, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.replayed, replayed), std::string::npos) << r.out;
  }
}

// A trace of format version 2 has none of the records version 3 added: it
// replays with them left out, and the verdict says so.
TEST_F(ReplayTest, AVersion2TraceReplaysWithTheNewComparisonsLeftOut) {
  TempFolder work;
  const std::string jsonl = work.path + "/run.jsonl";
  ASSERT_EQ(Tool({"export", TraceFile(), "-o", jsonl}).code, 0);
  std::string text;
  size_t left = 0;
  for (std::string line : Lines(ReadToolFile(jsonl))) {
    const bool added = line.find("\"kind\":\"release\"") != std::string::npos ||
                       line.find("\"kind\":\"repaint\"") != std::string::npos ||
                       line.find("\"kind\":\"beep\"") != std::string::npos ||
                       line.find("\"kind\":\"missing_entry\"") != std::string::npos ||
                       line.find("\"call\":\"klvVersionGet\"") != std::string::npos;
    if (added) {
      ++left;
      continue;
    }
    const size_t version = line.find("\"version\":3,");
    if (line.find("\"kind\":\"file\"") != std::string::npos && version != std::string::npos) {
      line.replace(version, 12, "\"version\":2,");
    }
    text += line + "\n";
  }
  // The version query, the release and a repaint for each macro.
  ASSERT_GT(left, 2u);
  WriteFile(work.path + "/v2.jsonl", text);
  const std::string trace = work.path + "/v2.trace";
  const ToolResult imported = Tool({"import", work.path + "/v2.jsonl", "-o", trace});
  ASSERT_EQ(imported.code, 0) << imported.out;
  const ToolResult r = Replay(trace);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("identical: ", 0), 0u) << r.out;
  const std::vector<std::string> said = Lines(r.out);
  ASSERT_EQ(said.size(), 2u) << r.out;
  EXPECT_EQ(said[1].rfind("not compared: the version query, ", 0), 0u) << r.out;
  EXPECT_NE(said[1].find("format version 2 "), std::string::npos) << r.out;
  // The same trace as recorded (version 3) compares them all.
  const ToolResult own = Replay(TraceFile());
  EXPECT_EQ(own.code, 0) << own.out;
  EXPECT_EQ(Lines(own.out).size(), 1u) << own.out;
}
