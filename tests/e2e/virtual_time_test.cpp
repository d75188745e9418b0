// The whole job in virtual time: the panel's own code, headless, against the
// built cell library on its driven clock, one scenario folder per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cellsim/status.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/json_text.h"
#include "tests/support/main_form_access.h"

namespace {

const std::string kScenarios = E2E_SCENARIO_DIR;
const char kEiText[] = "Electronics Interface not responding.\nCheck cables and power light.";
constexpr UINT kSwitchPromptStyle = 0x2015;  // the switch reader's prompts: no owner

bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

// The decision as its outcome tables state it, kept apart from the panel's
// code: given the sort state and a word, the macro and the new state.
struct Decision {
  int32_t bufferCount = 0;
  int32_t buffered[3] = {};
  int32_t waitState = 0;

  std::string Choose(int32_t word) {
    auto full = [&](int k) { return (word >> (3 + k)) & 1; };
    const bool bufferFull = (word >> 3) & 1;
    const std::string k1[] = {"1", "2", "3"};
    std::string choice = word == 0 ? "descanso" : "descanso_carga";
    if (bufferCount == 0) buffered[0] = buffered[1] = buffered[2] = 0;
    if (waitState == 0) {
      int part = (word & 4) ? 3 : (word & 2) ? 2 : (word & 1) ? 1 : 0;
      if (part == 0) {
        if (bufferCount == 0) return "descanso";
        for (int k = 1; k <= 3; ++k) {
          if (buffered[k - 1] > 0 && !full(k)) {
            --buffered[k - 1];
            return "leva_buffer_palet" + k1[k - 1];
          }
        }
        return choice;
      }
      if (!full(part)) return "leva_palet" + k1[part - 1];
      if (bufferFull) {
        waitState = part;
        return "sem_vaga";  // the wait pass of the same decision changes nothing
      }
      ++bufferCount;
      ++buffered[part - 1];
      return "leva_buffer";
    }
    const int k = waitState;
    if (!full(k)) {
      waitState = 0;
      return "vaga_palet" + k1[k - 1];
    }
    if (!bufferFull) {
      ++bufferCount;
      ++buffered[k - 1];
      waitState = 0;
      return "leva_buffer";
    }
    return choice;
  }
};

// Replays the recorded words through the tables; the first iteration whose
// macro or sort state differs, or -1.
int FirstDisagreement(const std::vector<CycleRecord>& cycles, Decision d = {}) {
  for (size_t i = 0; i < cycles.size(); ++i) {
    const CycleRecord& c = cycles[i];
    if (d.Choose(c.sensorWord) != c.macro || d.bufferCount != c.bufferCount ||
        d.buffered[0] != c.buffered[0] || d.buffered[1] != c.buffered[1] ||
        d.buffered[2] != c.buffered[2] || d.waitState != c.waitState) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int Count(const std::vector<CycleRecord>& cycles, const std::string& prefix) {
  int n = 0;
  for (const CycleRecord& c : cycles) n += c.macro.compare(0, prefix.size(), prefix) == 0;
  return n;
}

void ExpectEverySortedOntoItsPallet(const CellSnapshot& s) {
  EXPECT_EQ(s.partsDelivered, s.partsPlanned);
  EXPECT_EQ(s.faultCount, 0) << s.faultText;
  EXPECT_EQ(s.shippedMisplaced, 0);
  int32_t onPallets = 0;
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(s.pallets[p].misplaced, 0) << "pallet " << p + 1;
    onPallets += s.pallets[p].count;
  }
  EXPECT_EQ(s.shippedCorrect + onPallets, s.partsPlanned) << "every part on its pallet or shipped";
}

// Opens the scenario, loads the configuration with no box shown.
#define OPEN_SCENARIO(run)                                                              \
  do {                                                                                  \
    std::string why;                                                                    \
    ASSERT_TRUE((run).Open(&why)) << why;                                               \
    (run).PressLoadConfiguration();                                                     \
    ASSERT_EQ(MainFormAccess::LastStatus((run).Form()), 0);                             \
    ASSERT_TRUE((run).Desktop().boxes.empty()) << DescribeBoxes((run).Desktop().boxes); \
    ASSERT_EQ((run).Form().lbEiInfo->Caption(), "Ei enabled. LPT1 - IRQ7");             \
  } while (0)

// A scenario folder that is not there must not quietly run the shipped cell.
TEST(VirtualTime, MissingScenarioFolderRefusesToOpen) {
  E2eRun run(kScenarios + "/no-such-scenario");
  std::string why;
  EXPECT_FALSE(run.Open(&why));
  EXPECT_NE(why.find("no-such-scenario"), std::string::npos) << why;
}

TEST(VirtualTime, SeededRunSortsEveryPartAndFollowsTheDecisionTables) {
  E2eRun run(kScenarios + "/seeded");
  OPEN_SCENARIO(run);
  run.endWhen = AllSorted;
  run.PressReadSwitch();

  ASSERT_FALSE(run.gaveUp) << "the cell did not finish sorting";
  ASSERT_EQ(run.Desktop().boxes.size(), 1u) << DescribeBoxes(run.Desktop().boxes);
  EXPECT_TRUE(run.IsCyclePrompt(run.Desktop().boxes[0]));
  EXPECT_EQ(run.Desktop().boxes[0].text, kEiText);
  EXPECT_EQ(MainFormAccess::LastStatus(run.Form()), 0);
  EXPECT_TRUE(run.conserved) << run.conservationFailure;

  CellSnapshot s = run.Snapshot();
  EXPECT_GE(s.partsPlanned, 300);
  ExpectEverySortedOntoItsPallet(s);
  EXPECT_GT(s.palletsReplaced, 10);

  const std::vector<CycleRecord>& cycles = run.cycles;
  ASSERT_GT(cycles.size(), 300u);
  EXPECT_EQ(FirstDisagreement(cycles), -1);

  // The run went through every branch that matters: the buffer in and out,
  // parts waiting for room and both ways out of the wait.
  EXPECT_GT(Count(cycles, "leva_buffer"), Count(cycles, "leva_buffer_palet"));
  EXPECT_GT(Count(cycles, "leva_buffer_palet"), 5);
  EXPECT_GT(Count(cycles, "sem_vaga"), 0);
  EXPECT_GT(Count(cycles, "vaga_palet"), 0);

  for (size_t i = 0; i + 1 < cycles.size(); ++i) {
    const CycleRecord& c = cycles[i];
    const CycleRecord& next = cycles[i + 1];
    EXPECT_FALSE(c.finishedText.empty()) << i;
    // What the panel believes is in the buffer is what the world holds once
    // the macro chosen with that belief has run.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(c.buffered[k], next.world.bufferOfKind[k]) << "pallet " << k + 1 << " at " << i;
    }
    if (c.macro == "leva_buffer") {
      // Only while the part's pallet has no room, and the buffer has.
      int k = c.world.conveyorPart;
      ASSERT_GE(k, 1) << i;
      EXPECT_TRUE(c.world.palletAwaiting[k - 1]) << i;
      EXPECT_LT(c.world.bufferCount, s.bufferCapacity) << i;
      EXPECT_EQ((c.sensorWord >> 3) & 1, 0) << i;
    }
    if (c.macro.rfind("leva_buffer_palet", 0) == 0) {
      int k = c.macro.back() - '0';
      EXPECT_GT(c.world.bufferOfKind[k - 1], 0) << i;
      EXPECT_FALSE(c.world.palletAwaiting[k - 1]) << "pallet replaced first, at " << i;
    }
    if (c.macro == "sem_vaga") {
      EXPECT_EQ(c.world.bufferCount,
                c.world.bufferOfKind[0] + c.world.bufferOfKind[1] + c.world.bufferOfKind[2]);
      EXPECT_EQ(c.world.bufferCount, s.bufferCapacity) << "buffer full at " << i;
      EXPECT_TRUE(c.world.palletAwaiting[c.waitState - 1]) << i;
    }
  }
  // Here only the panel takes parts out of the buffer, so a wait can only
  // end once the pallet is changed; the tables allow leva_buffer too.
  for (size_t i = 0; i < cycles.size(); ++i) {
    if (cycles[i].macro != "sem_vaga") continue;
    size_t j = i + 1;
    while (j < cycles.size() && cycles[j].macro == "descanso_carga") ++j;
    if (j == cycles.size()) break;
    EXPECT_EQ(cycles[j].macro, "vaga_palet" + std::to_string(cycles[i].waitState)) << i;
    EXPECT_FALSE(cycles[j].world.palletAwaiting[cycles[i].waitState - 1]) << i;
  }
  std::printf("%zu macros, %d into the buffer, %d waits, %d pallets replaced, %lld ms\n",
              cycles.size(), Count(cycles, "leva_buffer") - Count(cycles, "leva_buffer_palet"),
              Count(cycles, "sem_vaga"), s.palletsReplaced, static_cast<long long>(s.timeMs));
  EXPECT_TRUE(s.bufferCount == 0 &&
              PanelSort.BufferedPallet1 + PanelSort.BufferedPallet2 + PanelSort.BufferedPallet3 ==
                  0);
}

TEST(VirtualTime, EiOutagesMidMacroAndMidSweepAreRetriedAndLoseNothing) {
  E2eRun run(kScenarios + "/outage");
  OPEN_SCENARIO(run);
  run.endWhen = AllSorted;
  constexpr int32_t kMacroOutageMs = 3000;
  constexpr int32_t kSweepOutageMs = 200;
  size_t macroOutageAt = 0;     // the record of the macro the outage hit
  size_t sweepOutageAfter = 0;  // the sweep after this record
  int sweepSleeps = 0;
  int64_t macroOutageStart = -1;
  run.onMacroStarted = [&](E2eRun& r, const CycleRecord& c) {
    sweepSleeps = 0;
    if (macroOutageAt == 0 && r.cycles.size() >= 4 && c.macro.rfind("leva_palet", 0) == 0) {
      macroOutageAt = r.cycles.size() - 1;
      macroOutageStart = c.world.timeMs;
      r.Extras().dropEi(0, kMacroOutageMs);
    }
  };
  run.onSleep = [&](E2eRun& r, DWORD ms) {
    // The third switch read of a later sweep.
    if (ms == 5 && r.Phase() == CyclePhase::Sweep && macroOutageAt != 0 && sweepOutageAfter == 0 &&
        r.cycles.size() > macroOutageAt + 3 && ++sweepSleeps == 12) {
      sweepOutageAfter = r.cycles.size() - 1;
      r.Extras().dropEi(0, kSweepOutageMs);
    }
  };
  // What the live view learns from the cell while each prompt is up: where
  // the panel waits, which tells the two prompts apart.
  std::vector<CellSnapshot> atPrompt;
  run.answerOverride = [&](const BoxRecord&) {
    atPrompt.push_back(run.Snapshot());
    return 0;
  };
  run.PressReadSwitch();

  ASSERT_FALSE(run.gaveUp);
  ASSERT_NE(macroOutageAt, 0u);
  ASSERT_NE(sweepOutageAfter, 0u);
  const std::vector<BoxRecord>& boxes = run.Desktop().boxes;
  ASSERT_GE(boxes.size(), 3u);

  // Every box is the Ei text, either the cycle's prompt or the switch
  // reader's; all but the last were answered Retry.
  int cyclePrompts = 0, switchPrompts = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const BoxRecord& b = boxes[i];
    EXPECT_EQ(b.text, kEiText) << i;
    EXPECT_EQ(b.caption, "Kelvo Error");
    if (run.IsCyclePrompt(b)) {
      ++cyclePrompts;
    } else {
      EXPECT_EQ(b.owner, nullptr) << i;
      EXPECT_EQ(b.style, kSwitchPromptStyle) << i;
      ++switchPrompts;
    }
    EXPECT_EQ(b.answer, i + 1 == boxes.size() ? IDCANCEL : IDRETRY) << i;
  }
  EXPECT_TRUE(run.IsCyclePrompt(boxes.back()));
  ASSERT_EQ(atPrompt.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const bool cycle = run.IsCyclePrompt(boxes[i]);
    EXPECT_EQ(atPrompt[i].eiResponding, 0) << i;
    EXPECT_EQ(atPrompt[i].hostPollsMacro, cycle ? 1 : 0) << i;
    if (cycle) {
      EXPECT_EQ(atPrompt[i].hostSwitch, 0) << i;
    } else {
      EXPECT_GE(atPrompt[i].hostSwitch, 1) << i;
      EXPECT_LE(atPrompt[i].hostSwitch, 7) << i;
    }
  }

