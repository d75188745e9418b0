// trovik-trace replay over a trace that the panel recorded: a seeded run on
// the simulated cell in virtual time, recorded by the flight recorder, is
// re-enacted by the tool (a process of its own, as a support engineer runs
// it) against the replay library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/winapi.h"
#include "recorder/recorder.h"
#include "replay/replay_api.h"
#include "tests/recorder/trace_test_util.h"
#include "tests/replay/seeded_run.h"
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

struct ToolResult {
  int code = -1;
  std::string out;  // standard output and standard error
};

ToolResult Replay(const std::string& path) {
  ToolResult r;
  const std::string command = std::string("'") + TROVIK_TRACE_TOOL + "' replay '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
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
    const std::string why = RecordSeededRun(REPLAY_SCENARIO_DIR, scenario_->path, traces_->path);
    ASSERT_EQ(why, "");
  }
  static void TearDownTestSuite() {
    delete traces_;
    delete scenario_;
  }
  static std::string TraceFile() {
    const std::vector<std::string> files = traces_->Files();
    return files.size() == 1 ? files[0] : std::string();
  }
  static TempFolder* scenario_;
  static TempFolder* traces_;
};
TempFolder* ReplayTest::scenario_ = nullptr;
TempFolder* ReplayTest::traces_ = nullptr;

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
  // Named by its place among all the run's records (the start record is
  // 1), though the library keeps only the calls.
  char where[64];
  std::snprintf(where, sizeof where, "record %zu (offset %llu, ",
                static_cast<size_t>(calls[1] - all.events.data()) + 1,
                static_cast<unsigned long long>(calls[1]->offset));
  EXPECT_EQ(said.rfind(where, 0), 0u) << said;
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
