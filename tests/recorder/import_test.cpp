// trovik-trace import: the JSON Lines of the export back into trace files,
// byte for byte the ones exported (the shipped traces and a ring the writer
// records here), an edited line written so that the reader gives it back
// as edited, and the lines the import refuses with their numbers. The same
// on every system.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/panel_names.h"
#include "recorder/trace_writer.h"
#include "robotlib/klv_api.h"
#include "tests/recorder/trace_test_util.h"
#include "trace/jsonl_export.h"
#include "trace/jsonl_import.h"
#include "trace/trace_reader.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ExportOf(const std::vector<std::string>& paths) {
  JsonlSink sink;
  std::string errors;
  TraceReadFiles(paths, sink, errors);
  return sink.out;
}

// What the export holds of a file: all of it, or up to the record that a
// file being written stops in.
std::vector<uint8_t> ReadablePart(const std::vector<uint8_t>& bytes) {
  struct Ignore : TraceSink {
    bool Event(const TraceEvent&) override { return true; }
  } ignore;
  TraceFileInfo info;
  TraceFileEnd end;
  std::string error;
  EXPECT_TRUE(TraceReadBytes(bytes.data(), bytes.size(), "sample", info, ignore, error, &end))
      << error;
  if (end.stop != TraceStop::kInRecord) return bytes;
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(end.offset));
}

std::vector<TraceEvent> EventsOf(const std::vector<uint8_t>& bytes) {
  CollectSink sink;
  TraceFileInfo info;
  std::string error;
  EXPECT_TRUE(TraceReadBytes(bytes.data(), bytes.size(), "imported", info, sink, error)) << error;
  return sink.events;
}

bool SameRecord(const TraceEvent& a, const TraceEvent& b) {
  return a.kind == b.kind && a.fields == b.fields;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST(TraceImport, TheShippedTracesComeBackByteForByte) {
  const fs::path source = TROVIK_SOURCE_DIR;
  std::vector<std::string> samples;
  for (const char* folder : {"tests/replay/data", "fuzz/corpus/trace", "tests/recorder/data"}) {
    for (const fs::directory_entry& e : fs::directory_iterator(source / folder)) {
      if (e.path().extension() == ".trace") samples.push_back(e.path().string());
    }
  }
  ASSERT_GE(samples.size(), 4u);
  for (const std::string& path : samples) {
    SCOPED_TRACE(path);
    const std::string jsonl = ExportOf({path});
    std::vector<TraceImportedFile> files;
    std::string error;
    ASSERT_TRUE(TraceImportJsonl(jsonl, files, error)) << error;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, path);
    EXPECT_TRUE(files[0].bytes == ReadablePart(ReadBytes(path)));
  }
}

int64_t fakeNow = 0;
int64_t FakeClock() {
  return fakeNow;
}

// A call record of an entry point with a number, an out number and an out
// text.
void Call(int index, int32_t arg, int32_t out, const char* text = "") {
  TraceFields f;
  f.Int(index);
  f.Int(0);
  f.Int(arg);
  f.OutInt(&out);
  char buffer[32] = {};
  std::snprintf(buffer, sizeof buffer, "%s", text);
  f.OutText(buffer, sizeof buffer);
  TraceWriterRecord(kTraceCall, fakeNow, fakeNow + 3, f);
  fakeNow += 3;
}

void Sleep5() {
  TraceFields f;
  f.Int(5);
  TraceWriterRecord(kTraceSleep, fakeNow, fakeNow + 5000, f);
  fakeNow += 5000;
}