  // Mid-macro: the cycle's prompt at each poll of the outage, none from the
  // switch reader; the macro resumed and finished.
  const CycleRecord& hit = run.cycles[macroOutageAt];
  const CycleRecord& after = run.cycles[macroOutageAt + 1];
  size_t hitPrompts = after.boxesBefore - hit.boxesBefore;
  EXPECT_GE(hitPrompts, static_cast<size_t>(kMacroOutageMs / 500 - 1));
  EXPECT_LE(hitPrompts, static_cast<size_t>(kMacroOutageMs / 500 + 1));
  for (size_t i = hit.boxesBefore; i < after.boxesBefore; ++i)
    EXPECT_TRUE(run.IsCyclePrompt(boxes[i]));
  EXPECT_EQ(hit.finishedText,
            "Macro \"" + hit.macro + "\" finished running.\nNo syntax errors occurred.");
  EXPECT_GE(after.world.timeMs - macroOutageStart, kMacroOutageMs);

  // Mid-sweep: the switch reader's prompt at each 5 ms poll of the outage,
  // none from the cycle.
  const CycleRecord& before = run.cycles[sweepOutageAfter];
  const CycleRecord& next = run.cycles[sweepOutageAfter + 1];
  size_t sweepPrompts = next.boxesBefore - before.boxesBefore;
  EXPECT_GE(sweepPrompts, static_cast<size_t>(kSweepOutageMs / 5 - 2));
  EXPECT_LE(sweepPrompts, static_cast<size_t>(kSweepOutageMs / 5 + 2));
  for (size_t i = before.boxesBefore; i < next.boxesBefore; ++i)
    EXPECT_FALSE(run.IsCyclePrompt(boxes[i]));
  EXPECT_EQ(static_cast<size_t>(cyclePrompts), hitPrompts + 1);
  EXPECT_EQ(static_cast<size_t>(switchPrompts), sweepPrompts);

