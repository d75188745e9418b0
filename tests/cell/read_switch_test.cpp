/*
 * Tests ReadSwitch, which takes one reading of a switch's mod value and then polls until that
 * value changes, returning the switch's value. The tests use the fixture's fake library and fake
 * desktop. Each poll sleeps once, which moves the fake clock 5 ms, then asks whether the Ei
 * responds and reads the mod again. A mod that stays put brings a time-out prompt at poll 1801,
 * and an Ei that does not respond brings a prompt at every poll. A failing library call gives one
 * report box and -1. Tests that loop over rows reset modReads, calls, boxes and statuses
 * themselves, because the fixture is shared across rows.
 */
#include "sensors/read_switch.h"

#include <string>

#include "tests/cell/cell_fixture.h"

namespace {

// Text of the reader's prompt when the Ei query returns 0.
const char kNotResponding[] =
    "Electronics Interface not responding.\nCheck cables and power light.";
constexpr UINT kPromptStyle = 0x2015;  // MB_RETRYCANCEL | MB_ICONERROR | MB_TASKMODAL

// The expected time-out text for switch n; for example, TimeOutText(4) names switch 4.
std::string TimeOutText(int n) {
  return "Unknown error reading switch " + std::to_string(n) +
         ".\nSwitch mod not updated within maximum timeout period.";
}

class ReadSwitchTest : public CellTest {
 protected:
  // The mod value stays put for the first `unchangedReads` reads after the
  // first one, then changes for good; a negative count never changes it.
  void ModChangesAfter(int unchangedReads) {
    // modReads also counts the first read, taken before polling. With unchangedReads 1799, reads 0
    // to 1799 give 0, and read 1800 (the 1800th poll's) gives 1.
    fake.on.klvSwitchModGet = [this, unchangedReads](KlvHandle, int32_t, int32_t* mod) {
      const int reads = modReads++;
      *mod = (unchangedReads >= 0 && reads > unchangedReads) ? 1 : 0;
      return 0;
    };
  }
  bool IsTimeOutPrompt(const BoxRecord& box) const {
    // An rfind at position 0 is a prefix test, so the switch number and the rest of the text do
    // not matter.
    return box.text.rfind("Unknown error reading switch", 0) == 0;
  }
  void ExpectPrompt(const BoxRecord& box, const std::string& text) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "Kelvo Error");
    EXPECT_EQ(box.style, kPromptStyle);
    // A null owner marks the reader's own prompt; the sort cycle's Ei prompt is owned by the form.
    EXPECT_EQ(box.owner, nullptr);
  }
  // Shared by the ModChangesAfter lambda and the later-failure test; table rows reset it to 0.
  int modReads = 0;
};

TEST_F(ReadSwitchTest, ModAlreadyChangedIsSeenAtTheFirstPoll) {
  fake.switchValue[3] = 1;
  A::LastStatus(*form) = 77;
  std::snprintf(A::MessageText(*form), kMessageTextSize, "%s", "kept");

  // One poll is enough here: one 5 ms sleep, then the second mod read differs and the value is
  // read.
  EXPECT_EQ(ReadSwitch(0x11, 3), 1);

  EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"klvSwitchModGet", "klvLptEiResponding",
                                                        "klvSwitchModGet", "klvSwitchValueGet"}));
  // Indices 0, 2 and 3 are the two mod reads and the value read. The Ei query at index 1 is left
  // out of the handle and number check.
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(fake.calls[i].Int(0), 0x11);
    EXPECT_EQ(fake.calls[i].Int(1), 3);
  }
  EXPECT_EQ(desktop.sleepCount, 1);
  EXPECT_EQ(desktop.nowMs, 5);
  EXPECT_TRUE(desktop.boxes.empty());
  // The reader keeps its status to itself.
  EXPECT_EQ(A::LastStatus(*form), 77);
  EXPECT_STREQ(A::MessageText(*form), "kept");
}

