// Damaged and foreign traces: one clear error naming the offset, the
// records before it delivered, never more. A trace that merely stops (the
// panel was killed, or is still writing it) is no error: its whole records
// and one line that says where it stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/trace_encoding.h"
#include "tests/recorder/trace_test_util.h"
#include "trace/jsonl_export.h"
#include "trace/summary.h"
#include "trace/trace_reader.h"

namespace {

// A sleep of 5 ms (kind, length 5: dt 0, duration 0, int 5 zigzagged).
const std::initializer_list<uint8_t> kSleep = {kTraceSleep, 4, 0, 0, kTagInt, 10};

// An end record (exit code 0, no signal).
const std::initializer_list<uint8_t> kEnd = {kTraceEnd, 6, 0, 0, kTagInt, 0, kTagInt, 0};

// A header that says it is `size` bytes long, followed by `extra` bytes.
TraceBytes Sized(uint16_t size, size_t extra = 0) {
  TraceBytes t;
  t.Header();
  t.bytes[10] = static_cast<uint8_t>(size);
  t.bytes[11] = static_cast<uint8_t>(size >> 8);
  t.bytes.resize(t.bytes.size() + extra);
  return t;
}

TEST(TraceReader, DamagedFilesGiveOneErrorWithTheirOffset) {
  struct Case {
    const char* what;
    TraceBytes bytes;
    const char* error;
    size_t delivered;
  };
  std::vector<Case> cases = {
      {"a text file", TraceBytes{}.Raw({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}),
       "offset 0: not a trace file (no trace magic)", 0},
      {"a later version", TraceBytes{}.Header(kTraceVersion + 1),
       "offset 8: trace format version 4, this reader reads versions 1 to 3", 0},
      {"version 0", TraceBytes{}.Header(0), "offset 8: trace format version 0", 0},
      // Version 1 had no press records: a press in it is no kind of its own.
      {"a press in a version 1 file",
       TraceBytes{}.Header(1).Raw(kSleep).Raw({kTracePress, 5, 0, 0, kTagText, 1, 'b'}),
       "offset 42: unknown record kind 12", 1},
      // Version 2 had no release, beep, repaint or missing entry records.
      {"a release in a version 2 file",
       TraceBytes{}.Header(2).Raw(kSleep).Raw({kTraceRelease, 6, 0, 0, kTagInt, 2, kTagInt, 0}),
       "offset 42: unknown record kind 14", 1},
      {"a good sleep then an unknown kind", TraceBytes{}.Header().Raw(kSleep).Raw({99, 0}),
       "offset 42: unknown record kind 99", 1},
      {"an impossible length", TraceBytes{}.Header().Raw({kTraceSleep, 0xFF, 0xFF, 0x7F}),
       "offset 36: impossible record length", 0},
      {"a length that is no number",
       TraceBytes{}.Header().Raw(kSleep).Raw(
           {kTraceSleep, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0}),
       "offset 42: impossible record length", 1},
      {"a text longer than its record",
       TraceBytes{}.Header().Raw({kTraceCaption, 6, 0, 0, kTagText, 9, 'a', 'b'}),
       "offset 36: text of an impossible length", 0},
      {"a sleep without its number", TraceBytes{}.Header().Raw({kTraceSleep, 2, 0, 0}),
       "offset 36: a sleep record with the wrong fields", 0},
      {"a run with nothing before it", TraceBytes{}.Header().Raw({kTraceRun, 6, 0, 0, 0, 2, 0, 2}),
       "offset 36: a run of an impossible size", 0},
      {"a run of too many",
       TraceBytes{}.Header().Raw(kSleep).Raw({kTraceRun, 9, 0, 0, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0x7F}),
       "offset 42: a run of an impossible size", 1},
      // Every version has the one header size.
      {"a header size of 65535", Sized(65535), "offset 10: header size 65535, expected 36", 0},
      {"a longer header", Sized(40, 4), "offset 10: header size 40, expected 36", 0},
      {"a shorter header", Sized(20), "offset 10: header size 20, expected 36", 0},
      {"a record after the end record", TraceBytes{}.Header().Raw(kSleep).Raw(kEnd).Raw(kSleep),
       "offset 42: an end record before the run's last record", 2},
      {"a time out of range",
       TraceBytes{}.Header().Raw({kTraceSleep, 13, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0x01, 1, kTagInt, 10}),
       "offset 36: time out of range", 0},
  };
  for (Case& c : cases) {
    CollectSink sink;
    TraceFileInfo info;
    std::string error;
    const uint8_t* data = c.bytes.bytes.empty() ? nullptr : c.bytes.bytes.data();
    EXPECT_FALSE(TraceReadBytes(data, c.bytes.bytes.size(), "f", info, sink, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    EXPECT_EQ(sink.events.size(), c.delivered) << c.what;
  }
}

// Every version from the oldest on is read with the kinds it has: a file
// of version 1 (the recorder before press records) as one of today's.
TEST(TraceReader, ReadsEveryVersionOfTheFormat) {
  const std::initializer_list<uint8_t> press = {kTracePress, 5, 0, 0, kTagText, 1, 'b'};
  const std::initializer_list<uint8_t> release = {kTraceRelease, 6, 0, 0, kTagInt, 2, kTagInt, 0};
  struct Case {
    uint16_t version;
    TraceBytes bytes;
    std::vector<uint8_t> kinds;
  };
  std::vector<Case> cases = {
      {1, TraceBytes{}.Header(1).Raw(kSleep).Raw(kSleep), {kTraceSleep}},
      {2, TraceBytes{}.Header(2).Raw(press).Raw(kSleep), {kTracePress, kTraceSleep}},
      {3, TraceBytes{}.Header(3).Raw(press).Raw(release), {kTracePress, kTraceRelease}},
  };
  static_assert(kTraceVersion == 3, "a case for the new version");
  for (Case& c : cases) {
    CollectSink sink;
    TraceFileInfo info;
    std::string error;
    ASSERT_TRUE(TraceReadBytes(c.bytes.bytes.data(), c.bytes.bytes.size(), "f", info, sink, error))
        << c.version << ": " << error;
    EXPECT_EQ(info.version, c.version);
    std::vector<uint8_t> kinds;
    for (const TraceEvent& e : sink.events) {
      if (kinds.empty() || kinds.back() != e.kind) kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.version;
    if (c.version >= 2) {
      EXPECT_EQ(sink.events[0].AsPress().control, "b");
    }
    if (c.version == 3) {
      EXPECT_EQ(sink.events[1].AsRelease().result, 1);
    }
  }
}

TEST(TraceReader, AFileThatStopsShortIsCutOffNotDamaged) {
  struct Case {
    const char* what;
    TraceBytes bytes;
    TraceStop stop;
    uint64_t offset;
    size_t delivered;
  };
  std::vector<Case> cases = {
      {"an empty file", TraceBytes{}, TraceStop::kEmpty, 0, 0},
      {"the magic cut short", TraceBytes{}.Raw({'T', 'R', 'V'}), TraceStop::kInHeader, 0, 0},
      {"a header cut short", TraceBytes{}.Raw({'T', 'R', 'V', 'K', 'T', 'R', 'C', '\n', 1, 0, 36}),
       TraceStop::kInHeader, 0, 0},
      {"a header alone", TraceBytes{}.Header(), TraceStop::kWhole, 0, 0},
      {"a whole sleep", TraceBytes{}.Header().Raw(kSleep), TraceStop::kWhole, 0, 1},
      {"a record cut short", TraceBytes{}.Header().Raw(kSleep).Raw({kTraceSleep, 4, 0, 0}),
       TraceStop::kInRecord, 42, 1},
      {"a kind alone", TraceBytes{}.Header().Raw(kSleep).Raw({kTraceSleep}), TraceStop::kInRecord,
       42, 1},
      {"a length varint cut short", TraceBytes{}.Header().Raw({kTraceSleep, 0x80}),
       TraceStop::kInRecord, 36, 0},
  };
  for (Case& c : cases) {
    CollectSink sink;
    TraceFileInfo info;
    TraceFileEnd end;
    std::string error;
    const uint8_t* data = c.bytes.bytes.empty() ? nullptr : c.bytes.bytes.data();
    EXPECT_TRUE(TraceReadBytes(data, c.bytes.bytes.size(), "f", info, sink, error, &end))
        << c.what << ": " << error;
    EXPECT_EQ(end.stop, c.stop) << c.what;
    if (c.stop == TraceStop::kInRecord) {
      EXPECT_EQ(end.offset, c.offset) << c.what;
    }
    EXPECT_EQ(sink.events.size(), c.delivered) << c.what;
  }
}

// A live ring: an empty file, a run whose file is being written (cut in
// its last record), and a run of two files whose first stops inside a
// record, which only damage can do.
TEST(TraceReader, ALiveRingGivesItsWholeRecordsAndSaysWhereEachRunStops) {
  TempFolder folder;
  auto write = [&](const char* name, const TraceBytes& t) {
    std::ofstream out(folder.path + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(t.bytes.data()),
              static_cast<std::streamsize>(t.bytes.size()));
  };
  write("a-empty.trace", TraceBytes{});
  TraceBytes live;
  live.Header().Raw({kTraceStart, 14, 0, 0, kTagText, 6, 't', 'r', 'o', 'v', 'i', 'k', kTagInt,
                     0x80, 0x80, 0x01});
  live.Raw(kSleep).Raw({kTraceCaption, 9, 0});
  // Another process: a run of its own.
  live.bytes[12] = 0x55;
  write("b-live.trace", live);
  CollectSink got;
  std::string errors;
  EXPECT_EQ(TraceReadFiles(folder.Files(), got, errors), 0) << errors;
  EXPECT_EQ(got.runs, 1);
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.events[0].kind, kTraceStart);
  EXPECT_EQ(got.events[1].kind, kTraceSleep);
  ASSERT_EQ(got.gaps.size(), 2u);
  const size_t liveOffset = live.bytes.size() - 3;
  EXPECT_NE(got.gaps[0].find("cut off (the panel was killed or is still running): 2 record(s)"),
            std::string::npos)
      << got.gaps[0];
  EXPECT_NE(got.gaps[0].find("b-live.trace stops in the middle of a record at offset " +
                             std::to_string(liveOffset)),
            std::string::npos)
      << got.gaps[0];
  EXPECT_NE(got.gaps[1].find("a-empty.trace: empty (nothing was recorded)"), std::string::npos)
      << got.gaps[1];

  SummarySink summary;
  TraceReadFiles(folder.Files(), summary, errors);
  summary.Finish();
  EXPECT_NE(summary.out.find("     0.000  cut off (the panel was killed or is still running)"),
            std::string::npos)
      << summary.out;
  EXPECT_EQ(summary.out.find("no trace magic"), std::string::npos) << summary.out;

  // The first of two files of a run cut inside a record is damaged.
  write("c-first.trace", TraceBytes{}.Header(kTraceVersion, 0).Raw(kSleep).Raw({kTraceSleep, 4}));
  write("d-second.trace", TraceBytes{}.Header(kTraceVersion, 1).Raw(kSleep));
  got = CollectSink{};
  errors.clear();
  EXPECT_EQ(TraceReadFiles(folder.Files(), got, errors), 1);
  EXPECT_NE(errors.find("c-first.trace: offset 42: truncated record"), std::string::npos) << errors;
}

TEST(TraceReader, ARunUnfoldsIntoItsPatternSpreadOverItsTime) {
  // A sleep, a call of index 3 with an out value 7, then the two again
  // twice as a run over 20 ms.
  TraceBytes t;
  t.Header().Raw(kSleep).Raw({kTraceCall, 8, 0, 0, kTagInt, 6, kTagInt, 0, kTagOutInt, 14});
  t.Raw({kTraceRun, 8, 0, 0xA0, 0x9C, 0x01, kTagInt, 4, kTagInt, 4});
  CollectSink sink;
  TraceFileInfo info;
  std::string error;
  ASSERT_TRUE(TraceReadBytes(t.bytes.data(), t.bytes.size(), "f", info, sink, error)) << error;
  ASSERT_EQ(sink.events.size(), 6u);
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_TRUE(sink.events[i].unfolded);
    EXPECT_EQ(sink.events[i].kind, i % 2 == 0 ? kTraceSleep : kTraceCall);
    EXPECT_EQ(sink.events[i].startUs, static_cast<int64_t>(i - 2) * 5000);
  }
  EXPECT_EQ(sink.events[5].endUs, 20000);
  EXPECT_EQ(sink.events[5].fields[2].number, 7);

  JsonlSink jsonl;
  ASSERT_TRUE(TraceReadBytes(t.bytes.data(), t.bytes.size(), "f", info, jsonl, error));
  EXPECT_NE(jsonl.out.find("{\"t_us\":0,\"abs_us\":0,\"kind\":\"call\",\"call\":"
                           "\"klvErrMsgGet\",\"status\":0,\"args\":[{\"out\":7}],\"unfolded\":{"
                           "\"period\":2,\"count\":2,\"index\":3,\"run_abs_us\":0,"
                           "\"run_dur_us\":20000}}"),
            std::string::npos)
      << jsonl.out;
}

// A run record stands for no more records than the recorder can write in
// its time (kTraceMaxRecordsPerUs for each microsecond of its duration and
// the one it starts in): a tiny file that claims millions of polls in no
// time is damaged, and nothing of the run is delivered.
TEST(TraceReader, ARunHoldsNoMoreRecordsThanItsTimeAllows) {
  struct Case {
    int64_t period;
    int64_t count;
    int64_t durationUs;
    const char* error;  // null when the run is read
  } cases[] = {
      {1, 64, 0, nullptr},
      {1, 65, 0, "offset 60: a run of 65 records in 0 us: more than its time can hold"},
      {2, 64, 1, nullptr},
      {2, 65, 1, "offset 60: a run of 130 records in 1 us: more than its time can hold"},
      {1, kTraceMaxRunRecords, 16383, nullptr},
      {1, kTraceMaxRunRecords, 16382,
       "offset 60: a run of 1048576 records in 16382 us: more than its time can hold"},
      {4, kTraceMaxRunRecords / 4, 0,
       "offset 60: a run of 1048576 records in 0 us: more than its time can hold"},
  };
  for (const Case& c : cases) {
    // Four sleeps (the pattern), then the run record.
    TraceBytes t;
    t.Header().Raw(kSleep).Raw(kSleep).Raw(kSleep).Raw(kSleep);
    TraceFields f;
    TracePutRun(f, c.period, c.count);
    TraceAppendRecord(t.bytes, kTraceRun, 0, 0, c.durationUs, f.Data(), f.Size());
    CollectSink sink;
    TraceFileInfo info;
    std::string error;
    const bool read = TraceReadBytes(t.bytes.data(), t.bytes.size(), "f", info, sink, error);
    const std::string what = std::to_string(c.period) + " x " + std::to_string(c.count) + " in " +
                             std::to_string(c.durationUs) + " us";
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << what << ": " << error;
      EXPECT_EQ(sink.events.size(), static_cast<size_t>(4 + c.period * c.count)) << what;
    } else {
      EXPECT_FALSE(read) << what;
      EXPECT_EQ(error, std::string("f: ") + c.error) << what;
      EXPECT_EQ(sink.events.size(), 4u) << what;
    }
  }
}

// What is no trace file at all is named as such, and an end record that a
// later file of its run follows is misplaced.
TEST(TraceReader, FilesThatAreNoTraceAndMisplacedEndsAreNamed) {
  TempFolder folder;
  auto write = [&](const std::string& name, const TraceBytes& t) {
    const std::string path = folder.path + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(t.bytes.data()),
              static_cast<std::streamsize>(t.bytes.size()));
    return path;
  };
  const std::string empty = folder.path + "/none";
  std::filesystem::create_directory(empty);
  const std::string first = write("a.trace", TraceBytes{}.Header(kTraceVersion, 0).Raw(kEnd));
  const std::string second = write("b.trace", TraceBytes{}.Header(kTraceVersion, 1).Raw(kSleep));
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
#ifndef _WIN32
      {"a character device", {"/dev/null"}, "/dev/null: not a trace file (a character device)\n"},
#endif
      {"a folder", {empty}, empty + ": not a trace file (a folder with no trace files)\n"},
      {"an end record before a later file of its run",
       {first, second},
       first + ": offset 36: an end record before the run's last record\n"},
  };
  for (const Case& c : cases) {
    CollectSink sink;
    std::string errors;
    EXPECT_EQ(TraceReadFiles(c.paths, sink, errors), 1) << c.what;
    EXPECT_EQ(errors, c.error) << c.what;
    for (const std::string& gap : sink.gaps) {
      EXPECT_EQ(gap.find("cut off"), std::string::npos) << c.what << ": " << gap;
    }
  }
}

TEST(TraceReader, TextsAreExportedAsUtf8Json) {
  EXPECT_EQ(TraceJsonString("Carregar Configura\xE7\xE3o"),
            "\"Carregar Configura\xC3\xA7\xC3\xA3o\"");
  EXPECT_EQ(TraceJsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
}

}  // namespace
