// trovik-study calibrate on traces of known cells: a study run of a cell that
// differs from the shipped one, recorded, calibrated from the shipped base,
// gives back each value within the spread the fit prints (capacities
// exactly), and the fitted cell sorts as many parts an hour as the truth;
// traces it cannot use in full give what they can and never a configuration
// the cell refuses; the check agrees with the shipped cell's own trace.
#include "study/calibrate.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "study/study_config.h"
#include "study/twin_fit.h"
#include "tests/cellview/xml_check.h"
#include "tests/replay/seeded_run.h"
#include "tests/support/tool_run.h"

namespace fs = std::filesystem;

namespace {

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/trovik_calibrate_test_XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path dir_;
};

ToolRun Study(const fs::path& scratch, const std::vector<std::string>& args) {
  return RunTool("", TROVIK_STUDY, args, scratch);
}

std::string Shipped() {
  return ReadToolFile(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc");
}

// The shipped configuration with each (from, to) replaced; every from must be
// in it.
std::string Variant(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::string text = Shipped();
  for (const auto& [from, to] : changes) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The mean of the runs' parts an hour in a study's JSON, every run counted.
double MeanPartsPerHour(const std::string& json) {
  const size_t runs = json.find("\"runs\": [");
  const std::regex one("\"parts_per_h\": ([0-9.]+)");
  double sum = 0;
  int n = 0;
  const std::string tail = runs == std::string::npos ? std::string() : json.substr(runs);
  for (std::sregex_iterator it(tail.begin(), tail.end(), one), end; it != end; ++it) {
    sum += std::stod((*it)[1]);
    ++n;
  }
  return n > 0 ? sum / n : -1;
}

// The fit report's line of a key and the spreads on it ("+-N"), in order.
bool SpreadsOf(const std::string& report, const std::string& key, std::vector<double>& spreads,
               std::string& line) {
  const std::string head = "  " + key + " ";
  for (size_t at = report.find(head); at != std::string::npos; at = report.find(head, at + 1)) {
    if (at > 0 && report[at - 1] != '\n') continue;
    line = report.substr(at, report.find('\n', at) - at);
    // After the value: the value of a timing has a "+- SD" of its own.
    const size_t from = line.find_first_not_of(' ', line.find_first_not_of(' ', head.size()));
    const size_t after = line.find("  ", from);
    for (size_t pm = line.find("+-", after); pm != std::string::npos;
         pm = line.find("+-", pm + 2)) {
      spreads.push_back(std::atof(line.c_str() + pm + 2));
    }
    return !spreads.empty();
  }
  return false;
}

// A key's value(s) fitted to within their printed spreads, or exactly.
struct Expect {
  const char* section;
  const char* key;
  std::vector<double> truths;
  bool exact;
};

// The numbers of a configuration value, up to a "+-" of its own.
std::vector<double> NumbersOf(const std::string& value) {
  std::vector<double> numbers;
  std::istringstream in(value);
  std::string word;
  while (in >> word && word != "+-") numbers.push_back(std::atof(word.c_str()));
  return numbers;
}

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> changes;
  bool schedule;
  std::vector<Expect> expects;
  // ei_down lines of the truth, each "START DURATION", within the spread.
  std::vector<std::pair<double, double>> outages;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"ArrivalsFixedMixAndPallets",
       {{"arrival_ms = 1500", "arrival_ms = 9000"},
        {"mix = 1 1 1", "mix = 3 1 1"},
        {"pallet1_capacity = 8", "pallet1_capacity = 5"},
        {"pallet2_capacity = 8", "pallet2_capacity = 10"},
        {"pallet3_capacity = 8", "pallet3_capacity = 12"}},
       false,
       {{"cell", "arrival_ms", {9000}, false},
        {"cell", "mix", {600, 200, 200}, false},
        {"cell", "pallet1_capacity", {5}, true},
        {"cell", "pallet2_capacity", {10}, true},
        {"cell", "pallet3_capacity", {12}, true}},
       {}},
      {"ArrivalsJitteredReplaceAndASlowerMacro",
       {{"arrival_ms = 1500", "arrival_ms = 7000\narrival_jitter_ms = 3000"},
        {"replace_ms = 15000", "replace_ms = 30000"},
        {"[simulation]", "[timing]\nleva_palet1 = 6200\n\n[simulation]"}},
       false,
       {{"cell", "arrival_ms", {7000}, false},
        {"cell", "arrival_jitter_ms", {3000}, false},
        {"cell", "replace_ms", {30000}, false},
        {"timing", "leva_palet1", {6200}, false}},
       {}},
      {"OutageScheduleAndBuffer",
       {{"buffer_capacity = 6", "buffer_capacity = 3"},
        {"# ei_down = START_MS",
         "ei_down = 600000 30000\nei_down = 7200000 90000\n# ei_down = START_MS"}},
       true,
       {{"cell", "buffer_capacity", {3}, true}, {"cell", "replace_ms", {15000}, false}},
       {{600000, 30000}, {7200000, 90000}}},
      {"OutageRateAndAVaryingMacro",
       {{"# ei_down = START_MS", "ei_down_rate = 1800000 20000\n# ei_down = START_MS"},
        {"[simulation]", "[timing]\nleva_palet2 = 6000 +- 400\n\n[simulation]"}},
       false,
       {{"timing", "leva_palet2", {6000}, false},
        {"faults", "ei_down_rate", {1800000, 20000}, false},
        {"cell", "buffer_capacity", {6}, true}},
       {}},
  };
  return cases;
}

