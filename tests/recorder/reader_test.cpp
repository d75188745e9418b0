// Damaged and foreign traces: one clear error naming the offset, the
// records before it delivered, never more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recorder/trace_test_util.h"
#include "trace/jsonl_export.h"
#include "trace/trace_reader.h"

namespace {

// A sleep of 5 ms (kind, length 5: dt 0, duration 0, int 5 zigzagged).
const std::initializer_list<uint8_t> kSleep = {kTraceSleep, 4, 0, 0, kTagInt, 10};

TEST(TraceReader, DamagedFilesGiveOneErrorWithTheirOffset) {
  struct Case {
    const char* what;
    TraceBytes bytes;
    const char* error;
    size_t delivered;
  };
  std::vector<Case> cases = {
      {"an empty file", TraceBytes{}, "offset 0: not a trovik trace", 0},
      {"a text file", TraceBytes{}.Raw({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}),
       "offset 0: not a trovik trace", 0},
      {"a header cut short", TraceBytes{}.Raw({'T', 'R', 'V', 'K', 'T', 'R', 'C', '\n', 1, 0, 36}),
       "offset 11: truncated header", 0},
      {"another version", TraceBytes{}.Header(2), "offset 8: trace format version 2", 0},
      {"a good sleep then an unknown kind", TraceBytes{}.Header().Raw(kSleep).Raw({99, 0}),
       "offset 42: unknown record kind 99", 1},
      {"an impossible length", TraceBytes{}.Header().Raw({kTraceSleep, 0xFF, 0xFF, 0x7F}),
       "offset 36: impossible record length", 0},
      {"a record cut short", TraceBytes{}.Header().Raw(kSleep).Raw({kTraceSleep, 4, 0, 0}),
       "offset 42: truncated record", 1},
      {"a length varint cut short", TraceBytes{}.Header().Raw({kTraceSleep, 0x80}),
       "offset 36: truncated record", 0},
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

TEST(TraceReader, TextsAreExportedAsUtf8Json) {
  EXPECT_EQ(TraceJsonString("Carregar Configura\xE7\xE3o"),
            "\"Carregar Configura\xC3\xA7\xC3\xA3o\"");
  EXPECT_EQ(TraceJsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
}

}  // namespace