  EXPECT_EQ(FirstDisagreement(run.cycles), -1);
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  ExpectEverySortedOntoItsPallet(run.Snapshot());
}

TEST(VirtualTime, SyntaxErrorInAMacroIsShownAndTheCycleGoesOn) {
  E2eRun run(kScenarios + "/syntax");
  OPEN_SCENARIO(run);
  run.endWhen = AllSorted;
  run.PressReadSwitch();

  ASSERT_FALSE(run.gaveUp);
  ASSERT_EQ(run.Desktop().boxes.size(), 1u) << DescribeBoxes(run.Desktop().boxes);
  int broken = 0, clean = 0;
  for (const CycleRecord& c : run.cycles) {
    if (c.finishedText.empty()) continue;  // the last, ended at the prompt
    const std::string head = "Macro \"" + c.macro + "\" finished running.\n";
    if (c.macro == "descanso") {
      EXPECT_EQ(c.finishedText, head + "A syntax error occurred.");
      ++broken;
    } else {
      EXPECT_EQ(c.finishedText, head + "No syntax errors occurred.");
      ++clean;
    }
  }
  // The first sweep finds no part yet: the broken macro runs first, then the
  // six parts are sorted.
  ASSERT_FALSE(run.cycles.empty());
  EXPECT_EQ(run.cycles.front().macro, "descanso");
  EXPECT_GE(broken, 1);
  EXPECT_EQ(Count(run.cycles, "leva_palet"), 6);
  EXPECT_GE(clean, 5);  // the last may still run when the cycle is ended
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  ExpectEverySortedOntoItsPallet(run.Snapshot());
}