class RoundTrip : public ::testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, GivesBackEachValueWithinItsSpreadAndTheTruthsThroughput) {
  const Case& c = Cases()[GetParam()];
  Scratch scratch;
  ASSERT_FALSE(scratch.Dir().empty());
  const fs::path truth = scratch.Dir() / "truth.klc";
  std::ofstream(truth, std::ios::binary) << Variant(c.changes);
  const fs::path traces = scratch.Dir() / "traces";

  // The truth: ten seeds of eight hours, each run's trace kept.
  const ToolRun t = Study(scratch.Dir(), {"--config", truth.string(), "--hours", "8", "--seeds",
                                          "10", "--json", "--traces", traces.string()});
  ASSERT_EQ(t.status, 0) << t.err;
  const double truthPartsPerHour = MeanPartsPerHour(t.out);
  ASSERT_GT(truthPartsPerHour, 0) << t.out;

  // One shift's trace, calibrated from the shipped base.
  const fs::path fitted = scratch.Dir() / "fitted.klc";
  std::vector<std::string> args = {"calibrate", (traces / "base" / "seed-2024").string(), "-o",
                                   fitted.string()};
  if (c.schedule) args.push_back("--schedule");
  const ToolRun f = Study(scratch.Dir(), args);
  ASSERT_EQ(f.status, 0) << f.err;
  const std::string config = ReadToolFile(fitted);
  EXPECT_EQ(
      config.rfind(
          std::string(kCalibratedFromPrefix) + (traces / "base" / "seed-2024").string() + "\n", 0),
      0u)
      << config.substr(0, 200);

  for (const Expect& e : c.expects) {
    SCOPED_TRACE(e.key);
    const std::vector<double> got = NumbersOf(ConfigValue(config, e.section, e.key));
    ASSERT_EQ(got.size(), e.truths.size()) << config;
    if (e.exact) {
      EXPECT_EQ(got, e.truths) << f.out;
      continue;
    }
    std::vector<double> spreads;
    std::string line;
    const std::string reported =
        std::string(e.section) == "timing" ? std::string("[timing] ") + e.key : std::string(e.key);
    ASSERT_TRUE(SpreadsOf(f.out, reported, spreads, line)) << f.out;
    ASSERT_GE(spreads.size(), got.size()) << line;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_GT(spreads[i], 0) << line;
      EXPECT_LE(std::fabs(got[i] - e.truths[i]), spreads[i]) << line;
    }
  }
  // The schedule, line by line.
  if (!c.outages.empty()) {
    std::vector<double> spreads;
    std::string line;
    ASSERT_TRUE(SpreadsOf(f.out, "ei_down", spreads, line)) << f.out;
    const double spread = spreads.front();
    std::vector<std::pair<double, double>> seen;
    const std::regex down("\nei_down = ([0-9]+) ([0-9]+)");
    for (std::sregex_iterator it(config.begin(), config.end(), down), end; it != end; ++it) {
      seen.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    }
    ASSERT_EQ(seen.size(), c.outages.size()) << config;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_LE(std::fabs(seen[i].first - c.outages[i].first), spread) << line;
      EXPECT_LE(std::fabs(seen[i].second - c.outages[i].second), spread) << line;
    }
  }

  // The twin: the same ten seeds of the fitted cell. The run loads the
  // configuration in the cell itself.
  const ToolRun w = Study(scratch.Dir(),
                          {"--config", fitted.string(), "--hours", "8", "--seeds", "10", "--json"});
  ASSERT_EQ(w.status, 0) << w.err;
  const double twinPartsPerHour = MeanPartsPerHour(w.out);
  EXPECT_LE(std::fabs(twinPartsPerHour - truthPartsPerHour), 0.02 * truthPartsPerHour)
      << "twin " << twinPartsPerHour << ", truth " << truthPartsPerHour << "\n"
      << f.out;
}

