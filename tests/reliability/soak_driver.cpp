#include "tests/reliability/soak_driver.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/main_form.h"
#include "platform/testing/test_desktop.h"
#include "platform/winapi.h"
#include "robotlib/robot_api.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kCompletionPollMs = 500;
constexpr UINT kCyclePromptStyle = MB_RETRYCANCEL | MB_ICONERROR;
constexpr int32_t kEndingOutageMs = 600000;
constexpr int64_t kMaxSimulatedMsPerPart = 60000;  // far beyond what a part needs

int64_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : 0;
}

int64_t HeapInUseBytes() {
  return static_cast<int64_t>(mallinfo2().uordblks);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

int32_t HeldParts(const CellSnapshot& s) {
  int32_t held = (s.conveyorPart != 0) + (s.gripperPart != 0) + s.bufferCount + s.shippedCorrect +
                 s.shippedMisplaced;
  for (const CellPallet& p : s.pallets) held += p.count;
  return held;
}

bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

// Changes the current directory for its lifetime.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace

SoakResult RunSoak(int32_t parts, uint64_t seed) {
  SoakResult r;
  char pattern[] = "/tmp/trovik-soak-XXXXXX";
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
    InDirectory in(dir);
    TestDesktop desktop;
    auto form = std::make_unique<TMainForm>(nullptr);
    auto snapshot = reinterpret_cast<decltype(&cellsimSnapshotGet)>(
        GetProcAddress(RobotApi.Module, "cellsimSnapshotGet"));
    auto useDriven = reinterpret_cast<decltype(&cellsimClockUseDriven)>(
        GetProcAddress(RobotApi.Module, "cellsimClockUseDriven"));
    auto advance = reinterpret_cast<decltype(&cellsimClockAdvance)>(
        GetProcAddress(RobotApi.Module, "cellsimClockAdvance"));
    auto dropEi = reinterpret_cast<decltype(&cellsimEiDropAfter)>(
        GetProcAddress(RobotApi.Module, "cellsimEiDropAfter"));
    if (snapshot == nullptr || useDriven == nullptr || advance == nullptr || dropEi == nullptr) {
      r.failure = "the bound library is not the simulated cell";
    } else if (useDriven(1) != 0) {
      r.failure = "the library refused the driven clock";
    }

    bool ending = false;
    CellSnapshot s{};
    desktop.answerBox = [&](const BoxRecord& box) {
      if (++r.boxes == 1) r.firstBox = box.text;
      if (box.owner != nullptr && box.style == kCyclePromptStyle && ending) return IDCANCEL;
      if (!ending && r.failure.empty()) r.failure = "a box during the run: " + box.text;
      // Anything unexpected ends the run at the cycle's next prompt.
      if (!ending) {
        ending = true;
        dropEi(0, kEndingOutageMs);
      }
      return FirstButtonAnswer(box.style);
    };
    desktop.onSleep = [&](DWORD ms) {
      ++r.sleeps;
      advance(static_cast<int32_t>(ms));
      if (ms != kCompletionPollMs || ending) return;
      ++r.polls;
      snapshot(&s, sizeof s);
      if (HeldParts(s) != s.partsDelivered && r.conserved) {
        r.conserved = false;
        r.failure = "at " + std::to_string(s.timeMs) + " ms " + std::to_string(HeldParts(s)) +
                    " parts held, " + std::to_string(s.partsDelivered) + " delivered";
      }
      if (r.rssAtThousandBytes == 0 && s.partsDelivered >= 1000) {
        r.rssAtThousandBytes = ResidentBytes();
        r.heapAtThousandBytes = HeapInUseBytes();
      }
      if (AllSorted(s) || s.timeMs > kMaxSimulatedMsPerPart * parts) {
        if (!AllSorted(s) && r.failure.empty()) r.failure = "gave up: the run took too long";
        ending = true;
        dropEi(0, kEndingOutageMs);
      }
    };
    desktop.onEvent = [&](const char* kind) {
      if (std::strcmp(kind, "repaint") == 0) ++r.macros;
    };

    if (r.failure.empty()) {
      form->bnLoadConfigurationClick(form->bnLoadConfiguration);
      r.started = r.boxes == 0;
      if (r.started) form->bnReadSwitchClick(form->bnReadSwitch);
      snapshot(&r.final, sizeof r.final);
      r.rssAtEndBytes = ResidentBytes();
      r.heapAtEndBytes = HeapInUseBytes();
    }
    form->DoDestroy();
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return r;
}

bool SortedExactly(const SoakResult& r, std::string* why) {
  const CellSnapshot& s = r.final;
  std::string problem;
  int32_t placed = s.shippedCorrect;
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
    problem = std::to_string(r.boxes) + " boxes; the first: " + r.firstBox;
  }
  if (why != nullptr) *why = problem;
  return problem.empty();
}