TEST(VirtualTime, CellFaultIsReportedOnceAndTheNextPressContinuesTheSortState) {
  E2eRun run(kScenarios + "/fault");
  OPEN_SCENARIO(run);
  run.PressReadSwitch();  // ends by itself at the fault

  const std::vector<BoxRecord>& boxes = run.Desktop().boxes;
  ASSERT_EQ(boxes.size(), 1u) << DescribeBoxes(boxes);
  CellSnapshot s = run.Snapshot();
  EXPECT_EQ(s.faultCount, 1);
  EXPECT_EQ(s.faultLatched, 0) << "the report took it";
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "Error checking running status.\nKelvo Error Code: KLV_%d\nError Description: %s",
                cellsim::kCellFault, s.faultText);
  EXPECT_EQ(boxes[0].text, expected);
  EXPECT_NE(boxes[0].text.find("leva_palet3"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(MainFormAccess::LastStatus(run.Form()), cellsim::kCellFault);

  std::vector<std::string> macros;
  for (const CycleRecord& c : run.cycles) macros.push_back(c.macro);
  ASSERT_EQ(macros,
            (std::vector<std::string>{"descanso", "leva_palet1", "leva_buffer", "leva_palet3"}))
      << "the first sweep sees no part yet";
  // The world as the fault left it: the third part placed, the second in
  // the buffer, nothing held.
  EXPECT_EQ(s.pallets[2].count, 1);
  EXPECT_EQ(s.bufferCount, 1);
  EXPECT_EQ(s.gripperPart, 0);
  EXPECT_EQ(PanelSort.BufferCount, 1);
  EXPECT_EQ(PanelSort.BufferedPallet1, 1);
  EXPECT_FALSE(run.Form().Label2->Visible());

  // The operator waits until pallet 1 has been changed, then presses again:
  // the buffered part goes to its pallet, which a fresh sort state would not do.
  run.Advance(70000);
  ASSERT_EQ(run.Snapshot().pallets[0].awaitingReplacement, 0);
  const size_t firstRun = run.cycles.size();
  run.endWhen = AllSorted;
  run.PressReadSwitch();
  ASSERT_FALSE(run.gaveUp);
  ASSERT_GT(run.cycles.size(), firstRun);
  EXPECT_EQ(run.cycles[firstRun].sensorWord, 0);
  EXPECT_EQ(run.cycles[firstRun].macro, "leva_buffer_palet1");
  Decision carried;
  carried.bufferCount = 1;
  carried.buffered[0] = 1;
  EXPECT_EQ(FirstDisagreement({run.cycles.begin() + firstRun, run.cycles.end()}, carried), -1);
  ASSERT_EQ(boxes.size(), 2u) << DescribeBoxes(boxes);
  EXPECT_TRUE(run.IsCyclePrompt(boxes[1]));

  s = run.Snapshot();
  EXPECT_TRUE(run.conserved) << run.conservationFailure;
  EXPECT_EQ(s.shippedMisplaced, 0);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(s.pallets[p].misplaced, 0);
  EXPECT_EQ(s.shippedCorrect + s.pallets[0].count + s.pallets[1].count + s.pallets[2].count, 3);
}

}  // namespace

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the panel's cycle on the shipped configuration and script with the
// event log switched on and the changes made (each a "key = value" line put
// in place of the shipped line of its key, or "[section]" and lines put
// right after that section's header), until endWhen holds; the log.
// runFolder, when given, gets the absolute path of the folder the panel ran
// in, which holds the configuration. appended goes at the configuration's
// end (after its last section).
std::string RunTheShippedFiles(const std::vector<std::string>& changes,
                               const std::function<bool(const CellSnapshot&)>& endWhen,
                               std::string* runFolder = nullptr, const std::string& appended = "") {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path dir =
      fs::temp_directory_path(error) /
      ("trovik_shipped_log_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  if (!fs::create_directory(dir, error)) {
    ADD_FAILURE() << dir.string() << ": " << error.message();
    return "";
  }
  std::string config = ReadText(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc");
  std::vector<std::string> lines = {"events = cellsim-events.jsonl"};
  lines.insert(lines.end(), changes.begin(), changes.end());
  for (const std::string& line : lines) {
    if (line[0] == '[') {
      const std::string header = line.substr(0, line.find('\n') + 1);
      const size_t at = config.find("\n" + header);
      if (at == std::string::npos) {
        ADD_FAILURE() << "no " << header << " in the shipped configuration";
        return "";
      }
      config.insert(at + 1 + header.size(), line.substr(header.size()));
      continue;
    }
    const std::string key = line.substr(0, line.find(' '));
    size_t at = config.find("\n" + key + " = ");
    if (at == std::string::npos) at = config.find("\n# " + key + " = ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << key << " in the shipped configuration";
      return "";
    }
    config.replace(at + 1, config.find('\n', at + 1) - at - 1, line);
  }
  config += appended;
  std::ofstream(dir / "config_6an.klc", std::ios::binary) << config;
  {
    // The shipped script comes from the installed data folder: the scenario
    // folder has none of its own.
    E2eRun run(dir.string());
    std::string why;
    if (!run.Open(&why)) {
      ADD_FAILURE() << why;
      return "";
    }
    run.PressLoadConfiguration();
    EXPECT_EQ(MainFormAccess::LastStatus(run.Form()), 0);
    run.endWhen = endWhen;
    run.PressReadSwitch();
    EXPECT_FALSE(run.gaveUp);
  }
  const std::string log = ReadText(dir / "cellsim-events.jsonl");
  if (runFolder != nullptr) *runFolder = fs::canonical(dir, error).string();
  fs::remove_all(dir, error);
  return log;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

}  // namespace

// Every occurrence of what in text replaced by with.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
}

