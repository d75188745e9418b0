// The trace writer's files read back by the trace reader, the same on every
// system: patterns folded and unfolded, runs keyed apart, the ring's bound
// and its gaps, the size from the environment, and a scripted run whose file
// is byte for byte the one the Windows build wrote (data/scripted-v3.trace;
// data/scripted.trace of format version 2 reads as the same records).
#include "recorder/trace_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/recorder/trace_test_util.h"
#include "trace/trace_reader.h"

namespace {

int64_t fakeNow = 0;
int64_t FakeClock() {
  return fakeNow;
}

// One call record of entry point index with a number and an out number.
void Call(int index, int32_t arg, int32_t out, int64_t durationUs = 3) {
  TraceFields f;
  f.Int(index);
  f.Int(0);
  f.Int(arg);
  f.OutInt(&out);
  TraceWriterRecord(kTraceCall, fakeNow, fakeNow + durationUs, f);
  fakeNow += durationUs;
}

class TraceWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = 1000000;
    TraceWriterSetClock(&FakeClock);
  }
  void TearDown() override {
    TraceWriterEnd(0, 0);
    TraceWriterSetClock(nullptr);
  }
  TempFolder folder;
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TraceWriterTest, APatternBrokenHalfWayKeepsEveryRecord) {
  ASSERT_TRUE(TraceWriterOpen(folder.path, 1 << 20));
  std::vector<std::pair<int, int>> calls = {{1, 1}, {2, 2}, {1, 1}, {2, 2}, {1, 1},
                                            {3, 3}, {3, 3}, {3, 3}, {1, 1}, {3, 4}};
  for (auto [index, out] : calls) Call(index, 0, out);
  TraceWriterFlush();
  Call(3, 0, 4);  // a flush in the middle of a run
  Call(3, 0, 4);
  TraceWriterEnd(0, 0);
  CollectSink got = ReadAll(folder);
  ASSERT_EQ(got.events.size(), calls.size() + 4);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(got.events[i + 1].Int(0), calls[i].first) << i;
    EXPECT_EQ(got.events[i + 1].fields[3].number, calls[i].second) << i;
  }
  EXPECT_EQ(got.events[11].fields[3].number, 4);
  EXPECT_EQ(got.events[12].fields[3].number, 4);
}

// Records that agree in their kind, their size and their first bytes (the
// same entry point and status) and differ only further on, texts longer
// than the few bytes of most records, and patterns that fill the writer's
// memory of the last records: folded only where they repeat, and every
// record read back as it was written.
TEST_F(TraceWriterTest, RecordsAlikeButForTheirLastBytesFoldOnlyWhereTheyRepeat) {
  const std::string long1(40, 'x');
  const std::string long2 = std::string(39, 'x') + "y";
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // each a call of entry point 5 with that text
    size_t unfolded;                 // records a run record stands for
  };
  const Case cases[] = {
      {"the last byte differs", {"abcd", "abce", "abcd", "abce", "abcd", "abce"}, 4},
      {"alike but never the same", {"abcd", "abce", "abcf", "abcg", "abch"}, 0},
      {"one repeated", {"abcd", "abcd", "abcd", "abcd"}, 3},
      {"sizes differ", {"ab", "abc", "ab", "abc", "ab", "abc"}, 4},
      {"long texts", {long1, long2, long1, long2, long1, long2}, 4},
      {"long texts, broken half way", {long1, long2, long1, long2, long1, "z"}, 2},
      {"a period of four broken at its last",
       {"a", "b", "c", "d", "a", "b", "c", "d", "a", "b", "c", "e"},
       4},
      {"a period of four broken, then of one",
       {"a", "b", "c", "d", "a", "b", "c", long1, long1, long1},
       2},
  };
  for (const Case& c : cases) {
    TempFolder own;
    ASSERT_TRUE(TraceWriterOpen(own.path, 1 << 20)) << c.what;
    for (const std::string& text : c.texts) {
      TraceFields f;
      f.Int(5);
      f.Int(0);
      f.Text(text.c_str());
      TraceWriterRecord(kTraceCall, fakeNow, fakeNow + 3, f);
      fakeNow += 10;
    }
    TraceWriterEnd(0, 0);
    const CollectSink got = ReadAll(own);
    ASSERT_EQ(got.events.size(), c.texts.size() + 2) << c.what;  // with start and end
    size_t unfolded = 0;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const TraceEvent& e = got.events[i + 1];
      EXPECT_EQ(e.kind, kTraceCall) << c.what << " " << i;
      EXPECT_EQ(e.Int(0), 5) << c.what << " " << i;
      EXPECT_EQ(e.Text(2), c.texts[i]) << c.what << " " << i;
      if (e.unfolded) ++unfolded;
    }
    EXPECT_EQ(unfolded, c.unfolded) << c.what;
  }
}

