/*
 * Tests ReportError and ReportLibraryError against a TestDesktop that records message boxes and a
 * fake error-text library installed in RobotApi. The fake functions reach the fixture's
 * FakeErrorTexts through the global fake pointer. SetUp points that pointer at texts, and TearDown
 * clears it together with RobotApi, so the fakes can only run inside a fixture test. Each fake
 * call is logged with its status and buffer size, which lets the cases check the order of size
 * queries and fetches. That order includes the chain of replacing reports that follows when a
 * lookup itself fails.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/test_desktop.h"
#include "robotlib/robot_api.h"

namespace {

// What the fake library answers for one status: the size query's status
// and size, then the fetch's status and the bytes it writes (exactly as
// given, terminator included or not, cut to the buffer).
struct Lookup {
  StatusCode sizeStatus = 0;
  int32_t size = 0;
  StatusCode getStatus = 0;
  std::string bytes;
};

// A successful lookup. The size counts the terminator, so "text of 17" (10 characters) gives 11,
// the size seen in the Described case's "Get 17 into 11".
Lookup Described(const std::string& text) {
  return {0, static_cast<int32_t>(text.size() + 1), 0, text + '\0'};
}

struct FakeErrorTexts {
  std::function<Lookup(StatusCode)> answer;
  std::vector<std::string> calls;
  std::vector<char*> buffers;  // every buffer a fetch was given
};

// Global because the fakes are plain function pointers with no context argument; it is null
// outside a fixture test.
FakeErrorTexts* fake = nullptr;

StatusCode KLV_CALL FakeSizeOf(StatusCode status, int32_t* size) {
  fake->calls.push_back("SizeOf " + std::to_string(status));
  const Lookup lookup = fake->answer(status);
  // A failing size query returns its status and leaves *size as the caller set it.
  if (lookup.sizeStatus != 0) return lookup.sizeStatus;
  *size = lookup.size;
  return 0;
}

StatusCode KLV_CALL FakeGet(StatusCode status, char* buffer, int32_t size, int32_t* written) {
  fake->calls.push_back("Get " + std::to_string(status) + " into " + std::to_string(size));
  fake->buffers.push_back(buffer);
  const Lookup lookup = fake->answer(status);
  // Copies at most size bytes, so bytes longer than the buffer are cut with no terminator.
  const size_t count = std::min(lookup.bytes.size(), static_cast<size_t>(size));
  std::memcpy(buffer, lookup.bytes.data(), count);
  *written = static_cast<int32_t>(count);
  // The bytes are copied even when getStatus is non-zero, so a failed fetch still fills the
  // buffer; the buffer-release test depends on this.
  return lookup.getStatus;
}

// The description line shown whenever no text could be fetched.
const std::string kUnavailable = "Error Description: unavailable";

// Expected box text for a fetched description, with the code written after the KLV_ prefix.
std::string Box(const std::string& context, const std::string& code, const std::string& desc) {
  return context + "\nKelvo Error Code: KLV_" + code + "\nError Description: " + desc;
}

class ReportTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clearing RobotApi leaves both error-text entries null, so a test that never binds them
    // exercises the path without a library.
    RobotApi = {};
    fake = &texts;
  }
  void TearDown() override {
    RobotApi = {};
    fake = nullptr;
  }
  void BindErrorTexts(bool sizeOf = true, bool get = true) {
    // Either entry can be left null, to check that the report falls back to kUnavailable without
    // calling the other entry.
    RobotApi.klvErrMsgSizeOf = sizeOf ? FakeSizeOf : nullptr;
    RobotApi.klvErrMsgGet = get ? FakeGet : nullptr;
  }
  void ExpectOneErrorBox(const std::string& text) {
    ASSERT_EQ(desktop.boxes.size(), 1u);
    const BoxRecord& box = desktop.boxes[0];
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "Kelvo Error");
    // Every box, plain or from the library, has the same style, caption and null owner.
    EXPECT_EQ(box.style, 0x2010u);
    EXPECT_EQ(box.owner, nullptr);
  }

  TestDesktop desktop;
  FakeErrorTexts texts;
};

TEST_F(ReportTest, ReportErrorShowsTheFormattedTextInOneBox) {
  // With no format arguments, the text is shown unchanged.
  ReportError("Ei not responding.");
  ExpectOneErrorBox("Ei not responding.");

  desktop.boxes.clear();
  ReportError("Macro \"%s\" failed with %d.", "sem_vaga", -3);
  ExpectOneErrorBox("Macro \"sem_vaga\" failed with -3.");
}

TEST_F(ReportTest, ReportErrorCutsALongTextAt255Characters) {
  const std::string longText(600, 'x');
  ReportError("%s", longText.c_str());
  // 600 characters become 255, because the box text is capped there.
  ExpectOneErrorBox(std::string(255, 'x'));
}

// One row of the table-driven test: which entries are bound, how the fake answers, what is
// reported, and the exact box and call log expected.
struct LibraryCase {
  const char* name;
  bool sizeOfBound;
  bool getBound;
  std::function<Lookup(StatusCode)> library;
  std::string context;
  StatusCode status;
  std::string box;                 // the one box shown
  std::vector<std::string> calls;  // the library calls, in order
};

Lookup DescribeEveryStatus(StatusCode status) {
  // Adds the terminator, so the expected fetch size is the text length plus one. For example,
  // "text of 1005" has 12 characters, hence "Get 1005 into 13".
  return Described("text of " + std::to_string(status));
}

std::vector<LibraryCase> LibraryCases() {
  const std::string ctx = "Error loading configuration file.";
  std::vector<LibraryCase> cases = {
      {"NoEntries",
       false,
       false,
       DescribeEveryStatus,
       ctx,
       17,
       ctx + "\nKelvo Error Code: KLV_17\n" + kUnavailable,
       {}},
      {"OnlySizeOf",
       true,
       false,
       DescribeEveryStatus,
       ctx,
       17,
       ctx + "\nKelvo Error Code: KLV_17\n" + kUnavailable,
       {}},
      {"OnlyGet",
       false,
       true,
       DescribeEveryStatus,
       ctx,
       17,
       ctx + "\nKelvo Error Code: KLV_17\n" + kUnavailable,
       {}},
      {"Described",
       true,
       true,
       DescribeEveryStatus,
       ctx,
       17,
       Box(ctx, "17", "text of 17"),
       {"SizeOf 17", "Get 17 into 11"}},
      {"PanelCodeLookedUpLikeAnyOther",
       true,
       true,
       DescribeEveryStatus,
       "Error initializing DLL.",
       1005,
       Box("Error initializing DLL.", "1005", "text of 1005"),
       {"SizeOf 1005", "Get 1005 into 13"}},
      {"SizeQueryFails",
       true,
       true,
       [](StatusCode s) {
         // The size query for 17 fails with 5. The report is then replaced by one about the size
         // query, and 5 is looked up normally: "text of 5" gives "Get 5 into 10".
         return s == 17 ? Lookup{5, 0, 0, ""} : DescribeEveryStatus(s);
       },
       ctx,
       17,
       Box("Error getting size of error description.", "5", "text of 5"),
       {"SizeOf 17", "SizeOf 5", "Get 5 into 10"}},
      {"FetchFails",
       true,
       true,
       [](StatusCode s) {
         // Size 40 is accepted and the fetch then fails with 9. The log shows the 40-byte fetch of
         // 17 before the replacing report's lookup of 9.
         return s == 17 ? Lookup{0, 40, 9, ""} : DescribeEveryStatus(s);
       },
       ctx,
       17,
       Box("Error getting error description.", "9", "text of 9"),
       {"SizeOf 17", "Get 17 into 40", "SizeOf 9", "Get 9 into 10"}},
      {"NegativeStatus",
       true,
       true,
       DescribeEveryStatus,
       ctx,
       -42,
       Box(ctx, "-42", "text of -42"),
       {"SizeOf -42", "Get -42 into 12"}},
      {"SmallestStatus",
       true,
       true,
       DescribeEveryStatus,
       ctx,
       INT_MIN,
       Box(ctx, "-2147483648", "text of -2147483648"),
       {"SizeOf -2147483648", "Get -2147483648 into 20"}},
      {"LargestStatus",
       true,
       true,
       DescribeEveryStatus,
       ctx,
       INT_MAX,
       Box(ctx, "2147483647", "text of 2147483647"),
       {"SizeOf 2147483647", "Get 2147483647 into 19"}},
      {"PercentInContextShownLiterally",
       false,
       false,
       DescribeEveryStatus,
       "100% of %s %d %n done",
       3,
       "100% of %s %d %n done\nKelvo Error Code: KLV_3\n" + kUnavailable,
       {}},
      {"PercentInDescriptionShownLiterally",
       true,
       true,
       [](StatusCode) { return Described("50%s %n"); },
       ctx,
       3,
       Box(ctx, "3", "50%s %n"),
       {"SizeOf 3", "Get 3 into 8"}},
      // Every lookup fails with the next status: the chain stops after three
      // replacing reports and shows the last one without a description.
      {"ChainIsBounded",
       true,
       true,
       [](StatusCode s) {
         // Statuses 17, 18 and 19 are queried, and the report for 20 is shown without a lookup,
         // giving KLV_20.
         return Lookup{s + 1, 0, 0, ""};
       },
       ctx,
       17,
       "Error getting size of error description.\nKelvo Error Code: KLV_20\n" + kUnavailable,
       {"SizeOf 17", "SizeOf 18", "SizeOf 19"}},
      {"FailingFetchesChainBounded",
       true,
       true,
       [](StatusCode s) {
         // Each fetch fails with its status plus 100. So 1, 101 and 201 are looked up, and the
         // report for 301 is shown with no description.
         return Lookup{0, 4, s + 100, ""};
       },
       ctx,
       1,
       "Error getting error description.\nKelvo Error Code: KLV_301\n" + kUnavailable,
       {"SizeOf 1", "Get 1 into 4", "SizeOf 101", "Get 101 into 4", "SizeOf 201",
        "Get 201 into 4"}},
      {"ChainEndsAtFirstSuccess",
       true,
       true,
       [](StatusCode s) {
         // 18 and 19 are replacing reports. The lookup for 19 succeeds, so the chain stops there
         // and shows 19's text under the size-query context.
         return s < 19 ? Lookup{s + 1, 0, 0, ""} : DescribeEveryStatus(s);
       },
       ctx,
       17,
       Box("Error getting size of error description.", "19", "text of 19"),
       {"SizeOf 17", "SizeOf 18", "SizeOf 19", "Get 19 into 11"}},
      {"ZeroSize",
       true,
       true,
       [](StatusCode) {
         // A zero size is never fetched: the log ends after the size query and the description is
         // unavailable.
         return Lookup{0, 0, 0, ""};
       },
       ctx,
       17,
       ctx + "\nKelvo Error Code: KLV_17\n" + kUnavailable,
       {"SizeOf 17"}},
      {"NegativeSize",
       true,
       true,
       [](StatusCode) {
         // A negative size is likewise not fetched.
         return Lookup{0, -8, 0, ""};
       },
       ctx,
       17,
       ctx + "\nKelvo Error Code: KLV_17\n" + kUnavailable,
       {"SizeOf 17"}},
      {"AbsurdSize",
       true,
       true,
       [](StatusCode) {
         // INT_MAX is refused while 65536 in the next case is fetched, so the accepted limit lies
         // between the two.
         return Lookup{0, INT_MAX, 0, ""};
       },
       ctx,
       17,
       ctx + "\nKelvo Error Code: KLV_17\n" + kUnavailable,
       {"SizeOf 17"}},
      {"LargestBelievedSize",
       true,
       true,
       [](StatusCode) {
         // "big" plus its terminator, written into a 65536-byte buffer: the text ends at the
         // terminator.
         return Lookup{0, 64 * 1024, 0, std::string("big", 4)};
       },
       ctx,
       17,
       Box(ctx, "17", "big"),
       {"SizeOf 17", "Get 17 into 65536"}},
      {"NoTerminatorInBuffer",
       true,
       true,
       [](StatusCode) {
         // All eight bytes fill the buffer with no terminator. The box shows seven, so the last
         // byte is lost to the terminator.
         return Lookup{0, 8, 0, "ABCDEFGH"};
       },
       ctx,
       17,
       Box(ctx, "17", "ABCDEFG"),
       {"SizeOf 17", "Get 17 into 8"}},
  };

  // A description longer than the box: the text is cut at 255 characters.
  const std::string longDescription(400, 'd');
  // The fetch is 401 bytes, the 400 characters plus the terminator. The box holds the whole text
  // cut at 255 characters.
  const std::string full = Box(ctx, "17", longDescription);
  cases.push_back({"DescriptionLongerThanTheBox",
                   true,
                   true,
                   [longDescription](StatusCode) { return Described(longDescription); },
                   ctx,
                   17,
                   full.substr(0, 255),
                   {"SizeOf 17", "Get 17 into 401"}});
  // So is a context longer than the box.
  const std::string longContext(300, 'c');
  // Both entries are unbound, so no lookup happens and only the cut of the context is checked.
  cases.push_back({"ContextLongerThanTheBox",
                   false,
                   false,
                   DescribeEveryStatus,
                   longContext,
                   17,
                   longContext.substr(0, 255),
                   {}});
  return cases;
}

TEST_F(ReportTest, LibraryReportShowsOneBoxForEveryCase) {
  // All cases run in one test, so the boxes and calls are cleared per case, and SCOPED_TRACE names
  // any failing case.
  for (const LibraryCase& c : LibraryCases()) {
    SCOPED_TRACE(c.name);
    desktop.boxes.clear();
    texts.calls.clear();
    texts.answer = c.library;
    BindErrorTexts(c.sizeOfBound, c.getBound);

    ReportLibraryError(c.context.c_str(), c.status);

    ExpectOneErrorBox(c.box);
    EXPECT_EQ(texts.calls, c.calls);
  }
}

TEST_F(ReportTest, FailedFetchReleasesItsBufferOnlyAfterTheReplacingBox) {
  const char marker[] = "description buffer still held..";
  texts.answer = [&](StatusCode s) {
    // The fetch of 17 writes the whole marker into its buffer and then fails with 9.
    if (s == 17) return Lookup{0, sizeof marker, 9, std::string(marker, sizeof marker)};
    return DescribeEveryStatus(s);
  };
  BindErrorTexts();
  bool checkedAtBox = false;
  // The hook runs when a box is shown, so the check sees the buffer while the replacing report is
  // on screen.
  desktop.onEvent = [&](const char* kind) {
    if (std::strcmp(kind, "box") != 0) return;
    // The failed fetch's buffer is still allocated and untouched while the
    // replacing report is shown (freed memory is clobbered by the
    // allocator, or caught by the address sanitizer).
    ASSERT_FALSE(texts.buffers.empty());
    EXPECT_EQ(std::memcmp(texts.buffers[0], marker, sizeof marker), 0);
    checkedAtBox = true;
  };

  ReportLibraryError("Error reading switch.", 17);

  // Without this check, a box hook that never ran would let the marker check pass unseen.
  EXPECT_TRUE(checkedAtBox);
  ExpectOneErrorBox(Box("Error getting error description.", "9", "text of 9"));
  // sizeof marker counts the terminator: 31 characters give "Get 17 into 32".
  EXPECT_EQ(texts.calls,
            (std::vector<std::string>{"SizeOf 17", "Get 17 into 32", "SizeOf 9", "Get 9 into 10"}));
}

}  // namespace