TEST_F(ReadSwitchTest, ValueIsReturnedAsTheLibraryGivesIt) {
  // Values come back untouched, 2 and -1 included.
  for (int32_t value : {0, 2, -1, 1}) {
    fake.switchValue[6] = value;
    EXPECT_EQ(ReadSwitch(1, 6), value);
  }
  EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(ReadSwitchTest, ElapsedWaitOf9000GivesNoPrompt) {
  // 1800 polls at 5 ms each come to exactly 9000 ms, which is still inside the limit.
  ModChangesAfter(1799);  // the 1800th poll sees the change
  fake.switchValue[2] = 1;

  EXPECT_EQ(ReadSwitch(1, 2), 1);
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(desktop.sleepCount, 1800);
  EXPECT_EQ(desktop.nowMs, 9000);
}

TEST_F(ReadSwitchTest, TimeOutPromptComesAtPoll1801BeforeItsModRead) {
  ModChangesAfter(-1);
  desktop.answers = {IDCANCEL};

  EXPECT_EQ(ReadSwitch(1, 4), -1);

  ASSERT_EQ(desktop.boxes.size(), 1u);
  ExpectPrompt(desktop.boxes[0], TimeOutText(4));
  // 9005 is 1801 sleeps of 5 ms. The prompt comes after the 1801st sleep and before that poll's
  // mod read, which is why there are only 1801 mod reads.
  EXPECT_EQ(desktop.boxes[0].atMs, 9005);
  EXPECT_EQ(desktop.sleepCount, 1801);
  EXPECT_EQ(fake.CountOf("klvSwitchModGet"), 1801);  // the first read and polls 1 to 1800
  // The Ei is still queried at poll 1801, ahead of the time-out prompt.
  EXPECT_EQ(fake.CountOf("klvLptEiResponding"), 1801);
  EXPECT_EQ(fake.CountOf("klvSwitchValueGet"), 0);
}

TEST_F(ReadSwitchTest, RetryRestartsTheWaitAndReadsTheModAtOnce) {
  // The mod changes just after the prompt: the poll's own mod read sees it.
  ModChangesAfter(1800);
  fake.switchValue[5] = 1;
  desktop.answers = {IDRETRY};

  EXPECT_EQ(ReadSwitch(1, 5), 1);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.sleepCount, 1801);
  ASSERT_GE(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls.back().name, "klvSwitchValueGet");
  EXPECT_EQ(fake.calls[fake.calls.size() - 2].name, "klvSwitchModGet");
}

TEST_F(ReadSwitchTest, AfterRetryTheNextPromptComes1801PollsLater) {
  ModChangesAfter(-1);
  desktop.answers = {IDRETRY, IDCANCEL};

  EXPECT_EQ(ReadSwitch(1, 5), -1);
  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes[0].atMs, 9005);
  // Retry restarts the count, so the second prompt comes 1801 sleeps later: 2 × 9005 ms.
  EXPECT_EQ(desktop.boxes[1].atMs, 2 * 9005);
  EXPECT_EQ(desktop.sleepCount, 2 * 1801);
}

TEST_F(ReadSwitchTest, NotRespondingPromptOnEveryPollThenTheTimeOutInTheSamePoll) {
  ModChangesAfter(-1);
  fake.responding = 0;
  // Each not-responding prompt gets Retry and the time-out prompt gets Cancel, so polling runs on
  // to the limit.
  desktop.answerBox = [this](const BoxRecord& box) {
    return IsTimeOutPrompt(box) ? IDCANCEL : IDRETRY;
  };

  EXPECT_EQ(ReadSwitch(1, 7), -1);

  // 1801 Ei prompts, one per poll, plus the time-out prompt that follows the Ei prompt of poll
  // 1801.
  ASSERT_EQ(desktop.boxes.size(), 1802u);
  for (size_t i = 0; i < 1801; ++i) {
    ExpectPrompt(desktop.boxes[i], kNotResponding);
    ASSERT_EQ(desktop.boxes[i].atMs, static_cast<int64_t>(5 * (i + 1)));
  }
  ExpectPrompt(desktop.boxes[1801], TimeOutText(7));
  EXPECT_EQ(desktop.boxes[1801].atMs, 9005);
  EXPECT_EQ(desktop.sleepCount, 1801);
}

// How each prompt takes each answer: the not-responding prompt goes on for
// every answer but Cancel, the time-out prompt only for Retry.
struct AnswerRow {
  const char* label;
  bool timeOut;  // which prompt is answered
  int answer;
  int32_t result;
};