// Held writes (a replay's own trace) change when the bytes reach the file,
// not which: a flush writes nothing out, the end writes everything, and the
// records read back are those of the same run written as ever.
TEST_F(TraceWriterTest, HeldWritesReachTheFileAtTheEndWithTheSameRecords) {
  TempFolder held;
  std::vector<std::vector<TraceEvent>> read;
  for (const bool hold : {false, true}) {
    fakeNow = 1000000;
    TraceWriterHoldWrites(hold);
    ASSERT_TRUE(TraceWriterOpen(hold ? held.path : folder.path, 1 << 20));
    for (int k = 0; k < 6; ++k) Call(1 + k % 2, 0, k < 4 ? 1 : k);  // a run folded, then broken
    TraceWriterFlush();
    const uint64_t flushed = std::filesystem::file_size(TraceWriterCurrentFile());
    EXPECT_EQ(flushed == 0, hold) << "after a flush, held " << hold << ": " << flushed << " bytes";
    Call(3, 0, 4);
    TraceWriterEnd(0, 0);
    TraceWriterHoldWrites(false);
    read.push_back(ReadAll(hold ? held : folder).events);
  }
  ASSERT_EQ(read[0].size(), 9u);  // start, 7 calls, end
  ASSERT_EQ(read[1].size(), read[0].size());
  for (size_t i = 1; i < read[0].size(); ++i) {
    EXPECT_EQ(read[1][i].kind, read[0][i].kind) << i;
    EXPECT_EQ(read[1][i].startUs, read[0][i].startUs) << i;
    ASSERT_EQ(read[1][i].fields.size(), read[0][i].fields.size()) << i;
    for (size_t f = 0; f < read[0][i].fields.size(); ++f) {
      EXPECT_EQ(read[1][i].fields[f].number, read[0][i].fields[f].number) << i << " " << f;
    }
  }
}

