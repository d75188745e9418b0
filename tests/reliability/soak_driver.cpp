/*
 * Drives one long sort run and judges it afterwards. RunSoak fills the configuration template with
 * the part count and seed in a scratch folder, enters that folder, presses load configuration and,
 * only if that showed no box, presses read switch. SoakRun keeps only counters in the caller's
 * SoakResult, checks part conservation at each completion poll, samples memory once a thousand
 * parts have arrived, and ends the cycle once all are sorted or time runs out. SortedExactly then
 * reports the first problem it finds.
 */
#include "tests/reliability/soak_driver.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "headless/headless_run.h"
#include "headless/run_folder.h"
#include "platform/winapi.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMaxSimulatedMsPerPart = 60000;  // far beyond what a part needs

int64_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  // statm's first two fields are total and resident size, both in pages.
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : 0;
}

int64_t HeapInUseBytes() {
  return static_cast<int64_t>(mallinfo2().uordblks);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

// The soak's run: lean bookkeeping only (counters, no records), conservation
// at every completion poll, ended once every part is sorted or at the first
// box.
class SoakRun : public HeadlessRun {
 public:
  SoakRun(HeadlessDesktop& desktop, int32_t parts, SoakResult& r)
      : HeadlessRun(desktop), parts_(parts), r_(r) {}

 private:
  int AnswerBox(const BoxRecord& box) override {
    // Only the first box's text is kept; later boxes only raise the count.
    if (++r_.boxes == 1) r_.firstBox = box.text;
    // Once the run is ending, Cancel at the cycle's prompt is what stops the press.
    if (IsCyclePrompt(box) && Ending()) return IDCANCEL;
    if (!Ending() && r_.failure.empty()) r_.failure = "a box during the run: " + box.text;
    // Anything unexpected ends the run at the cycle's next prompt.
    EndCycleSoon();
    return FirstButtonAnswer(box.style);
  }
  void Slept(DWORD, bool completionPoll) override {
    ++r_.sleeps;
    if (!completionPoll || Ending()) return;
    ++r_.polls;
    const CellSnapshot s = Snapshot();
    const std::string lost = LostPartsProblem(s);
    if (!lost.empty() && r_.conserved) {
      r_.conserved = false;
      r_.failure = lost;
    }
    // Sampled once: the zero check skips later polls, unless ResidentBytes returned 0, in which
    // case it is retried at the next poll.
    if (r_.rssAtThousandBytes == 0 && s.partsDelivered >= 1000) {
      r_.rssAtThousandBytes = ResidentBytes();
      r_.heapAtThousandBytes = HeapInUseBytes();
    }
    // The time limit scales with the part count: 2,000 parts allow 120,000,000 simulated ms.
    if (AllSorted(s) || s.timeMs > kMaxSimulatedMsPerPart * parts_) {
      if (!AllSorted(s) && r_.failure.empty()) r_.failure = "gave up: the run took too long";
      EndCycleSoon();
    }
  }
  void MacroStarted() override { ++r_.macros; }

  int32_t parts_;
  SoakResult& r_;
};

}  // namespace

SoakResult RunSoak(int32_t parts, uint64_t seed) {
  SoakResult r;
  char pattern[] = "/tmp/trovik-soak-XXXXXX";
  // mkdtemp replaces the XXXXXX in `pattern` itself, so `pattern` then names the created folder.
  if (mkdtemp(pattern) == nullptr) {
    r.failure = "no scratch directory";
    return r;
  }
  const fs::path dir = pattern;
  {
    std::ifstream in(SOAK_CONFIG_TEMPLATE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = Replace(Replace(text, "@COUNT@", std::to_string(parts)), "@SEED@", std::to_string(seed));
    std::ofstream(dir / "config_6an.klc") << text;
  }

  {
    EnteredFolder in(dir.string());
    HeadlessDesktop desktop;
    SoakRun run(desktop, parts, r);
    std::string why;
    if (!in.Entered()) {
      r.failure = "cannot enter " + dir.string() + ": " + in.Error();
    } else if (!run.Open(&why)) {
      r.failure = why;
    } else {
      run.PressLoadConfiguration();
      // A box during the configuration press means the start failed, and the sort cycle is never
      // pressed.
      r.started = r.boxes == 0;
      if (r.started) run.PressReadSwitch();
      r.final = run.Snapshot();
      r.rssAtEndBytes = ResidentBytes();
      r.heapAtEndBytes = HeapInUseBytes();
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return r;
}

bool SortedExactly(const SoakResult& r, std::string* why) {
  const CellSnapshot& s = r.final;
  std::string problem;
  int32_t placed = s.shippedCorrect;
  // Misplaced parts on a pallet do not count as placed.
  for (const CellPallet& p : s.pallets) placed += p.count - p.misplaced;
  if (!r.started) {
    problem = "did not start: " + r.failure + r.firstBox;
  } else if (!r.failure.empty()) {
    problem = r.failure;
  } else if (!r.conserved) {
    problem = "parts not conserved";
  } else if (!AllSorted(s)) {
    problem = "not all sorted: " + std::to_string(s.partsDelivered) + " of " +
              std::to_string(s.partsPlanned) + " delivered";
  } else if (s.shippedMisplaced != 0 || placed != s.partsPlanned) {
    problem = std::to_string(s.shippedMisplaced) + " misplaced, " + std::to_string(placed) +
              " of " + std::to_string(s.partsPlanned) + " on their own pallets";
  } else if (s.faultCount != 0) {
    problem = std::to_string(s.faultCount) + " cell faults";
  } else if (r.boxes != 1) {
    // A clean run shows exactly one box: the cycle's ending prompt.
    problem = std::to_string(r.boxes) + " boxes; the first: " + r.firstBox;
  }
  if (why != nullptr) *why = problem;
  return problem.empty();
}