// A ring of several files, its first removed by its bound: poll runs of
// every period the writer folds, broken half way, a run split by a flush,
// boxes and captions with every byte of the code page.
class WrittenRing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    fakeNow = 5000000;
    TraceWriterSetClock(&FakeClock);
    ASSERT_TRUE(TraceWriterOpen(folder_->path, 32 * 1024));
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    for (int round = 0; round < 150; ++round) {
      for (int period = 1; period <= kTraceMaxPeriod; ++period) {
        for (int repeat = 0; repeat < 3 + round % 4; ++repeat) {
          for (int k = 0; k < period; ++k) Call(20 + k, k, round % 2, "Ei \x80k");
        }
        Sleep5();
      }
      if (round % 7 == 0) TraceWriterFlush();
      for (int i = 0; i < 5; ++i) {
        Sleep5();
        Call(23, 0, i == 4);
      }
      TraceFields box;
      box.Text(("round " + std::to_string(round) + ": " + every).c_str());
      box.Text("Kelvo Error");
      box.Int(0x15);
      TraceWriterRecord(kTraceBoxOpen, fakeNow, fakeNow, box);
      fakeNow += 1000;
      TraceFields answer;
      // Cancel, Retry, and now and then a box closed by a request to end
      // the panel (a negative answer).
      answer.Int(round % 5 == 0 ? kBoxClosedByEndRequest : round % 3 == 0 ? 2 : 4);
      TraceWriterRecord(kTraceBoxClose, fakeNow - 1000, fakeNow, answer);
      TraceFields caption;
      caption.Text("lbSwitchRead");
      caption.Text(nullptr);
      TraceWriterRecord(kTraceCaption, fakeNow, fakeNow, caption);
    }
    TraceWriterEnd(0, 0);
    TraceWriterSetClock(nullptr);
  }
  static void TearDownTestSuite() { delete folder_; }
  static TempFolder* folder_;
};
TempFolder* WrittenRing::folder_ = nullptr;

TEST_F(WrittenRing, EveryFileComesBackByteForByte) {
  const std::vector<std::string> paths = folder_->Files();
  ASSERT_GE(paths.size(), 3u);
  CollectSink read = ReadAll(*folder_);
  ASSERT_FALSE(read.gaps.empty()) << "the ring removed the run's first file";
  int unfolded = 0;
  for (const TraceEvent& e : read.events) unfolded += e.unfolded;
  ASSERT_GT(unfolded, 1000);

  const std::string jsonl = ExportOf(paths);
  // As written, and as a text editor on Windows may save it.
  std::string edited = "\xEF\xBB\xBF";
  for (const std::string& line : Lines(jsonl)) edited += line + "\r\n";
  for (const std::string& text : {jsonl, edited}) {
    std::vector<TraceImportedFile> files;
    std::string error;
    ASSERT_TRUE(TraceImportJsonl(text, files, error)) << error;
    ASSERT_EQ(files.size(), paths.size());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      EXPECT_EQ(files[i].name, paths[i]);
      EXPECT_EQ(
          fs::path(paths[i]).filename().string(),
          TraceFileName(files[i].header.wallClock, files[i].header.pid, files[i].header.sequence));
      EXPECT_TRUE(files[i].bytes == ReadBytes(paths[i]));
    }
  }
}

