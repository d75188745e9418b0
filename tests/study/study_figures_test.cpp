// The study's own arithmetic on inputs made here: the per-run configuration,
// the event-log figures, the conservation check and the t quantile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "study/study_config.h"
#include "study/study_report.h"
#include "study/study_run.h"

namespace {

const char kBase[] =
    "[robot]\n"
    "name = arm\n"
    "\n"
    "[cell]\n"
    "buffer_capacity = 6   # places\n"
    "pallet1_capacity = 8\n"
    "pallet2_capacity = 8\n"
    "arrival_ms = 1000\n"
    "parts = 1 2 3\n"
    "parts = 3 2 1\n"
    "\n"
    "[view]\n"
    "publish = on\n";

TEST(StudyConfiguration, SettingsReplaceTheirKeysAndThePartsLastTheDuration) {
  std::string why;
  const std::string text = RunConfiguration(
      kBase, {{"buffer", "2"}, {"pallet_capacity", "5"}, {"mix", "2:1:0"}}, 77, 3600000, &why);
  ASSERT_FALSE(text.empty()) << why;
  EXPECT_EQ(ConfigValue(text, "cell", "buffer_capacity"), "2");
  for (const char* key : {"pallet1_capacity", "pallet2_capacity", "pallet3_capacity"}) {
    EXPECT_EQ(ConfigValue(text, "cell", key), "5") << key;
  }
  EXPECT_EQ(ConfigValue(text, "cell", "mix"), "2 1 0");
  EXPECT_EQ(ConfigValue(text, "cell", "seed"), "77");
  // One part a second at most: an hour needs more than 3600.
  EXPECT_GT(std::stoll(ConfigValue(text, "cell", "count")), 3601);
  EXPECT_EQ(text.find("parts ="), std::string::npos) << text;
  EXPECT_EQ(ConfigValue(text, "view", "publish"), "off");
  EXPECT_EQ(ConfigValue(text, "log", "events"), kEventLogName);
  EXPECT_EQ(ConfigValue(text, "simulation", "time_scale"), "1.0");
  EXPECT_EQ(ConfigValue(text, "robot", "name"), "arm");
  // Each key once: a repeated key would make the library refuse the file.
  size_t at = 0;
  int buffers = 0;
  while ((at = text.find("buffer_capacity", at)) != std::string::npos) ++buffers, ++at;
  EXPECT_EQ(buffers, 1);
}

TEST(StudyConfiguration, JitteredArrivalsArePlannedAtTheirSoonest) {
  struct Case {
    const char* jitter;
    long long atLeast;  // parts for an hour
  } cases[] = {
      {"", 3601}, {"arrival_jitter_ms = 500\n", 7201}, {"arrival_jitter_ms = 1000\n", 3600001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jitter);
    const std::string base = std::string("[cell]\narrival_ms = 1000\n") + c.jitter;
    std::string why;
    const std::string text = RunConfiguration(base, {}, 1, 3600000, &why);
    ASSERT_FALSE(text.empty()) << why;
    const long long count = std::stoll(ConfigValue(text, "cell", "count"));
    EXPECT_GT(count, c.atLeast);
    EXPECT_LT(count, c.atLeast + 100);
  }
}

TEST(StudyConfiguration, TheTracesOfACalibratedConfigurationAreReadFromItsComment) {
  struct Case {
    const char* text;
    std::vector<std::string> traces;
  } cases[] = {
      {"[cell]\narrival_ms = 1000\n", {}},
      {"# calibrated from: shift.trace\n[cell]\n", {"shift.trace"}},
      {"# cell of line 3\n# calibrated from: /var/a/1.trace, b/2.trace ,c.trace\r\n[cell]\n",
       {"/var/a/1.trace", "b/2.trace", "c.trace"}},
      // The first such line only; a path with blanks stays whole.
      {"# calibrated from: my shift.trace,,\n# calibrated from: other.trace\n", {"my shift.trace"}},
      // Not the comment: elsewhere on the line, other spacing or case.
      {"[cell]\narrival_ms = 10 # calibrated from: x.trace\n", {}},
      {"#calibrated from: x.trace\n# Calibrated from: y.trace\n", {}},
      {"  # calibrated from: x.trace\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalibratedFrom(c.text), c.traces) << c.text;
  }
}

TEST(StudyConfiguration, ValuesOutsideTheirRangeAreRefused) {
  struct Case {
    Setting setting;
    bool good;
  } cases[] = {
      {{"buffer", "0"}, true},           {{"buffer", "64"}, true},
      {{"buffer", "65"}, false},         {{"buffer", "-1"}, false},
      {{"buffer", "2x"}, false},         {{"pallet_capacity", "0"}, false},
      {{"pallet2_capacity", "9"}, true}, {{"mix", "1:1:1"}, true},
      {{"mix", "0:0:0"}, false},         {{"mix", "1:1"}, false},
      {{"mix", "1:1:1:1"}, false},       {{"seed_count", "1"}, false},
      {{"arrival_ms", "0"}, false},      {{"replace_ms", "0"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSetting(c.setting).empty(), c.good) << c.setting.key << "=" << c.setting.value;
  }
}

TEST(StudyEventLog, FiguresAreCutAtTheDuration) {
  // Buffer of 2: full from 300 to 700 and again from 900 on; the duration
  // ends at 1000 while sem_vaga still runs.
  const char log[] =
      "{\"t\":0,\"event\":\"load\",\"parts\":9}\n"
      "{\"t\":100,\"event\":\"macro_start\",\"macro\":\"leva_buffer\"}\n"
      "{\"t\":200,\"event\":\"place\",\"to\":\"buffer\",\"kind\":1}\n"
      "{\"t\":300,\"event\":\"place\",\"to\":\"buffer\",\"kind\":2}\n"
      "{\"t\":400,\"event\":\"macro_end\",\"macro\":\"leva_buffer\",\"how\":\"done\"}\n"
      "{\"t\":500,\"event\":\"ei_lost\"}\n"
      "{\"t\":600,\"event\":\"macro_start\",\"macro\":\"leva_buffer_palet1\"}\n"
      "{\"t\":650,\"event\":\"place\",\"to\":\"pallet\",\"pallet\":1,\"kind\":1}\n"
      "{\"t\":700,\"event\":\"pick\",\"from\":\"buffer\",\"kind\":1}\n"
      "{\"t\":800,\"event\":\"macro_end\",\"macro\":\"leva_buffer_palet1\",\"how\":\"done\"}\n"
      "{\"t\":850,\"event\":\"syntax_error\",\"macro\":\"descanso\",\"row\":91,\"col\":8}\n"
      "{\"t\":900,\"event\":\"place\",\"to\":\"buffer\",\"kind\":3}\n"
      "{\"t\":950,\"event\":\"macro_start\",\"macro\":\"sem_vaga\"}\n"
      "{\"t\":1200,\"event\":\"macro_end\",\"macro\":\"sem_vaga\",\"how\":\"done\"}\n"
      "{\"t\":1300,\"event\":\"ei_lost\"}\n";
  // Down from 100 to 300, from 500 to 560 and from 980 past the duration;
  // the run's own end drops the Ei again while it is down.
  const char outages[] =
      "{\"t\":100,\"event\":\"ei_lost\"}\n"
      "{\"t\":300,\"event\":\"ei_back\"}\n"
      "{\"t\":500,\"event\":\"ei_lost\"}\n"
      "{\"t\":560,\"event\":\"ei_back\"}\n"
      "{\"t\":980,\"event\":\"ei_lost\"}\n"
      "{\"t\":1100,\"event\":\"ei_lost\"}\n"
      "{\"t\":1200,\"event\":\"end\"}\n";
  const LogFigures f = ReadEventLog(log, 1000, 2);
  EXPECT_EQ(f.macroMs, 300 + 200 + 50);
  EXPECT_EQ(f.bufferFullMs, 400 + 100);
  EXPECT_EQ(f.semVagaCount, 1);
  EXPECT_EQ(f.semVagaMs, 50);
  EXPECT_EQ(f.eiOutages, 1);   // the one past the duration is the run's own end
  EXPECT_EQ(f.eiDownMs, 500);  // down from 500 to the duration
  const LogFigures down = ReadEventLog(outages, 1000, 2);
  EXPECT_EQ(down.eiOutages, 3);
  EXPECT_EQ(down.eiDownMs, 200 + 60 + 20);
  EXPECT_EQ(ReadEventLog(outages, 400, 2).eiDownMs, 200);
  EXPECT_EQ(ReadEventLog(outages, 200, 2).eiDownMs, 100);
  EXPECT_EQ(f.syntaxErrors, 1);
  EXPECT_EQ(f.firstSyntaxError, "syntax error in descanso, script line 91");
  // The arm waits from sem_vaga until vaga_palet takes the part, whatever
  // runs between.
  const LogFigures wait = ReadEventLog(
      "{\"t\":0,\"event\":\"macro_start\",\"macro\":\"sem_vaga\"}\n"
      "{\"t\":400,\"event\":\"macro_end\",\"macro\":\"sem_vaga\",\"how\":\"done\"}\n"
      "{\"t\":600,\"event\":\"macro_start\",\"macro\":\"descanso_carga\"}\n"
      "{\"t\":700,\"event\":\"macro_end\",\"macro\":\"descanso_carga\",\"how\":\"done\"}\n"
      "{\"t\":900,\"event\":\"macro_start\",\"macro\":\"vaga_palet2\"}\n",
      1000, 6);
  EXPECT_EQ(wait.semVagaCount, 1);
  EXPECT_EQ(wait.semVagaMs, 900);
  EXPECT_EQ(wait.macroMs, 400 + 100 + 100);
  // A buffer of no places is always full.
  EXPECT_EQ(ReadEventLog("", 1000, 0).bufferFullMs, 1000);
}

CellSnapshot Balanced() {
  CellSnapshot s;
  std::memset(&s, 0, sizeof s);
  s.partsDelivered = 10;
  s.conveyorPart = 1;
  s.gripperPart = 2;
  s.bufferCount = 2;
  s.pallets[0].count = 3;
  s.shippedCorrect = 3;
  return s;
}

TEST(StudyConservation, ALostOrMisplacedPartIsNamed) {
  EXPECT_EQ(ConservationProblem(Balanced()), "");
  CellSnapshot lost = Balanced();
  lost.bufferCount = 1;
  EXPECT_NE(ConservationProblem(lost).find("10 parts delivered but 9 held"), std::string::npos);
  CellSnapshot onWrongPallet = Balanced();
  onWrongPallet.pallets[0].misplaced = 1;
  EXPECT_NE(ConservationProblem(onWrongPallet).find("1 parts on a pallet of another kind"),
            std::string::npos);
  CellSnapshot shippedWrong = Balanced();
  shippedWrong.shippedCorrect = 2;
  shippedWrong.shippedMisplaced = 1;
  EXPECT_NE(ConservationProblem(shippedWrong), "");
}

TEST(StudyStatistics, TQuantileAndInterval) {
  EXPECT_NEAR(TQuantile95(1), 12.706, 1e-3);
  EXPECT_NEAR(TQuantile95(4), 2.776, 1e-3);
  EXPECT_NEAR(TQuantile95(60), 2.000, 2e-3);
  EXPECT_NEAR(TQuantile95(120), 1.980, 2e-3);
  // Three clean runs of 100, 110, 120 parts in an hour and one with an
  // outage: the outage run is not in the mean.
  Study study;
  study.hours = 1;
  study.combinations.push_back({});
  for (int32_t parts : {100, 110, 120, 500}) {
    RunRecord r;
    r.result.completed = 1;
    r.result.durationMs = 3600000;
    r.result.partsSorted = parts;
    r.result.unplannedEiOutages = parts == 500 ? 1 : 0;
    study.runs.push_back(r);
  }
  const Summary s = Summarise(study, 0);
  EXPECT_EQ(s.clean, 3);
  EXPECT_EQ(s.faulted, 1);
  EXPECT_DOUBLE_EQ(s.partsPerHour, 110);
  EXPECT_NEAR(s.halfWidth, 4.303 * 10 / std::sqrt(3.0), 1e-2);
  EXPECT_NE(TableText(study).find("Ei outage x1; 500.0 parts/h"), std::string::npos);
}

}  // namespace
