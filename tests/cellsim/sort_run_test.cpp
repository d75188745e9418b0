// The panel's own code against the built library, in virtual time: the
// configuration press, then the endless sort cycle over a seeded run of 200
// parts, ended by an Ei outage answered with Cancel at the cycle's prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/main_form.h"
#include "cellsim/cellsim_api.h"
#include "platform/testing/test_desktop.h"
#include "tests/cellsim/test_host.h"
#include "tests/support/main_form_access.h"

namespace {

struct Extras {
  decltype(&cellsimSnapshotGet) snapshot = nullptr;
  decltype(&cellsimClockUseDriven) useDriven = nullptr;
  decltype(&cellsimClockAdvance) advance = nullptr;
  decltype(&cellsimEiDropAfter) dropEi = nullptr;
};

template <typename F>
void Resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(cellsim_test::FindExport(handle, name));
}

CellSnapshot Snap(const Extras& x) {
  CellSnapshot s;
  std::memset(&s, 0, sizeof s);
  EXPECT_EQ(x.snapshot(&s, sizeof s), 0);
  return s;
}

// Every part delivered and none left on the belt, in the gripper or in the
// buffer: the cell has nothing more to sort.
bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

constexpr UINT kCycleEiPromptStyle = 0x15;  // the cycle's own prompt, owned by the form
constexpr int64_t kGiveUpMs = 4LL * 3600 * 1000;

}  // namespace

TEST(SortRun, TwoHundredSeededPartsEndOnTheirOwnPallets) {
  // The same file the panel binds: the loader hands out the one loaded instance.
  void* handle = cellsim_test::OpenLibrary(CELLSIM_LIBRARY);
  ASSERT_NE(handle, nullptr) << cellsim_test::LoadError();
  Extras x;
  Resolve(handle, "cellsimSnapshotGet", x.snapshot);
  Resolve(handle, "cellsimClockUseDriven", x.useDriven);
  Resolve(handle, "cellsimClockAdvance", x.advance);
  Resolve(handle, "cellsimEiDropAfter", x.dropEi);
  ASSERT_TRUE(x.snapshot && x.useDriven && x.advance && x.dropEi);
  ASSERT_EQ(x.useDriven(1), 0);

  TestDesktop desktop;
  bool dropped = false;
  int64_t droppedAt = -1;
  // Every planned part is somewhere at every step: still to come, in the
  // cell or shipped. The smallest such total over the run must be them all.
  int32_t minConserved = INT32_MAX;
  bool conserved = true;
  desktop.onSleep = [&](DWORD ms) {
    ASSERT_EQ(x.advance(static_cast<int32_t>(ms)), 0);
    CellSnapshot s = Snap(x);
    int32_t n = (s.conveyorPart != 0) + (s.gripperPart != 0) + s.bufferCount + s.shippedCorrect +
                s.shippedMisplaced;
    for (const CellPallet& p : s.pallets) n += p.count;
    if (n != s.partsDelivered) conserved = false;
    if (s.configured) minConserved = std::min(minConserved, n + s.partsPlanned - s.partsDelivered);
    // A completion poll once all is sorted: take the Ei away so that the
    // cycle's prompt comes and Cancel ends the cycle.
    if (ms == 500 && !dropped && s.configured && (AllSorted(s) || s.timeMs > kGiveUpMs)) {
      ASSERT_EQ(x.dropEi(0, 60000), 0);
      dropped = true;
      droppedAt = s.timeMs;
    }
  };
  desktop.answerBox = [](const BoxRecord& b) {
    return b.style == kCycleEiPromptStyle ? IDCANCEL : IDRETRY;
  };

  TMainForm form(nullptr);
  ASSERT_EQ(MainFormAccess::LastStatus(form), 0);
  ASSERT_TRUE(desktop.boxes.empty()) << desktop.boxes.front().text;
  form.bnLoadConfigurationClick(nullptr);
  ASSERT_EQ(MainFormAccess::LastStatus(form), 0);
  ASSERT_TRUE(desktop.boxes.empty()) << desktop.boxes.front().text;
  EXPECT_EQ(form.lbEiInfo->Caption(), "Ei enabled. LPT1 - IRQ7");

  form.bnReadSwitchClick(nullptr);

  ASSERT_TRUE(dropped) << "the cycle ended before the run was done";
  ASSERT_EQ(desktop.boxes.size(), 1u) << desktop.boxes.front().text;
  EXPECT_EQ(desktop.boxes[0].style, kCycleEiPromptStyle);
  EXPECT_EQ(MainFormAccess::LastStatus(form), 0);

  CellSnapshot s = Snap(x);
  EXPECT_LT(droppedAt, kGiveUpMs) << "the cell did not finish sorting";
  EXPECT_TRUE(conserved) << "a part went missing at some step";
  EXPECT_EQ(s.partsPlanned, 200);
  EXPECT_EQ(s.partsDelivered, 200);
  EXPECT_EQ(s.faultCount, 0) << s.faultText;
  EXPECT_EQ(s.shippedMisplaced, 0);
  int32_t onPallets = 0;
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(s.pallets[p].misplaced, 0) << "pallet " << p + 1;
    onPallets += s.pallets[p].count;
  }
  EXPECT_EQ(s.shippedCorrect + onPallets, 200) << "every part on its pallet or shipped";
  EXPECT_GT(s.palletsReplaced, 0);
  std::printf("simulated %lld ms, %d macros, %d pallets replaced, %d shipped\n",
              static_cast<long long>(s.timeMs), s.macrosStarted, s.palletsReplaced,
              s.shippedCorrect);
  EXPECT_EQ(minConserved, 200);
  form.DoDestroy();
  cellsim_test::CloseLibrary(handle);
}