// An edit that leaves the lines of a run no longer its repeats: the run's
// records are written as records of their own, and the reader gives back
// every record as exported, the edited one as edited.
TEST_F(WrittenRing, AnEditedRunIsWrittenRecordByRecord) {
  const std::string path = folder_->Files().back();
  const std::vector<std::string> lines = Lines(ExportOf({path}));
  const auto isRecord = [](const std::string& line) {
    return line.find("\"t_us\":") != std::string::npos;
  };
  const auto isCall = [&](size_t i) {
    return isRecord(lines[i]) && lines[i].find("\"kind\":\"call\"") != std::string::npos &&
           lines[i].find("\"unfolded\"") == std::string::npos;
  };
  // A run of period 2 repeating two calls, and its line of index 3.
  size_t first = 0;
  for (size_t i = 2; i + 3 < lines.size() && first == 0; ++i) {
    if (lines[i].find("\"unfolded\":{\"period\":2,") != std::string::npos &&
        lines[i].find("\"index\":0,") != std::string::npos && isCall(i - 1) && isCall(i - 2) &&
        lines[i + 3].find("\"index\":3,") != std::string::npos) {
      first = i;
    }
  }
  ASSERT_GT(first, 0u);
  // The record that a line is.
  const auto eventOf = [&](size_t line) {
    size_t records = 0;
    for (size_t i = 0; i < line; ++i) records += isRecord(lines[i]);
    return records;
  };
  struct Case {
    const char* what;
    size_t line;       // the line changed or removed
    const char* from;  // null removes it
    const char* to;
  } cases[] = {
      {"an out number inside the run", first + 3, "{\"out\":", "{\"out\":7"},
      {"a status inside the run", first + 1, "\"status\":0", "\"status\":2071"},
      {"the record the run repeats", first - 1, "\"status\":0", "\"status\":2071"},
      {"a line of the run removed", first + 2, nullptr, nullptr},
  };
  const std::vector<TraceEvent> original = EventsOf(ReadBytes(path));
  const uint64_t runOffset = original[eventOf(first)].offset;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> changed = lines;
    std::vector<TraceEvent> expected = original;
    const size_t at = eventOf(c.line);
    if (c.from == nullptr) {
      changed.erase(changed.begin() + static_cast<ptrdiff_t>(c.line));
      expected.erase(expected.begin() + static_cast<ptrdiff_t>(at));
    } else {
      const size_t found = changed[c.line].find(c.from);
      ASSERT_NE(found, std::string::npos) << changed[c.line];
      changed[c.line].replace(found, std::strlen(c.from), c.to);
    }
    std::vector<TraceImportedFile> files;
    std::string error;
    ASSERT_TRUE(TraceImportJsonl(Joined(changed), files, error)) << error;
    ASSERT_EQ(files.size(), 1u);
    const std::vector<TraceEvent> events = EventsOf(files[0].bytes);
    ASSERT_EQ(events.size(), expected.size());
    size_t differ = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      if (!SameRecord(events[i], expected[i])) {
        ++differ;
        EXPECT_EQ(i, at) << "only the edited record reads differently";
      }
      // The edited run is no run any more; the others still are.
      const bool editedRun = expected[i].unfolded && expected[i].offset == runOffset;
      EXPECT_EQ(events[i].unfolded, expected[i].unfolded && !editedRun) << i;
    }
    EXPECT_EQ(differ, c.from == nullptr ? 0u : 1u);
  }
}