// The example event log of docs/cellsim.md is the start of the log that the
// shipped configuration and script write under the panel's own cycle, with
// the configuration's event log switched on. The log names the files it
// read by their absolute paths, which differ from machine to machine: the
// example shows the folder the panel ran in as RUN/ and the library's data
// folder as DATA/ (the separator after them too, a backslash on Windows).
// The script's folder is taken for DATA only when it holds the shipped
// script and is not the run's folder.
TEST(VirtualTime, TheDocumentedEventLogIsWhatTheShippedFilesWrite) {
  const std::string docs = ReadText(std::filesystem::path(DOCS_DIR) / "cellsim.md");
  const size_t at = docs.find("```\n{\"t\":0,\"event\":\"load\"");
  ASSERT_NE(at, std::string::npos) << "no example event log in docs/cellsim.md";
  const std::string example = docs.substr(at + 4, docs.find("```", at + 4) - at - 4);
  std::string runFolder;
  std::string log = RunTheShippedFiles(
      {}, [](const CellSnapshot& s) { return s.macrosStarted >= 3; }, &runFolder);
  ASSERT_FALSE(runFolder.empty());
  const std::string scriptKey = "\"event\":\"script\",\"file\":\"";
  const size_t script = log.find(scriptKey);
  ASSERT_NE(script, std::string::npos) << log.substr(0, 400);
  const size_t from = script + scriptKey.size();
  std::string scriptFile = log.substr(from, log.find('"', from) - from);
  ReplaceAll(scriptFile, "\\\\", "\\");
  const std::string dataFolder = std::filesystem::path(scriptFile).parent_path().string();
  EXPECT_NE(dataFolder, runFolder);
  EXPECT_EQ(ReadText(scriptFile), ReadText(std::filesystem::path(CELLSIM_DATA_DIR) / "tarefa3.klv"))
      << scriptFile;
  const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
  ReplaceAll(log, trovik_test::AsJsonText(runFolder + separator), "RUN/");
  ReplaceAll(log, trovik_test::AsJsonText(dataFolder + separator), "DATA/");
  EXPECT_EQ(log.substr(0, example.size()), example) << "the log begins:\n"
                                                    << log.substr(0, 2 * example.size());
}

