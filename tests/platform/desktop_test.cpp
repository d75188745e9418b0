// The headless desktop as the panel's tests rely on it.
#include <gtest/gtest.h>

#include "platform/testing/test_desktop.h"
#include "platform/vcl.h"

namespace {

// Each box takes the first answer found: the queued answers in order, then the answerBox rule,
// then the style's first button.
TEST(TestDesktop, AnswersFromQueueThenRuleThenFirstButton) {
  TestDesktop desktop;
  desktop.answers = {IDNO};
  desktop.answerBox = [](const BoxRecord& box) {
    return (box.style & MB_TYPEMASK) == MB_RETRYCANCEL ? IDCANCEL : 0;
  };
  EXPECT_EQ(MessageBoxA(nullptr, "a", "c", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "b", "c", MB_RETRYCANCEL), IDCANCEL);
  desktop.answerBox = nullptr;
  // With the queue spent and the rule cleared, the first button answers: Yes for MB_YESNO, Retry
  // for MB_RETRYCANCEL.
  EXPECT_EQ(MessageBoxA(nullptr, "c", "c", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "d", "c", MB_RETRYCANCEL), IDRETRY);
  ASSERT_EQ(desktop.boxes.size(), 4u);
  EXPECT_EQ(desktop.boxes[1].text, "b");
  EXPECT_EQ(desktop.boxes[1].answer, IDCANCEL);
}

TEST(TestDesktop, SleepsAdvanceTheVirtualClockOnly) {
  TestDesktop desktop;
  int64_t seen = -1;
  desktop.onSleep = [&](DWORD) { seen = desktop.nowMs; };
  Sleep(9000);
  Sleep(5);
  EXPECT_EQ(desktop.nowMs, 9005);
  // The hook saw 9005 on the second sleep, so the clock moves before onSleep is called.
  EXPECT_EQ(seen, 9005);
  EXPECT_EQ(desktop.sleepCount, 2);
}

TEST(TestDesktop, LabelsSizeToTheirLines) {
  TestDesktop desktop;
  TForm form(nullptr);
  auto* label = new TLabel(&form);
  label->SetBounds(16, 45, 71, 13);
  label->SetCaption("Robot built.\n Name: r\n Servos: 6\n AuxOutputs: 2");
  // The widest line sets the width: 14 characters against 12 for "Robot built.", replacing the 71
  // given to SetBounds.
  EXPECT_EQ(label->Width(), 14 * desktop.charWidth);  // " AuxOutputs: 2"
  EXPECT_EQ(label->Height(), 4 * desktop.lineHeight);
  EXPECT_EQ(label->Left(), 16);
  label->SetCaption("");
  // An empty caption still keeps one line's height.
  EXPECT_EQ(label->Height(), desktop.lineHeight);
}

TEST(TestDesktop, PreviousDesktopComesBack) {
  TestDesktop outer;
  {
    TestDesktop inner;
    MessageBoxA(nullptr, "x", "y", MB_OK);
    EXPECT_EQ(inner.boxes.size(), 1u);
  }
  // Leaving the inner scope hands the calls back to outer, which records only this box.
  MessageBoxA(nullptr, "x", "y", MB_OK);
  EXPECT_EQ(outer.boxes.size(), 1u);
}

}  // namespace