// Every kind of the list (a kind added to it included), with each of its
// fields as a text, a null text or a number, and a call's parameters of
// every tag: encoded, exported and imported back to the same bytes. A file
// for each variant, each ending in its end record (a run's last).
TEST(TraceImport, EveryKindOfTheListComesBack) {
  for (int variant = 0; variant < 2; ++variant) {
    std::vector<uint8_t> bytes;
    const TraceHeader header{4321, 1797000000, 2, -5};
    TraceAppendHeader(bytes, header);
    int64_t previous = header.baseUs;
    int64_t now = 100;
    size_t records = 0;
    std::vector<uint8_t> kinds;
    for (const TraceKindInfo& kind : kTraceKinds) {
      if (kind.kind != kTraceRun && kind.kind != kTraceEnd) kinds.push_back(kind.kind);
    }
    kinds.push_back(kTraceEnd);
    for (const uint8_t k : kinds) {
      const TraceKindInfo& kind = *TraceKindInfoOf(k);
      // Each kind twice: the second a little before the first.
      for (int twice = 0; twice < (k == kTraceEnd ? 1 : 2); ++twice) {
        TraceFields f;
        for (size_t i = 0; i < kind.fieldCount; ++i) {
          switch (kind.fields[i].type) {
            case kTraceFieldText:
              ASSERT_TRUE(variant == 0 ? f.Add(kTagText, 0, "\x81\x9D \xE7\xE3o\n\"\\")
                                       : f.Add(kTagNullText, 0, ""));
              break;
            case kTraceFieldInt:
              ASSERT_TRUE(f.Add(kTagInt, variant == 0 ? -7 : INT64_MAX, ""));
              break;
            case kTraceFieldEntry:
              ASSERT_TRUE(f.Add(kTagInt, variant == 0 ? 3 : 500, ""));  // 500 has no name
              break;
          }
        }
        if (kind.params) {
          ASSERT_TRUE(f.Add(kTagInt, INT64_MIN, ""));
          ASSERT_TRUE(f.Add(kTagOutInt, -1, ""));
          ASSERT_TRUE(f.Add(kTagNullOut, 0, ""));
          ASSERT_TRUE(f.Add(kTagText, 0, std::string("a\0b", 3)));
          ASSERT_TRUE(f.Add(kTagOutText, 0, std::string(kTraceMaxText, '\xFF')));
          ASSERT_TRUE(f.Add(kTagNullText, 0, ""));
        }
        now += twice == 0 ? 1000 : -300;
        previous = TraceAppendRecord(bytes, kind.kind, previous, now, now + 5 * variant, f.Data(),
                                     f.Size());
        ++records;
      }
    }
    JsonlSink sink;
    TraceFileInfo info;
    std::string error;
    ASSERT_TRUE(TraceReadBytes(bytes.data(), bytes.size(), "kinds.trace", info, sink, error))
        << variant << ": " << error;
    std::vector<TraceImportedFile> files;
    ASSERT_TRUE(TraceImportJsonl(sink.out, files, error)) << error << "\n" << sink.out;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].bytes == bytes) << sink.out;
    EXPECT_EQ(EventsOf(files[0].bytes).size(), records);
  }
}