// What docs/study.md says of the buffer: in the shipped cell a part placed
// in the buffer never leaves it (the decision takes one out only in a sweep
// that sees no part on the belt, and the next part arrives 1.5 s after each
// pick); with a slower arrival the buffer is emptied. Counted in the event
// log of the shipped files over their 200 parts.
TEST(VirtualTime, TheBuffersPartsLeaveItOnlyWithASlowerArrival) {
  const struct {
    const char* change;  // a line of the configuration, or null for the shipped one
    bool picked;         // parts are taken out of the buffer
  } cases[] = {{nullptr, false}, {"arrival_ms = 4000", true}};
  for (const auto& c : cases) {
    const char* what = c.change ? c.change : "shipped";
    const std::string log = RunTheShippedFiles(
        c.change ? std::vector<std::string>{c.change} : std::vector<std::string>{},
        [](const CellSnapshot& s) { return s.partsDelivered == s.partsPlanned; });
    const size_t placed = Count(log, "\"to\":\"buffer\"");
    const size_t picked = Count(log, "\"from\":\"buffer\"");
    std::printf("%s: %zu parts placed in the buffer, %zu taken out\n", what, placed, picked);
    EXPECT_GT(placed, 0u) << what;
    EXPECT_EQ(picked > 0, c.picked) << what << ": " << picked;
  }
}