// A process that records two runs within one second (a tool recording run
// after run) keeps both: the second takes the next free key instead of
// finding the first one's file and switching the recorder off.
TEST_F(TraceWriterTest, TwoRunsOfOneProcessInOneSecondKeepTheirOwnFiles) {
  ASSERT_TRUE(TraceWriterOpen(folder.path, 1 << 20));
  const std::string first = TraceWriterCurrentFile();
  TraceWriterEnd(0, 0);
  ASSERT_TRUE(TraceWriterOpen(folder.path, 1 << 20));
  EXPECT_TRUE(TraceWriterActive());
  const std::string second = TraceWriterCurrentFile();
  TraceWriterEnd(0, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(folder.Files().size(), 2u);
}

TEST_F(TraceWriterTest, TheRingStaysBoundedAndTheReaderNamesTheMissingStart) {
  const uint64_t max = 64 * 1024;
  ASSERT_TRUE(TraceWriterOpen(folder.path, max));
  // Every call different: nothing folds.
  for (int i = 0; i < 20000; ++i) Call(i % 89, i, i);
  TraceWriterEnd(0, 0);
  uint64_t total = 0;
  const std::vector<std::string> files = folder.Files();
  for (const std::string& f : files) {
    std::error_code error;
    total += std::filesystem::file_size(f, error);
    ASSERT_FALSE(error) << f;
  }
  EXPECT_GT(files.size(), 2u);
  EXPECT_LE(total, max + kTraceMaxPayload);
  CollectSink got = ReadAll(folder);
  ASSERT_FALSE(got.gaps.empty());
  EXPECT_NE(got.gaps[0].find("first"), std::string::npos) << got.gaps[0];
  ASSERT_FALSE(got.events.empty());
  EXPECT_EQ(got.events.back().kind, kTraceEnd);
  // The newest calls are all there, in order.
  EXPECT_EQ(got.events[got.events.size() - 2].Int(2), 19999);

  // Without its first file and with one in the middle gone, and a trace
  // cut off: each gap is named.
  const std::vector<std::string> kept = folder.Files();
  ASSERT_GE(kept.size(), 3u);
  ASSERT_TRUE(std::filesystem::remove(kept[1]));
  ASSERT_TRUE(std::filesystem::remove(kept.back()));
  got = ReadAll(folder);
  ASSERT_EQ(got.gaps.size(), 3u);
  EXPECT_NE(got.gaps[1].find("missing before"), std::string::npos) << got.gaps[1];
  EXPECT_NE(got.gaps[2].find("cut off"), std::string::npos) << got.gaps[2];
}

TEST(TraceWriterEnvironment, SizeAndOwnFolderComeFromTheEnvironment) {
  SavedEnvironment saved({"TROVIK_TRACE_DIR", "TROVIK_TRACE_MAX"});
  const std::pair<const char*, uint64_t> sizes[] = {{"0", 0},
                                                    {"1048576", 1048576},
                                                    {"", kTraceDefaultMaxBytes},
                                                    {nullptr, kTraceDefaultMaxBytes},
                                                    {"lots", kTraceDefaultMaxBytes},
                                                    {"12kB", kTraceDefaultMaxBytes},
                                                    {"-5", kTraceDefaultMaxBytes}};
  for (auto [text, bytes] : sizes) {
    SetEnvironment("TROVIK_TRACE_MAX", text);
    EXPECT_EQ(TraceMaxBytesFromEnvironment(), bytes) << (text ? text : "(unset)");
  }
  // The own folder wins over the system's, whatever it looks like.
  for (const char* own : {"/x/own", "relative/own", "D:\\traces"}) {
    SetEnvironment("TROVIK_TRACE_DIR", own);
    EXPECT_EQ(TraceDefaultFolder(), own);
  }
  // Set to nothing, it is the system's folder.
  SetEnvironment("TROVIK_TRACE_DIR", "");
  const std::string empty = TraceDefaultFolder();
  SetEnvironment("TROVIK_TRACE_DIR", nullptr);
  EXPECT_EQ(empty, TraceDefaultFolder());

  // A size of 0 is off: not a word, not a file.
  TempFolder folder;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(TraceWriterOpen(folder.path, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(TraceWriterActive());
  EXPECT_TRUE(folder.Files().empty());
}

// Every kind of record and of field: texts in Windows-1252 and one over the
// length limit, null pointers, negative and wide numbers, a record earlier
// than the one before it, a poll folded into a run.
void RecordScriptedRun() {
  TraceWriteLibrary(fakeNow, fakeNow, "VarnelDLL.dll", "C:\\Trovik\\VarnelDLL.dll", 3, 3, 0, 0);
  fakeNow += 250;
  {
    char buffer[64] = "Carregar Configura\xE7\xE3o";
    TraceFields f;
    f.Int(0);
    f.Int(-17);
    f.Text("config_6an.klc");
    f.OutText(buffer, sizeof buffer);
    f.OutInt(nullptr);
    f.Text(nullptr);
    f.Int(int64_t{1} << 40);
    f.Int(INT64_MIN);
    f.Int(INT64_MAX);
    TraceWriterRecord(kTraceCall, fakeNow, fakeNow + 1234, f);
    fakeNow += 1234;
  }
  for (int poll = 0; poll < 50; ++poll) {
    TraceFields sleep;
    sleep.Int(5);
    TraceWriterRecord(kTraceSleep, fakeNow, fakeNow + 5000, sleep);
    fakeNow += 5000;
    Call(23, 0, 1);
    Call(86, 3, 7);
  }
  Call(86, 3, 8);
  {
    // Started before the call recorded last: a negative distance.
    TraceFields f;
    f.Int(85);
    f.Int(0);
    TraceWriterRecord(kTraceCall, fakeNow - 700, fakeNow, f);
  }
  const int64_t opened = fakeNow;
  TraceFields box;
  box.Text("Erro n\xE3o identificado lendo a chave 3.");
  box.Text("Error");
  box.Int(0x2015);
  TraceWriterRecord(kTraceBoxOpen, opened, opened, box);
  fakeNow += 2500000;
  TraceFields answer;
  answer.Int(4);
  TraceWriterRecord(kTraceBoxClose, opened, fakeNow, answer);
  TraceFields caption;
  caption.Text("lbSwitchRead");
  caption.Text(std::string(3000, '\xB7').c_str());
  TraceWriterRecord(kTraceCaption, fakeNow, fakeNow, caption);
  TraceFields visible;
  visible.Text("lbSwitchRead");
  visible.Int(0);
  TraceWriterRecord(kTraceVisible, fakeNow, fakeNow, visible);
  fakeNow += 1;
  TraceWriterEnd(130, 2);
}

// The file's bytes are the format's, not the machine's: the file the
// Windows build (64-bit, under Wine) wrote for this run is checked in, and
// every build writes the same bytes but for the process number and the start
// second in the header; the reader gives back what was recorded.
TEST_F(TraceWriterTest, AScriptedRunIsTheSameFileOnEverySystem) {
  ASSERT_TRUE(TraceWriterOpen(folder.path, 1 << 20));
  RecordScriptedRun();
  const std::vector<std::string> files = folder.Files();
  ASSERT_EQ(files.size(), 1u);
  const std::vector<uint8_t> written = ReadBytes(files[0]);
  const std::vector<uint8_t> windows = ReadBytes(RECORDER_DATA_DIR "/scripted-v3.trace");
  ASSERT_FALSE(windows.empty()) << RECORDER_DATA_DIR "/scripted-v3.trace";
  ASSERT_EQ(written.size(), windows.size());
  constexpr size_t kPid = 12, kSequence = 24;  // pid and wallClock lie between
  for (size_t i = 0; i < written.size(); ++i) {
    if (i >= kPid && i < kSequence) continue;
    ASSERT_EQ(written[i], windows[i]) << "first difference at offset " << i;
  }

  CollectSink got;
  TraceFileInfo info;
  std::string error;
  ASSERT_TRUE(TraceReadBytes(windows.data(), windows.size(), "scripted.trace", info, got, error))
      << error;
  EXPECT_EQ(info.sequence, 0u);
  EXPECT_EQ(info.baseUs, 1000000);
  // start, library, the call, 50 polls of three, two calls, box open and
  // close, caption, visible, end.
  ASSERT_EQ(got.events.size(), 2u + 1 + 150 + 2 + 2 + 1 + 1 + 1);
  EXPECT_EQ(got.events[0].AsStart().maxBytes, 1 << 20);
  EXPECT_EQ(got.events[1].AsLibrary().path, "C:\\Trovik\\VarnelDLL.dll");
  const TraceEvent& call = got.events[2];
  EXPECT_EQ(call.startUs, 1000250);
  EXPECT_EQ(call.endUs - call.startUs, 1234);
  EXPECT_EQ(call.AsCall().status, -17);
  EXPECT_EQ(call.fields[3].tag, kTagOutText);
  EXPECT_EQ(call.fields[3].text, "Carregar Configura\xE7\xE3o");
  EXPECT_EQ(call.fields[4].tag, kTagNullOut);
  EXPECT_EQ(call.fields[5].tag, kTagNullText);
  EXPECT_EQ(call.Int(6), int64_t{1} << 40);
  EXPECT_EQ(call.Int(7), INT64_MIN);
  EXPECT_EQ(call.Int(8), INT64_MAX);
  int unfolded = 0;
  for (size_t i = 3; i < 153; ++i) unfolded += got.events[i].unfolded;
  EXPECT_GT(unfolded, 140);
  EXPECT_EQ(got.events[153].fields[3].number, 8);
  EXPECT_EQ(got.events[154].endUs - got.events[154].startUs, 700);
  EXPECT_LT(got.events[154].startUs, got.events[153].startUs);
  EXPECT_EQ(got.events[155].Text(0), "Erro n\xE3o identificado lendo a chave 3.");
  EXPECT_EQ(got.events[156].endUs - got.events[156].startUs, 2500000);
  EXPECT_EQ(got.events[157].Text(1), std::string(kTraceMaxText, '\xB7'));
  EXPECT_EQ(got.events[159].kind, kTraceEnd);
  EXPECT_EQ(got.events[159].AsEnd().exitCode, 130);
  EXPECT_EQ(got.events[159].AsEnd().signal, 2);

  // The same run written by the build of format version 2 reads as the
  // same records, field for field and at the same times.
  const std::vector<uint8_t> older = ReadBytes(RECORDER_DATA_DIR "/scripted.trace");
  ASSERT_FALSE(older.empty()) << RECORDER_DATA_DIR "/scripted.trace";
  CollectSink old;
  TraceFileInfo oldInfo;
  ASSERT_TRUE(TraceReadBytes(older.data(), older.size(), "scripted.trace", oldInfo, old, error))
      << error;
  EXPECT_EQ(oldInfo.version, 2);
  EXPECT_EQ(info.version, kTraceVersion);
  ASSERT_EQ(old.events.size(), got.events.size());
  for (size_t i = 0; i < got.events.size(); ++i) {
    EXPECT_EQ(old.events[i].kind, got.events[i].kind) << i;
    EXPECT_TRUE(old.events[i].fields == got.events[i].fields) << i;
    EXPECT_EQ(old.events[i].startUs, got.events[i].startUs) << i;
    EXPECT_EQ(old.events[i].endUs, got.events[i].endUs) << i;
  }
}

}  // namespace
