// trovik-trace replay over a trace that the panel recorded: a seeded run on
// the simulated cell in virtual time, recorded by the flight recorder, is
// re-enacted by the tool (a process of its own, as a support engineer runs
// it) against the replay library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/winapi.h"
#include "recorder/recorder.h"
#include "replay/replay_api.h"
#include "tests/recorder/trace_test_util.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/main_form_access.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

// Records a short seeded run (12 parts, ended at the Ei prompt with Cancel)
// into traces, a ring of at most maxBytes.
void RecordSeededRun(const std::string& scenario, const std::string& traces,
                     uint64_t maxBytes = 64 << 20) {
  std::string config = ReadFile(std::string(REPLAY_SCENARIO_DIR) + "/config_6an.klc");
  const std::string count = "count = 300";
  const size_t c = config.find(count);
  ASSERT_NE(c, std::string::npos);
  config.replace(c, count.size(), "count = 12");
  WriteFile(scenario + "/config_6an.klc", config);
  E2eRun run(scenario);
  ASSERT_TRUE(RecorderOpen(traces, maxBytes));
  std::string why;
  ASSERT_TRUE(run.Open(&why)) << why;
  run.PressLoadConfiguration();
  ASSERT_EQ(MainFormAccess::LastStatus(run.Form()), 0);
  run.endWhen = AllSorted;
  run.PressReadSwitch();
  ASSERT_FALSE(run.gaveUp);
  run.Close();
  RecorderEnd(0, 0);
}

struct ToolResult {
  int code = -1;
  std::string out;  // standard output and standard error
};

// The trace tool with its arguments, each quoted.
ToolResult Tool(const std::vector<std::string>& args) {
  ToolResult r;
  std::string command = std::string("'") + TROVIK_TRACE_TOOL + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

ToolResult Replay(const std::string& path) {
  return Tool({"replay", path});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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
    RecordSeededRun(scenario_->path, traces_->path);
    // The same run in a ring of files of 4 KiB.
    RecordSeededRun(scenario_->path, ring_->path, 32 * 1024);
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
  for (const TraceEvent& e : all.events) {
    calls += e.kind == kTraceCall;
    boxes += e.kind == kTraceBoxOpen;
  }
  ASSERT_GT(calls, 100u);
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
  std::string bytes = ReadFile(TraceFile());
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
  const std::string where = "divergence at record " + std::to_string(close + 2) + " (offset ";
  EXPECT_EQ(r.out.rfind(where, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  recorded: {"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"kind\":\"end\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  replayed: {"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the records before it:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"answer\":4"), std::string::npos) << r.out;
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
  EXPECT_TRUE(ReadFile(back) == ReadFile(TraceFile()));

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
    EXPECT_TRUE(ReadFile(made[i]) == ReadFile(files[i]));
  }
  const ToolResult r = Replay(folder);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("identical: ", 0), 0u) << r.out;
  // Several files do not go to standard output.
  const ToolResult refused = Tool({"import", ring, "-o", "-"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "trovik-trace: " + std::to_string(files.size()) + " files in " + ring +
                             ": standard output takes one; -o names a folder for several\n");
}

// One recorded answer changed in the JSON Lines (a switch read inside a
// folded poll run, the operator's answer to a box), imported and
// replayed: the first divergence is the record after it, where the panel's
// next step differs.
TEST_F(ReplayTest, AnAnswerEditedInTheExportIsTheFirstDivergence) {
  TempFolder work;
  const std::string jsonl = work.path + "/run.jsonl";
  ASSERT_EQ(Tool({"export", TraceFile(), "-o", jsonl}).code, 0);
  const std::vector<std::string> lines = Lines(ReadFile(jsonl));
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
    const std::string where = "divergence at record " + std::to_string(record + 1) + " (";
    EXPECT_EQ(r.out.rfind(where, 0), 0u) << r.out;
    const size_t replayed = r.out.find("  replayed: {");
    ASSERT_NE(replayed, std::string::npos) << r.out;
    EXPECT_TRUE(has(r.out.substr(replayed, r.out.find('\n', replayed) - replayed), c.replayed))
        << r.out;
  }
}

TEST_F(ReplayTest, DamagedAndIncompleteTracesAreRefused) {
  const std::string bytes = ReadFile(TraceFile());
  ASSERT_GT(bytes.size(), 200u);
  Collect all;
  std::string errors;
  ASSERT_EQ(TraceReadFiles({TraceFile()}, all, errors), 0) << errors;
  ASSERT_EQ(all.events.back().kind, kTraceEnd);
  // The header's sequence (after the magic, version, header size, process
  // and wall clock): the file is then a later one of its run.
  std::string later = bytes;
  later[8 + 2 + 2 + 4 + 8] = 1;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"cut inside a record", bytes.substr(0, bytes.size() - 3), "offset "},
      {"a foreign file", "not a trace at all, just some bytes", "edited.trace"},
      {"its start removed by the ring", later, "file(s) are missing"},
      {"without its end record", bytes.substr(0, all.events.back().offset), "no end record"},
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
  std::vector<const TraceEvent*> calls;
  for (const TraceEvent& e : all.events) {
    if (e.kind == kTraceLibrary) recordedVersion = e.AsLibrary().version;
    if (e.kind == kTraceCall) calls.push_back(&e);
  }
  ASSERT_GE(calls.size(), 2u);
  ASSERT_EQ(calls[0]->AsCall().entry, kIndex_klvConfigFileLoad);
  ASSERT_EQ(calls[1]->AsCall().entry, kIndex_klvLptEiHandleGet);

  int32_t v = 0;
  EXPECT_EQ(version(&v), 0);
  EXPECT_EQ(v, recordedVersion);
  int32_t entry = -1;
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
  char where[64];
  std::snprintf(where, sizeof where, "(offset %llu, ",
                static_cast<unsigned long long>(calls[1]->offset));
  EXPECT_EQ(said.rfind("record ", 0), 0u) << said;
  EXPECT_NE(said.find(where), std::string::npos) << said;
  EXPECT_NE(said.find(" s into the run): recorded {"), std::string::npos) << said;
  EXPECT_NE(said.find("\"call\":\"klvLptEiHandleGet\""), std::string::npos) << said;
  EXPECT_NE(said.find("; called klvLptEiHandleGet(" + std::to_string(id) + ", out)"),
            std::string::npos)
      << said;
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

}  // namespace
