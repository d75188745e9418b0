// The event log reader: the lines the cell writes, read in place, and every
// other form of the same fields, read by the full JSON reader, give the
// same event, time and fields.
#include "timeline/event_log_reader.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

using Line = EventLogReader::Line;

struct Case {
  std::string line;
  Line kind;
  int64_t t;
  const char* event;
  const char* macro;  // the "macro" text
  int32_t row;        // the "row" number, -1 when absent or not a whole number
};

TEST(EventLogReader, EveryFormOfALineGivesTheSameFields) {
  const Case cases[] = {
      // As the cell writes them.
      {R"({"t":0,"event":"load","parts":9})", Line::kEvent, 0, "load", "", -1},
      {R"({"t":850,"event":"syntax_error","macro":"descanso","row":91,"col":8})", Line::kEvent, 850,
       "syntax_error", "descanso", 91},
      {R"({"t":123456789012345,"event":"ei_lost"})", Line::kEvent, 123456789012345, "ei_lost", "",
       -1},
      // The same fields in other JSON forms.
      {R"( { "t" : 850 , "event" : "fault", "macro" : "descanso", "row" : 91 } )", Line::kEvent,
       850, "fault", "descanso", 91},
      {"{\"t\":5,\"event\":\"fault\",\"row\":2}\r", Line::kEvent, 5, "fault", "", 2},
      {R"({"t":5,"event":"fault","macro":"a\"b","row":2.9})", Line::kEvent, 5, "fault", "a\"b", 2},
      {R"({"t":5,"event":"fault","macro":"op\u00e7\u00e3o","row":-3})", Line::kEvent, 5, "fault",
       "op\xC3\xA7\xC3\xA3o", -3},
      {"{\"t\":5,\"event\":\"fault\",\"macro\":\"op\xE7\xE3o\"}", Line::kEvent, 5, "fault",
       "op\xC3\xA7\xC3\xA3o", -1},
      {R"({"t":5e2,"event":"fault","row":1e1})", Line::kEvent, 500, "fault", "", 10},
      {R"({"t":-0,"event":"fault","row":-0})", Line::kEvent, 0, "fault", "", 0},
      {R"({"t":1234567890123456,"event":"x"})", Line::kEvent, 1234567890123456, "x", "", -1},
      {R"({"t":1,"event":"a","macro":null,"row":true})", Line::kEvent, 1, "a", "", -1},
      {R"({"t":1,"event":"a","row":3000000000})", Line::kEvent, 1, "a", "", -1},
      // Not event lines.
      {"", Line::kBlank, 0, "", "", -1},
      {" \t\r", Line::kBlank, 0, "", "", -1},
      {R"({})", Line::kBad, 0, "", "", -1},
      {R"({"t":01,"event":"a"})", Line::kBad, 0, "", "", -1},
      {R"({"t":1,"event":"a"}x)", Line::kBad, 0, "", "", -1},
      {R"({"t":1,"event":"a")", Line::kBad, 0, "", "", -1},
      {R"({"t":"1","event":"a"})", Line::kBad, 0, "", "", -1},
      {R"({"t":1,"event":2})", Line::kBad, 0, "", "", -1},
      {R"({"t":-1,"event":"a"})", Line::kBad, 0, "", "", -1},
      {R"({"t":9000000000000000,"event":"a"})", Line::kBad, 0, "", "", -1},
      {R"({"event":"a"})", Line::kBad, 0, "", "", -1},
      {R"([1,2])", Line::kBad, 0, "", "", -1},
  };
  // Read, and ReadHead (the head at once, the rest on demand), which gives
  // the same for every line but the bad ones it does not look at in full.
  EventLogReader reader;
  for (const bool head : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line + (head ? " (head)" : ""));
      if (head && c.kind == Line::kBad) continue;
      ASSERT_EQ(head ? reader.ReadHead(c.line) : reader.Read(c.line), c.kind);
      if (c.kind != Line::kEvent) continue;
      EXPECT_EQ(reader.Time(), c.t);
      EXPECT_EQ(reader.Event(), c.event);
      EXPECT_EQ(reader.Text("macro"), c.macro);
      EXPECT_EQ(reader.Int("row", -1), c.row);
      EXPECT_EQ(reader.Text("no such key"), "");
    }
  }
}

TEST(EventLogReader, TheHeadAloneLooksAtTheHeadOnly) {
  EventLogReader reader;
  const std::string damaged = R"({"t":7,"event":"macro_start","macro":"sem_v)";
  EXPECT_EQ(reader.Read(damaged), Line::kBad);
  ASSERT_EQ(reader.ReadHead(damaged), Line::kEvent);
  EXPECT_EQ(reader.Time(), 7);
  EXPECT_EQ(reader.Event(), "macro_start");
  EXPECT_EQ(reader.Text("macro"), "");
  // A repeated key counts with its last value; the head alone takes the
  // time and event at the head.
  const std::string repeated = R"({"t":1,"event":"a","event":"b","row":1,"row":{"n":2}})";
  ASSERT_EQ(reader.Read(repeated), Line::kEvent);
  EXPECT_EQ(reader.Event(), "b");
  EXPECT_EQ(reader.Int("row", -1), -1);
  ASSERT_EQ(reader.ReadHead(repeated), Line::kEvent);
  EXPECT_EQ(reader.Event(), "a");
  EXPECT_EQ(reader.Int("row", -1), -1);
  // A line that does not begin as the cell writes it is read in full.
  EXPECT_EQ(reader.ReadHead(R"({"event":"a","t":1}x)"), Line::kBad);
  EXPECT_EQ(reader.ReadHead(R"({"t":-1,"event":"a"})"), Line::kBad);
}

TEST(EventLogReader, FieldsStayValidUntilTheNextLine) {
  EventLogReader reader;
  const std::string plain = R"({"t":1,"event":"macro_start","macro":"sem_vaga"})";
  const std::string escaped = R"({"t":2,"event":"macro_start","macro":"vaga\u005Fpalet1"})";
  ASSERT_EQ(reader.Read(plain), Line::kEvent);
  EXPECT_EQ(reader.Text("macro"), "sem_vaga");
  ASSERT_EQ(reader.Read(escaped), Line::kEvent);
  EXPECT_EQ(reader.Text("macro"), "vaga_palet1");
  EXPECT_EQ(reader.Time(), 2);
  ASSERT_EQ(reader.Read(plain), Line::kEvent);
  EXPECT_EQ(reader.Event(), "macro_start");
  EXPECT_EQ(reader.Text("macro"), "sem_vaga");
}

}  // namespace