INSTANTIATE_TEST_SUITE_P(Cells, RoundTrip, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Cases()[info.param].name);
                         });

}  // namespace

namespace {

// A configuration the calibration wrote, run by the cell itself for a few
// minutes: the cell takes it.
void ExpectTheCellTakes(const fs::path& scratch, const fs::path& config) {
  const ToolRun r =
      Study(scratch, {"--config", config.string(), "--hours", "0.05", "--seeds", "1"});
  EXPECT_EQ(r.status, 0) << r.err << ReadToolFile(config);
}

// A study run's whole trace of an hour of the shipped cell, kept in dir.
fs::path HourOfTheShippedCell(const fs::path& scratch, const fs::path& dir) {
  const ToolRun r = Study(scratch, {"--hours", "1", "--seeds", "1", "--traces", dir.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files;
  std::string why;
  EXPECT_TRUE(TraceFilesOf({dir.string()}, files, why)) << why;
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? fs::path() : fs::path(files.front());
}

// A trace the calibration can use only in part, made in scratch; the
// configuration of what it could use; the words it must say.
struct BadTrace {
  const char* name;
  std::vector<std::string> (*make)(const fs::path& scratch);
  int status;
  const char* says;  // on standard output or error
};

std::vector<std::string> NeverReachedTheCycle(const fs::path&) {
  return {TROVIK_RECORDER_DATA_DIR "/scripted.trace"};
}

std::vector<std::string> VersionOne(const fs::path&) {
  const std::string path = TROVIK_FUZZ_CORPUS_DIR "/trace/ctrl_c_sort_cycle.trace";
  const std::string bytes = ReadToolFile(path);
  EXPECT_GT(bytes.size(), 10u);
  if (bytes.size() > 10) {
    EXPECT_EQ(bytes[8], 1) << "the fixture is a version-1 trace";
  }
  return {path};
}

std::vector<std::string> DamagedInTheMiddle(const fs::path& scratch) {
  const fs::path trace = HourOfTheShippedCell(scratch, scratch / "hour");
  std::string bytes = ReadToolFile(trace);
  // A record of an impossible kind in the middle: the reading stops there.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = '\xff';
  std::ofstream(trace, std::ios::binary | std::ios::trunc) << bytes;
  return {trace.string()};
}

std::vector<std::string> CutShort(const fs::path& scratch) {
  const fs::path trace = HourOfTheShippedCell(scratch, scratch / "hour");
  const std::string bytes = ReadToolFile(trace);
  std::ofstream(trace, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() * 3 / 5);
  return {trace.string()};
}

std::vector<std::string> RingWithoutItsFirstFiles(const fs::path& scratch) {
  const fs::path ring = scratch / "ring";
  const fs::path scenario = scratch / "scenario";
  fs::create_directories(ring);
  fs::create_directories(scenario);
  // The seeded run of the replay tests in a ring of files of 1 KiB.
  EXPECT_EQ(RecordSeededRun(REPLAY_SCENARIO_DIR, scenario.string(), ring.string(), 8 * 1024), "");
  std::vector<std::string> files;
  std::string why;
  EXPECT_TRUE(TraceFilesOf({ring.string()}, files, why));
  for (const std::string& f : files) {
    EXPECT_EQ(f.find("-000000.trace"), std::string::npos) << "the ring kept its first file";
  }
  return {ring.string()};
}

std::vector<std::string> NotATrace(const fs::path& scratch) {
  const fs::path path = scratch / "notes.trace";
  std::ofstream(path, std::ios::binary) << "these are no records\n";
  return {path.string()};
}

std::vector<std::string> Missing(const fs::path& scratch) {
  return {(scratch / "no-such.trace").string()};
}

const BadTrace kBadTraces[] = {
    {"NeverReachedTheCycle", &NeverReachedTheCycle, 1,
     "no run in the traces reached the sort cycle"},
    {"VersionOne", &VersionOne, 0, "fitted from 1 run(s)"},
    {"DamagedInTheMiddle", &DamagedInTheMiddle, 0, "note: files not read in full: 1"},
    {"CutShort", &CutShort, 0, "fitted from 1 run(s)"},
    {"RingWithoutItsFirstFiles", &RingWithoutItsFirstFiles, 0, "without their first files"},
    {"NotATrace", &NotATrace, 1, "nothing could be read from the traces"},
    {"Missing", &Missing, 1, "cannot open"},
};

class Bad : public ::testing::TestWithParam<size_t> {};

TEST_P(Bad, TracesGiveWhatTheyCanOrFailWithTheReason) {
  const BadTrace& b = kBadTraces[GetParam()];
  Scratch scratch;
  ASSERT_FALSE(scratch.Dir().empty());
  std::vector<std::string> args = {"calibrate"};
  for (const std::string& p : b.make(scratch.Dir())) args.push_back(p);
  const fs::path fitted = scratch.Dir() / "fitted.klc";
  args.insert(args.end(), {"-o", fitted.string()});
  const ToolRun r = Study(scratch.Dir(), args);
  EXPECT_EQ(r.status, b.status) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(b.says), std::string::npos) << r.out << r.err;
  if (b.status == 0) {
    ExpectTheCellTakes(scratch.Dir(), fitted);
  } else {
    EXPECT_FALSE(fs::exists(fitted)) << "no configuration from a failed calibration";
  }
}

INSTANTIATE_TEST_SUITE_P(Traces, Bad, ::testing::Range<size_t>(0, std::size(kBadTraces)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(kBadTraces[info.param].name);
                         });

// The damaged file is named with the place of the damage, and what came
// before it is fitted: the capacities of the shipped cell.
TEST(Calibrate, ADamagedFileIsNamedAndItsRecordsBeforeTheDamageAreFitted) {
  Scratch scratch;
  const std::vector<std::string> trace = DamagedInTheMiddle(scratch.Dir());
  const fs::path fitted = scratch.Dir() / "fitted.klc";
  const ToolRun r = Study(scratch.Dir(), {"calibrate", trace.front(), "-o", fitted.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(trace.front() + ": offset "), std::string::npos) << r.err;
  const std::string config = ReadToolFile(fitted);
  for (const char* key : {"pallet1_capacity", "pallet2_capacity", "pallet3_capacity"}) {
    EXPECT_EQ(ConfigValue(config, "cell", key), "8") << key;
  }
}

TEST(Calibrate, ConfigurationEditsKeepCommentsAndOtherKeys) {
  const std::string base =
      "# a cell\n[cell]\narrival_ms = 1500   # after a pick\nseed = 7\n\n# faults follow\n"
      "[faults]\nei_down = 1 2\nei_down = 3 4\n";
  struct Row {
    std::vector<ConfigEdit> edits;
    std::string want;
  };
  const Row rows[] = {
      {{{"cell", "arrival_ms", {"9000"}}},
       "# a cell\n[cell]\narrival_ms = 9000   # after a pick\nseed = 7\n\n# faults follow\n"
       "[faults]\nei_down = 1 2\nei_down = 3 4\n"},
      // A key not there goes after the section's last key, before the
      // comment that leads to the next section.
      {{{"cell", "arrival_jitter_ms", {"10"}}},
       "# a cell\n[cell]\narrival_ms = 1500   # after a pick\nseed = 7\narrival_jitter_ms = 10\n\n"
       "# faults follow\n[faults]\nei_down = 1 2\nei_down = 3 4\n"},
      // Every line of a repeated key is replaced by the new ones.
      {{{"faults", "ei_down", {"5 6"}}},
       "# a cell\n[cell]\narrival_ms = 1500   # after a pick\nseed = 7\n\n# faults follow\n"
       "[faults]\nei_down = 5 6\n"},
      {{{"faults", "ei_down", {}}, {"faults", "ei_down_rate", {"100 10"}}},
       "# a cell\n[cell]\narrival_ms = 1500   # after a pick\nseed = 7\n\n# faults follow\n"
       "[faults]\nei_down_rate = 100 10\n"},
      // A section not there is added at the end.
      {{{"timing", "sem_vaga", {"900"}}},
       "# a cell\n[cell]\narrival_ms = 1500   # after a pick\nseed = 7\n\n# faults follow\n"
       "[faults]\nei_down = 1 2\nei_down = 3 4\n\n[timing]\nsem_vaga = 900\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(EditConfig(base, row.edits), row.want);
}

TEST(Calibrate, WrongCommandLinesAreRefusedWithStatusTwo) {
  Scratch scratch;
  const std::string trace = TROVIK_FUZZ_CORPUS_DIR "/trace/ctrl_c_sort_cycle.trace";
  const std::vector<std::vector<std::string>> lines = {
      {"calibrate"},
      {"calibrate", trace, "--seeds", "1"},
      {"calibrate", trace, "--seeds", "ten"},
      {"calibrate", trace, "--svg", (scratch.Dir() / "x.svg").string()},
      {"calibrate", trace, "--no-such-option"},
  };
  for (const auto& args : lines) {
    const ToolRun r = Study(scratch.Dir(), args);
    EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find("Try '"), std::string::npos) << r.err;
  }
  const ToolRun help = Study(scratch.Dir(), {"calibrate", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: trovik-study calibrate TRACE..."), std::string::npos);
}

// The shipped cell's own day, calibrated and checked: every figure of the
// trace lies within the twin's 95 % interval, and the picture draws each.
TEST(Calibrate, TheShippedCellsDayIsWithinItsTwinsInterval) {
#ifdef TROVIK_SANITIZED
  // Eleven recorded days of the cell take the sanitizers' build past the
  // tests' time limit; the round trips run the same code there.
  GTEST_SKIP() << "a day of the cell and ten of its twin: too slow with the sanitizers";
#endif
  Scratch scratch;
  const fs::path traces = scratch.Dir() / "day";
  const ToolRun t =
      Study(scratch.Dir(), {"--hours", "24", "--seeds", "1", "--traces", traces.string()});
  ASSERT_EQ(t.status, 0) << t.err;
  const fs::path fitted = scratch.Dir() / "fitted.klc", svg = scratch.Dir() / "check.svg";
  const ToolRun r = Study(scratch.Dir(), {"calibrate", traces.string(), "-o", fitted.string(),
                                          "--check", "--svg", svg.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nobserved within the twin's 95 % interval\n"), std::string::npos) << r.out;
  const size_t head = r.out.find("figure ");
  ASSERT_NE(head, std::string::npos) << r.out;
  std::istringstream rows(r.out.substr(r.out.find('\n', head) + 1));
  std::string row;
  int figures = 0;
  while (std::getline(rows, row) && row.rfind("observed ", 0) != 0) {
    EXPECT_EQ(row.substr(row.size() - 6), "within") << row;
    ++figures;
  }
  EXPECT_GE(figures, 8) << r.out;
  std::vector<XmlElement> elements;
  std::string why;
  ASSERT_TRUE(CheckXml(ReadToolFile(svg), elements, why)) << why;
  int marks = 0;
  for (const XmlElement& e : elements) marks += e.name == "circle";
  EXPECT_EQ(marks, figures);
}

}  // namespace

namespace {

// Ctrl+C while the twin runs: the runs end, their folders (and traces) are
// removed, and the tool ends on the signal.
TEST(Calibrate, AnInterruptedCheckRemovesTheTwinsFolders) {
  Scratch scratch;
  const fs::path traces = scratch.Dir() / "shift";
  const ToolRun t =
      Study(scratch.Dir(), {"--hours", "8", "--seeds", "1", "--traces", traces.string()});
  ASSERT_EQ(t.status, 0) << t.err;
  const fs::path tmp = scratch.Dir() / "tmp";
  fs::create_directories(tmp);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execl(TROVIK_STUDY, TROVIK_STUDY, "calibrate", traces.c_str(), "--check", "--seeds", "200",
          "--jobs", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the twin's runs are under way: a run folder in TMPDIR.
  bool running = false;
  for (int i = 0; i < 6000 && !running; ++i) {
    std::error_code e;
    for (const auto& entry : fs::directory_iterator(tmp, e)) {
      running = running || entry.path().filename().string().rfind("trovik-twin-", 0) == 0;
    }
    if (!running) usleep(10 * 1000);
  }
  EXPECT_TRUE(running) << "no run of the twin started";
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the twin's folders are left behind";
}

}  // namespace

namespace {

// Two runs of the panel (two seeds' folders) are fitted as one shift of
// their summed time, each run's counts from its own start.
TEST(Calibrate, SeveralRunsAreFittedTogether) {
  Scratch scratch;
  const fs::path traces = scratch.Dir() / "runs";
  const ToolRun t =
      Study(scratch.Dir(), {"--hours", "1", "--seeds", "2", "--traces", traces.string()});
  ASSERT_EQ(t.status, 0) << t.err;
  const fs::path fitted = scratch.Dir() / "fitted.klc";
  const ToolRun one = Study(scratch.Dir(), {"calibrate", (traces / "base" / "seed-2024").string(),
                                            "-o", fitted.string()});
  const ToolRun both = Study(scratch.Dir(), {"calibrate", traces.string(), "-o", fitted.string()});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_NE(one.out.find("fitted from 1 run(s), 1.00 h"), std::string::npos) << one.out;
  EXPECT_NE(both.out.find("fitted from 2 run(s), 2.00 h"), std::string::npos) << both.out;
  // Twice the pallets between full signals, and the buffer's count at its
  // full signal once in each run.
  std::vector<double> spreads;
  std::string lineOne, lineBoth;
  SpreadsOf(one.out, "buffer_capacity", spreads, lineOne);
  SpreadsOf(both.out, "buffer_capacity", spreads, lineBoth);
  EXPECT_NE(lineOne.find("1 time(s): all 6"), std::string::npos) << lineOne;
  EXPECT_NE(lineBoth.find("2 time(s): all 6"), std::string::npos) << lineBoth;
  EXPECT_EQ(ConfigValue(ReadToolFile(fitted), "cell", "buffer_capacity"), "6");
}

}  // namespace

namespace {

// An output that cannot be made stops the calibration before its runs,
// named with the system's reason; the configuration already made is removed.
TEST(Calibrate, AnOutputThatCannotBeMadeIsNamed) {
  Scratch scratch;
  const std::string trace = TROVIK_FUZZ_CORPUS_DIR "/trace/ctrl_c_sort_cycle.trace";
  const fs::path missing = scratch.Dir() / "no-such-folder" / "cell.klc";
  const ToolRun a = Study(scratch.Dir(), {"calibrate", trace, "-o", missing.string()});
  EXPECT_EQ(a.status, 1);
  EXPECT_NE(a.err.find("cannot create " + missing.string() + ": No such file or directory"),
            std::string::npos)
      << a.err;
  const fs::path config = scratch.Dir() / "cell.klc";
  const ToolRun b = Study(scratch.Dir(), {"calibrate", trace, "-o", config.string(), "--check",
                                          "--svg", missing.string()});
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.err.find("cannot create " + missing.string()), std::string::npos) << b.err;
  EXPECT_FALSE(fs::exists(config)) << "a configuration left from a failed calibration";
}

}  // namespace

namespace {

// A run on another library than the simulated cell (its file and path in
// the trace another's): the fit reads the panel's switch words and macros
// alone, so it is the same.
TEST(Calibrate, ARunOnAnotherLibraryIsFittedTheSame) {
  Scratch scratch;
  const std::string trace = TROVIK_FUZZ_CORPUS_DIR "/trace/ctrl_c_sort_cycle.trace";
  const ToolRun exported = RunTool("", TROVIK_TRACE_TOOL, {"export", trace}, scratch.Dir());
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::regex library("\"file\":\"VarnelDLL.dll\",\"path\":\"[^\"]*\"");
  const std::string other = std::regex_replace(
      exported.out, library, "\"file\":\"CellCtl.dll\",\"path\":\"C:\\\\cell\\\\CellCtl.dll\"");
  ASSERT_NE(other, exported.out) << "the trace names its library";
  const fs::path jsonl = scratch.Dir() / "other.jsonl", otherTrace = scratch.Dir() / "other.trace";
  std::ofstream(jsonl, std::ios::binary) << other;
  const ToolRun imported = RunTool(
      "", TROVIK_TRACE_TOOL, {"import", jsonl.string(), "-o", otherTrace.string()}, scratch.Dir());
  ASSERT_EQ(imported.status, 0) << imported.err;

  const fs::path a = scratch.Dir() / "a.klc", b = scratch.Dir() / "b.klc";
  const ToolRun simulated = Study(scratch.Dir(), {"calibrate", trace, "-o", a.string()});
  const ToolRun another =
      Study(scratch.Dir(), {"calibrate", otherTrace.string(), "-o", b.string()});
  ASSERT_EQ(simulated.status, 0) << simulated.err;
  ASSERT_EQ(another.status, 0) << another.err;
  EXPECT_EQ(simulated.out, another.out);
  const std::string fitted = ReadToolFile(b);
  EXPECT_EQ(ReadToolFile(a).substr(ReadToolFile(a).find('\n')), fitted.substr(fitted.find('\n')))
      << "the same configuration but for the line naming the trace";
}

}  // namespace