namespace {

// The times of an event log's lines that hold all of the texts, in order.
std::vector<int64_t> TimesOf(const std::string& log, const std::vector<std::string>& texts) {
  std::vector<int64_t> times;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    bool all = true;
    for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
    if (all && line.rfind("{\"t\":", 0) == 0) times.push_back(std::stoll(line.substr(5)));
  }
  return times;
}

// The kinds of the parts in the order they arrived.
std::vector<char> KindsOf(const std::string& log) {
  std::vector<char> kinds;
  const std::string key = "\"event\":\"arrive\",\"kind\":";
  for (size_t at = 0; (at = log.find(key, at)) != std::string::npos; at += key.size()) {
    kinds.push_back(log[at + key.size()]);
  }
  return kinds;
}

}  // namespace

// What the cell's twin adds, under the panel's own cycle on the shipped files:
// a macro with a measured duration lasts it from its start to its end in the
// event log, and arrivals with jitter come inside their range, the parts in
// the same order as without.
TEST(VirtualTime, AMeasuredMacroAndJitteredArrivalsShowInTheEventLog) {
  const auto sixty = [](const CellSnapshot& s) { return s.partsDelivered >= 60; };
  const std::string shipped = RunTheShippedFiles({}, sixty);
  const std::string twin = RunTheShippedFiles({"arrival_ms = 1500\narrival_jitter_ms = 400"}, sixty,
                                              nullptr, "\n[timing]\nleva_palet1 = 4000\n");
  const std::string start = "\"macro_start\",\"macro\":\"leva_palet1\"";
  const std::string end = "\"macro_end\",\"macro\":\"leva_palet1\",\"how\":\"done\"";
  struct Case {
    const char* what;
    const std::string& log;
    bool measured;
  } cases[] = {{"shipped", shipped, false}, {"twin", twin, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int64_t> starts = TimesOf(c.log, {start});
    const std::vector<int64_t> ends = TimesOf(c.log, {end});
    ASSERT_GE(starts.size(), 10u);
    ASSERT_GE(ends.size(), starts.size() - 1);
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      EXPECT_EQ(ends[i] - starts[i] == 4000, c.measured) << "run " << i << " at " << starts[i];
    }
  }
  const std::vector<char> kinds = KindsOf(shipped), twinKinds = KindsOf(twin);
  ASSERT_GE(twinKinds.size(), 60u);
  ASSERT_GE(kinds.size(), 60u);
  EXPECT_EQ(std::vector<char>(twinKinds.begin(), twinKinds.begin() + 60),
            std::vector<char>(kinds.begin(), kinds.begin() + 60));
  // From each pick off the belt to the next arrival: 1500 ms, or within
  // 1100 .. 1900 ms with the jitter, and not always the same.
  const std::string pick = "\"pick\",\"from\":\"conveyor\"", arrive = "\"arrive\"";
  for (const auto& [log, jitter] : {std::pair{shipped, 0}, std::pair{twin, 400}}) {
    const std::vector<int64_t> picks = TimesOf(log, {pick}), arrivals = TimesOf(log, {arrive});
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t i = 0; i < picks.size() && i + 1 < arrivals.size(); ++i) {
      lo = std::min(lo, arrivals[i + 1] - picks[i]);
      hi = std::max(hi, arrivals[i + 1] - picks[i]);
    }
    EXPECT_GE(lo, 1500 - jitter);
    EXPECT_LE(hi, 1500 + jitter);
    EXPECT_EQ(lo<hi, jitter> 0) << lo << " .. " << hi;
  }
}