TEST(TraceImport, RefusesWhatTheExportDoesNotWrite) {
  const std::string file =
      "{\"kind\":\"file\",\"name\":\"a.trace\",\"version\":1,\"header_size\":36,\"pid\":7,"
      "\"wall_clock\":1797000000,\"sequence\":0,\"base_us\":1000}\n";
  const std::string call =
      "{\"t_us\":0,\"abs_us\":1000,\"dur_us\":2,\"kind\":\"call\",\"call\":\"klvSwitchModGet\","
      "\"status\":0,\"args\":[17665,1,{\"out\":0}]}\n";
  const auto with = [&](std::string line, const std::string& from, const std::string& to) {
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) line.replace(at, from.size(), to);
    return line;
  };
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {file + "{\"kind\":\"call\",", "line 2: not JSON: column 16: syntax error"},
      {file + "[1,2]\n", "line 2: not a JSON object"},
      {file + "{\"t_us\":0}\n", "line 2: no \"kind\""},
      {call, "line 1: a record before the first \"file\" line"},
      {file + with(call, "\"call\",\"call\"", "\"cal\",\"call\""), "line 2: unknown kind \"cal\""},
      {file + with(call, "\"status\"", "\"stauts\""),
       "line 2: unknown key \"stauts\" for a call record"},
      {file + with(call, "\"status\":0,", ""), "line 2: no \"status\""},
      {file + with(call, "\"status\":0", "\"status\":\"0\""), "line 2: \"status\": not a number"},
      {file + with(call, "\"status\":0", "\"status\":0.5"),
       "line 2: \"status\": not a whole number"},
      {file + with(call, "\"status\":0", "\"status\":9223372036854775808"),
       "line 2: \"status\": out of range"},
      {file + with(call, "\"dur_us\":2", "\"dur_us\":-2"), "line 2: \"dur_us\": out of range"},
      {file + with(call, "klvSwitchModGet", "klvSwitchModeGet"),
       "line 2: \"call\": not the name of an entry point"},
      {file + with(call, "klvSwitchModGet", "entry point 3"),
       "line 2: \"call\": not the name of an entry point"},  // it has a name
      {file + with(call, "{\"out\":0}", "true"),
       "line 2: \"args\"[2]: not a number, a text, null or {\"out\":...}"},
      {file + with(call, "{\"out\":0}", "{\"in\":0}"),
       "line 2: \"args\"[2]: an object that is not {\"out\":...}"},
      {file + with(call, "17665", "\"\\u041c\""),
       "line 2: \"args\"[0]: U+041C is not in Windows-1252"},
      {file + with(call, "17665", "\"\\u0080\""),
       "line 2: \"args\"[0]: U+0080 is not in Windows-1252"},
      {file + with(call, "17665", "\"" + std::string(kTraceMaxText + 1, 'a') + "\""),
       "line 2: \"args\"[0]: longer than the 2048 bytes the recorder keeps"},
      {file + with(call, "\"dur_us\":2,", ""), "line 2: no \"dur_us\""},
      {file + with(call, "\"dur_us\":2",
                   "\"dur_us\":2,\"unfolded\":{\"period\":1,\"count\":1,\"index\":0,"
                   "\"run_abs_us\":0,\"run_dur_us\":0}"),
       "line 2: \"dur_us\" beside \"unfolded\""},
      {file + with(call, "\"dur_us\":2",
                   "\"unfolded\":{\"period\":5,\"count\":1,\"index\":0,\"run_abs_us\":0,"
                   "\"run_dur_us\":0}"),
       "line 2: \"unfolded\": \"period\": out of range (1 to 4)"},
      {file + with(call, "\"dur_us\":2",
                   "\"unfolded\":{\"period\":2,\"count\":3,\"index\":6,\"run_abs_us\":0,"
                   "\"run_dur_us\":0}"),
       "line 2: \"unfolded\": \"index\": out of range (0 to 5)"},
      {file + "{\"t_us\":0,\"abs_us\":1000,\"kind\":\"box_close\",\"answer\":4,\"unfolded\":{}}\n",
       "line 2: unknown key \"unfolded\" for a box_close record"},
      {with(file, "\"version\":1", "\"version\":4"), "line 1: a file of format version 4"},
      {with(file, "\"version\":1", "\"version\":0"), "line 1: a file of format version 0"},
      // A kind that the file's version does not have (presses came with version 2).
      {file + "{\"t_us\":0,\"abs_us\":1000,\"dur_us\":0,\"kind\":\"press\",\"control\":"
              "\"bnReadSwitch\"}\n",
       "line 2: a press record in a file of format version 1, which has none"},
      // Nor has version 2 the release records of version 3.
      {with(file, "\"version\":1", "\"version\":2") +
           "{\"t_us\":0,\"abs_us\":1000,\"dur_us\":0,\"kind\":\"release\",\"result\":1,"
           "\"code\":0}\n",
       "line 2: a release record in a file of format version 2, which has none"},
      {with(file, "\"pid\":7", "\"pid\":-7"), "line 1: \"pid\": out of range (0 to 4294967295)"},
      {with(file, "\"pid\":7", "\"pid\":7,\"size\":1"), "line 1: unknown key \"size\""},
      // Blank lines and Windows line ends count as lines.
      {file + "\r\n\r\n" + with(call, "\"status\":0", "\"status\":null"),
       "line 4: \"status\": not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<TraceImportedFile> files;
    std::string error;
    EXPECT_FALSE(TraceImportJsonl(c.text, files, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  // The lines themselves are what the export writes.
  std::vector<TraceImportedFile> files;
  std::string error;
  ASSERT_TRUE(TraceImportJsonl(file + call, files, error)) << error;
  const std::vector<TraceEvent> events = EventsOf(files[0].bytes);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].startUs, 1000);
  EXPECT_EQ(events[0].endUs, 1002);
  EXPECT_EQ(events[0].AsCall().entry, KlvEntryPointIndex("klvSwitchModGet"));
}

}  // namespace