TEST_F(ReadSwitchTest, PromptAnswers) {
  // A failed box (answer 0) lets the not-responding wait go on, but ends a time-out with -1.
  const AnswerRow rows[] = {
      {"not responding, Cancel", false, IDCANCEL, -1}, {"not responding, Retry", false, IDRETRY, 1},
      {"not responding, failed box", false, 0, 1},     {"time-out, Cancel", true, IDCANCEL, -1},
      {"time-out, Retry", true, IDRETRY, 1},           {"time-out, failed box", true, 0, -1},
  };
  for (const AnswerRow& row : rows) {
    SCOPED_TRACE(row.label);
    modReads = 0;
    fake.ClearCalls();
    desktop.boxes.clear();
    fake.switchValue[1] = 1;
    // {0, 1}: the first Ei query reports no response and later ones report a response.
    fake.responding = row.timeOut ? FakeSequence{1} : FakeSequence{0, 1};
    // Not responding: the mod changes at the first poll. Time-out: it
    // changes right after the prompt.
    ModChangesAfter(row.timeOut ? 1800 : 0);
    desktop.answers = {row.answer};

    EXPECT_EQ(ReadSwitch(1, 1), row.result);
    ASSERT_EQ(desktop.boxes.size(), 1u);
    ExpectPrompt(desktop.boxes[0], row.timeOut ? TimeOutText(1) : kNotResponding);
    // The value is read only when the read succeeds.
    EXPECT_EQ(fake.CountOf("klvSwitchValueGet"), row.result == 1 ? 1 : 0);
    if (!row.timeOut && row.result == -1) {
      // Cancel ends the read before the poll's mod read.
      EXPECT_EQ(fake.CountOf("klvSwitchModGet"), 1);
    }
  }
}

// Every failing call: one report with its context and the call's status,
// and -1.
struct FailureRow {
  const char* label;
  const char* entry;
  StatusCode status;
  std::string context;
  int sleeps;
};

TEST_F(ReadSwitchTest, EachFailingCallGivesOneReport) {
  // A failing first mod read comes before any sleep; the Ei and value failures come after one
  // poll.
  const FailureRow rows[] = {
      {"first mod read", "klvSwitchModGet", 31, "Error reading mod for switch 5.", 0},
      {"Ei query", "klvLptEiResponding", 32, "Error checking status of Ei.", 1},
      {"value read", "klvSwitchValueGet", -34, "Error reading value for switch 5.", 1},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.label);
    // Cleared so that only this row's entry fails.
    fake.statuses.clear();
    fake.statuses[row.entry] = row.status;
    desktop.boxes.clear();
    desktop.sleepCount = 0;

    EXPECT_EQ(ReadSwitch(1, 5), -1);
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text, LibraryReport(row.context, row.status));
    EXPECT_EQ(desktop.boxes[0].style, kReportStyle);
    EXPECT_EQ(desktop.sleepCount, row.sleeps);
  }
}

TEST_F(ReadSwitchTest, LaterModReadFailureGivesOneReport) {
  // The mod value stays put through poll 1; the read of poll 2 fails.
  fake.on.klvSwitchModGet = [this](KlvHandle, int32_t, int32_t* mod) {
    // Read 0 is the first read and read 1 is poll 1's, so poll 2's read fails after two sleeps.
    if (modReads++ == 2) return 33;
    *mod = 0;
    return 0;
  };
  EXPECT_EQ(ReadSwitch(1, 5), -1);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, LibraryReport("Error reading mod for switch 5.", 33));
  EXPECT_EQ(desktop.sleepCount, 2);
  EXPECT_EQ(fake.CountOf("klvSwitchValueGet"), 0);
}

TEST_F(ReadSwitchTest, RejectedSwitchNumberFailsAtTheFirstModReadWithoutSleeping) {
  fake.on.klvSwitchModGet = [](KlvHandle, int32_t n, int32_t* mod) {
    // The fake rejects switch numbers outside 1 to 7 with 23. The reader passes 9 through as it
    // stands, so the first mod read fails.
    if (n < 1 || n > 7) return 23;
    *mod = 0;
    return 0;
  };
  EXPECT_EQ(ReadSwitch(1, 9), -1);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, LibraryReport("Error reading mod for switch 9.", 23));
  EXPECT_EQ(desktop.sleepCount, 0);
  EXPECT_EQ(PanelCalls(), std::vector<std::string>{"klvSwitchModGet"});
}

}  // namespace
