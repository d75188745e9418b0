// trovik-study itself on small sweeps of the shipped cell: the same seeds
// give the same bytes, every run conserves its parts, a fault the
// configuration or script plans is shown as such, a part on the wrong pallet
// stops the study, bad options are refused with status 2, and the examples
// of docs/study.md are what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/doc_examples.h"
#include "tests/support/tool_run.h"

namespace fs = std::filesystem;

namespace {

class StudyTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trovik_study_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ToolRun Run(const std::vector<std::string>& args) {
    return RunTool("", TROVIK_STUDY, args, dir_);
  }

  // A shipped file with one line replaced; the line must be there.
  std::string Variant(const char* shipped, const std::string& from, const std::string& to,
                      const char* name) {
    std::string text = ReadToolFile(fs::path(CELLSIM_DATA_DIR) / shipped);
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(StudyTool, SameSeedsGiveTheSameBytesAndEveryRunConservesItsParts) {
  const std::vector<std::string> sweep = {"--vary", "buffer=2,4", "--seeds", "2", "--hours", "0.5"};
  const ToolRun first = Run(sweep);
  ASSERT_EQ(first.status, 0) << first.err;
  const ToolRun again = Run(sweep);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(first.out, again.out);
  // Nor does the number of runs at a time change a byte.
  std::vector<std::string> oneAtATime = sweep;
  oneAtATime.insert(oneAtATime.end(), {"--jobs", "1"});
  EXPECT_EQ(Run(oneAtATime).out, first.out);
  EXPECT_NE(first.out.find("2 combinations x 2 runs"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("Runs with a fault"), std::string::npos) << first.out;

  std::vector<std::string> json = sweep;
  json.push_back("--json");
  const ToolRun runs = Run(json);
  ASSERT_EQ(runs.status, 0) << runs.err;
  EXPECT_EQ(Run(json).out, runs.out);
  // Four runs, each conserved, checked many times, and run to its end.
  size_t count = 0, at = 0;
  while ((at = runs.out.find("\"seed\": ", at)) != std::string::npos) ++count, ++at;
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(runs.out.find("\"conserved\": false"), std::string::npos);
  EXPECT_EQ(runs.out.find("\"completed\": false"), std::string::npos);
  EXPECT_EQ(runs.out.find("\"conservation_checks\": 0,"), std::string::npos);
  EXPECT_EQ(runs.out.find("\"parts_sorted\": 0,"), std::string::npos);

  // CSV: a header and a row per combination; SVG: a point per combination.
  std::vector<std::string> csv = sweep;
  const std::string svgPath = (dir_ / "sweep.svg").string();
  csv.insert(csv.end(), {"--csv", "--svg", svgPath});
  const ToolRun table = Run(csv);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("buffer,runs,parts_per_h,ci95_low,ci95_high,", 0), 0u) << table.out;
  EXPECT_NE(table.out.find(",faulted\n2,2,"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(",0\n4,2,"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.substr(table.out.size() - 3), ",0\n") << table.out;
  const std::string svg = ReadToolFile(svgPath);
  // The plot's markers, not the legend's.
  const std::string plot = svg.substr(0, svg.find("<g class=\"legend\">"));
  size_t points = 0;
  for (at = 0; (at = plot.find("<path class=\"marker\"", at)) != std::string::npos; ++at) ++points;
  EXPECT_EQ(points, 2u) << svg;
  EXPECT_NE(svg.find(">buffer</text>"), std::string::npos) << svg;

  // The figures come from the runs: other seeds give another table.
  const ToolRun other = Run({"--vary", "buffer=2,4", "--vary", "seed=7,8", "--hours", "0.5"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out, first.out);
}

TEST_F(StudyTool, PlannedFaultsAreReportedRunByRun) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      // An outage the configuration does not schedule: a drop after a
      // count of calls.
      {"an Ei drop after 500 calls",
       {"--config", Variant("config_6an.klc", "# ei_drop_after = 500 3000",
                            "ei_drop_after = 500 3000 #", "drop.klc")},
       "Ei outage x1"},
      {"a statement that does not parse in descanso",
       {"--script", Variant("tarefa3.klv", "  call repouso\n  wait 1000\n",
                            "  call repouso\n  wait soon\n", "syntax.klv")},
       "syntax error x"},
      {"a second pick in leva_palet3",
       {"--script", Variant("tarefa3.klv", "  place pallet 3\n  call sobe\n",
                            "  place pallet 3\n  pick conveyor\n  call sobe\n", "fault.klv")},
       "cell fault x1, ended early"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.args.insert(c.args.end(), {"--seeds", "2", "--hours", "0.5"});
    const ToolRun r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Runs with a fault (not in the figures above):"), std::string::npos)
        << r.out;
    // Both runs listed, none averaged in.
    EXPECT_NE(r.out.find("seed=2024: " + std::string(c.shown)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("seed=2025: " + std::string(c.shown)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n   0        -"), std::string::npos) << r.out;
  }
}

TEST_F(StudyTool, EachRunKeepsATraceInVirtualTimeThatReplaysIdentically) {
  const std::string traces = (dir_ / "traces").string();
  const std::vector<std::string> sweep = {"--vary",  "buffer=2,4", "--vary",   "seed=2024,7",
                                          "--hours", "0.25",       "--traces", traces};
  const ToolRun study = Run(sweep);
  ASSERT_EQ(study.status, 0) << study.err;
  struct Case {
    const char* folder;
  } cases[] = {
      {"buffer=2/seed-2024"}, {"buffer=2/seed-7"}, {"buffer=4/seed-2024"}, {"buffer=4/seed-7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator(fs::path(traces) / c.folder)) {
      files.push_back(f.path());
    }
    // The whole run in one file, replayed as the panel did it; its records
    // are timed on the run's clock: a quarter of an hour made in a moment.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".trace");
    const ToolRun replay = RunTool("", TROVIK_TRACE_TOOL, {"replay", files[0].string()}, dir_);
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_EQ(replay.out.rfind("identical: ", 0), 0u) << replay.out;
    EXPECT_NE(replay.out.find(" 900."), std::string::npos) << replay.out;
  }
  size_t combinations = 0;
  for (const auto& f : fs::directory_iterator(traces)) combinations += f.is_directory();
  EXPECT_EQ(combinations, 2u);

  // Without a varied key the runs are the base configuration's.
  const std::string base = (dir_ / "base-traces").string();
  ASSERT_EQ(Run({"--seeds", "1", "--hours", "0.1", "--traces", base}).status, 0);
  EXPECT_TRUE(fs::is_directory(fs::path(base) / "base" / "seed-2024"));

  // A trace that cannot be written whole (here a file size limit of 150 KiB,
  // the quarter hour's trace being some 210 KiB) fails its run, named.
  const std::string limited = (dir_ / "limited").string();
  const ToolRun cut = RunTool("trap '' XFSZ; ulimit -f 300;", TROVIK_STUDY,
                              {"--seeds", "1", "--hours", "0.25", "--traces", limited}, dir_);
  EXPECT_EQ(cut.status, 1) << cut.out << cut.err;
  EXPECT_NE(cut.err.find("trovik-study: run seed=2024: the run's trace in " + limited +
                         "/base/seed-2024 could not be written"),
            std::string::npos)
      << cut.err;
  EXPECT_EQ(cut.out, "");

  // A second study into the same folder would mix its traces with the
  // first's: refused before any run, naming the folder.
  const ToolRun again = Run(sweep);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("buffer=2/seed-2024 already holds files"), std::string::npos)
      << again.err;
  EXPECT_EQ(again.out, "");
}

TEST_F(StudyTool, ScheduledEiOutagesArePartOfTheRunsAndCountedInTheFigures) {
  struct Case {
    const char* what;
    const char* faults;
    const char* row;   // the table's outage columns
    const char* csv;   // the CSV's
    const char* runs;  // the first run's, in the JSON
  } cases[] = {
      {"a five-second outage ten minutes in", "ei_down = 600000 5000 #",
       "1.0        5.0        0\n", ",1.000,5.000,0\n",
       "\"ei_outages\": 1, \"ei_down_ms\": 5000, \"unplanned_ei_outages\": 0,"},
      {"two, one past the duration", "ei_down = 600000 5000\nei_down = 1790000 20000 #",
       "2.0       15.0        0\n", ",2.000,15.000,0\n",
       "\"ei_outages\": 2, \"ei_down_ms\": 15000, \"unplanned_ei_outages\": 0,"},
      {"outages at a rate, beside the schedule", "ei_down_rate = 300000 20000 #", nullptr, nullptr,
       "\"unplanned_ei_outages\": 0,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string config =
        Variant("config_6an.klc", "# ei_down = START_MS DURATION_MS", c.faults, "outage.klc");
    const std::vector<std::string> args = {"--config", config, "--seeds", "2", "--hours", "0.5"};
    const ToolRun table = Run(args);
    ASSERT_EQ(table.status, 0) << table.err;
    // Both runs counted, none listed as faulted.
    EXPECT_NE(table.out.find("\n   2    "), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("Runs with a fault"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  ei outages  ei down s  faulted\n"), std::string::npos) << table.out;
    if (c.row != nullptr) {
      EXPECT_NE(table.out.find(c.row), std::string::npos) << table.out;
    }
    std::vector<std::string> csv = args;
    csv.push_back("--csv");
    const ToolRun data = Run(csv);
    EXPECT_NE(data.out.find(",ei_outages_per_run,ei_down_s_per_run,faulted\n"), std::string::npos)
        << data.out;
    if (c.csv != nullptr) {
      EXPECT_NE(data.out.find(c.csv), std::string::npos) << data.out;
    }
    std::vector<std::string> json = args;
    json.push_back("--json");
    const ToolRun runs = Run(json);
    EXPECT_NE(runs.out.find(c.runs), std::string::npos) << runs.out;
    EXPECT_EQ(runs.out.find("\"ei_outages\": 0,"), std::string::npos) << runs.out;
    EXPECT_EQ(runs.out.find("\"ei_down_ms\": 0,"), std::string::npos) << runs.out;
  }
}

TEST_F(StudyTool, TheHeaderNamesTheBaseConfigurationAndACalibratedOnesTraces) {
  const std::string shipped = ReadToolFile(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc");
  const fs::path calibrated = dir_ / "twin.klc";
  std::ofstream(calibrated, std::ios::binary)
      << "# Written by calibration.\n# calibrated from: shift-a.trace, runs/shift-b.trace\n"
      << shipped;
  const fs::path plain = dir_ / "plain.klc";
  std::ofstream(plain, std::ios::binary) << shipped;
  struct Case {
    std::vector<std::string> config;
    const char* header;
    const char* json;
  } cases[] = {
      {{},
       "1 combination x 1 run, 0.1 h simulated each\nbase configuration: config_6an.klc "
       "(shipped)\nruns  parts/h",
       "\"base_configuration\": \"config_6an.klc (shipped)\",\n  \"calibrated_from\": [],"},
      {{"--config", plain.string()}, nullptr, "\"calibrated_from\": [],"},
      {{"--config", calibrated.string()},
       "calibrated from: shift-a.trace, runs/shift-b.trace\nruns  parts/h",
       "\"calibrated_from\": [\"shift-a.trace\", \"runs/shift-b.trace\"],"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.empty() ? "shipped" : c.config[1]);
    std::vector<std::string> args = c.config;
    args.insert(args.end(), {"--seeds", "1", "--hours", "0.1"});
    const ToolRun table = Run(args);
    ASSERT_EQ(table.status, 0) << table.err;
    const std::string base =
        "\nbase configuration: " + (c.config.empty() ? "config_6an.klc (shipped)" : c.config[1]);
    EXPECT_EQ(table.out.find(base + "\n"), table.out.find('\n')) << table.out;
    if (c.header != nullptr) {
      EXPECT_NE(table.out.find(c.header), std::string::npos) << table.out;
    }
    const bool twin = !c.config.empty() && c.config[1] == calibrated.string();
    EXPECT_EQ(table.out.find("calibrated from:") != std::string::npos, twin) << table.out;
    args.push_back("--json");
    const ToolRun json = Run(args);
    EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
  }
}

TEST_F(StudyTool, APartOnTheWrongPalletStopsTheStudyAndNamesTheRun) {
  // Pallet-1 parts are put on pallet 2.
  const std::string script =
      Variant("tarefa3.klv", "  place pallet 1\n  call sobe\nend\n\nmacro leva_palet2",
              "  place pallet 2\n  call sobe\nend\n\nmacro leva_palet2", "wrong.klv");
  const ToolRun r =
      Run({"--script", script, "--vary", "buffer=3", "--seeds", "1", "--hours", "0.5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("run buffer=3 seed=2024: parts not conserved"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("on a pallet of another kind"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(StudyTool, BadOptionsAreRefusedWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--hours", "soon"},
       "--hours: expected a duration in hours above 0 and at most 10000, got 'soon'"},
      {{"--hours", "0"},
       "--hours: expected a duration in hours above 0 and at most 10000, got '0'"},
      {{"--seeds", "0"}, "--seeds: expected a number of runs from 1 to 100000, got '0'"},
      {{"--jobs"}, "--jobs needs a value"},
      {{"--vary", "belt=1,2"}, "unknown key 'belt'"},
      {{"--vary", "buffer=2,99"}, "buffer '99'"},
      {{"--vary", "mix=1:1"}, "mix '1:1'"},
      {{"--vary", "buffer"}, "not KEY=V1,V2"},
      {{"--vary", "buffer=2", "--vary", "buffer=4"}, "given twice"},
      {{"--vary", "pallet_capacity=4", "--vary", "pallet1_capacity=5"}, "exclude each other"},
      {{"--csv", "--json"}, "exclude each other"},
      {{"--fast"}, "unknown option '--fast'"},
  };
  // (A --config that cannot be read is the input's fault, 1: the
  // command-line tests check it with the other tools' files.)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ToolRun r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("trovik-study: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const ToolRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* key :
       {"buffer", "pallet_capacity", "pallet1_capacity", "pallet3_capacity", "mix", "seed"}) {
    EXPECT_NE(help.out.find("  " + std::string(key) + " "), std::string::npos) << key;
  }
}

// The examples of docs/study.md are what the tool prints today: each
// "$ trovik-study ..." there is run as it stands, in a folder that holds
// the configurations the doc makes from the shipped one (named as the doc
// names them, so that the header's "base configuration" is the doc's) and
// its docs/images/ for an --svg, and the doc's lines must be the first lines
// of the output (an example may leave the legend out). An example on files
// this test does not make, or of a subcommand, is named and passed over.
TEST_F(StudyTool, TheDocumentedExamplesAreWhatTheToolPrints) {
  const std::string doc = ReadToolFile(fs::path(DOCS_DIR) / "study.md");
  const std::string shipped = ReadToolFile(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc");
  // The shipped configuration with its commented ei_down line made a rate.
  std::string outages = shipped;
  const size_t eiDown = outages.find("\n# ei_down = ");
  ASSERT_NE(eiDown, std::string::npos) << "the shipped configuration's ei_down line";
  outages.replace(eiDown + 1, outages.find('\n', eiDown + 1) - eiDown - 1,
                  "ei_down_rate = 3600000 20000");
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"twin.klc", "# calibrated from: traces/monday.trace, traces/tuesday.trace\n" + shipped},
      {"cell-outages.klc", outages},
  };
  for (const auto& f : files) std::ofstream(dir_ / f.name, std::ios::binary) << f.text;
  fs::create_directories(dir_ / "docs/images");
  const fs::path scratch = dir_ / "scratch";
  fs::create_directory(scratch);

  size_t checked = 0;
  for (const DocExample& example : DocExamples(doc)) {
    std::vector<std::string> words = DocCommandWords(example.command);
    if (words.empty() || words[0] != "trovik-study") continue;
    words.erase(words.begin());
    SCOPED_TRACE("docs/study.md:" + std::to_string(example.line) + ": " + example.command);
    bool known = words.empty() || words[0].rfind("--", 0) == 0;
    for (size_t i = 0; known && i + 1 < words.size(); ++i) {
      if (words[i] != "--config" && words[i] != "--script") continue;
      known = false;
      for (const auto& f : files) known = known || words[i + 1] == f.name;
    }
    if (!known) {
      std::printf("docs/study.md:%zu: passed over (files this test does not make): %s\n",
                  example.line, example.command.c_str());
      continue;
    }
    ASSERT_GE(example.output.size(), 3u) << "a header, the table's head and a row at least";
    const ToolRun r =
        RunTool("cd " + ShellQuoted(dir_.string()) + " &&", TROVIK_STUDY, words, scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> printed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) printed.push_back(line);
    ASSERT_GE(printed.size(), example.output.size()) << r.out;
    for (size_t i = 0; i < example.output.size(); ++i) {
      EXPECT_EQ(example.output[i], printed[i]) << "line " << i + 1 << " of the output:\n" << r.out;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u) << "no example of trovik-study in docs/study.md";
}

}  // namespace