// The twin's draws come from the seed: the same seed writes the same event
// log under the panel's cycle, byte for byte (the run's folder aside),
// another seed another one.
TEST(VirtualTime, TheTwinsDrawsRepeatWithTheSeed) {
  const auto forty = [](const CellSnapshot& s) { return s.partsDelivered >= 40; };
  auto run = [&](const char* seed) {
    std::string folder;
    std::string log = RunTheShippedFiles(
        {std::string(seed) + "\narrival_jitter_ms = 500", "[faults]\nei_down_rate = 120000 3000\n"},
        forty, &folder, "\n[timing]\nleva_palet2 = 3000 +- 400\nleva_buffer = 2500 +- 300\n");
    ReplaceAll(log, trovik_test::AsJsonText(folder), "RUN");
    return log;
  };
  const std::string first = run("seed = 2024");
  EXPECT_NE(first.find("\"event\":\"ei_lost\""), std::string::npos);
  EXPECT_NE(first.find("\"macro_start\",\"macro\":\"leva_palet2\""), std::string::npos);
  EXPECT_EQ(run("seed = 2024"), first);
  EXPECT_NE(run("seed = 77"), first);
}

// A measured duration of a macro that the script does not define refuses
// the configuration sequence at the script's step, with the library's
// words naming the configuration's line, as any broken configuration.
TEST(VirtualTime, AMeasuredDurationOfAMacroTheScriptLacksIsReportedByThePanel) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() /
      ("trovik_timing_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  ASSERT_TRUE(fs::create_directory(dir));
  const std::string config = ReadText(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc");
  const size_t lines = Count(config, "\n");
  std::ofstream(dir / "config_6an.klc", std::ios::binary)
      << config << "\n[timing]\nleva_palet1 = 4000\nleva_palet9 = 100\n";
  {
    E2eRun run(dir.string());
    std::string why;
    ASSERT_TRUE(run.Open(&why)) << why;
    run.PressLoadConfiguration();
    EXPECT_EQ(MainFormAccess::LastStatus(run.Form()), cellsim::kConfigInvalid);
    ASSERT_EQ(run.Desktop().boxes.size(), 1u);
    const std::string& text = run.Desktop().boxes[0].text;
    EXPECT_NE(text.find("KLV_2011"), std::string::npos) << text;
    EXPECT_NE(text.find("config_6an.klc, line " + std::to_string(lines + 4) +
                        ": [timing] names macro 'leva_palet9', which the script"),
              std::string::npos)
        << text;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
