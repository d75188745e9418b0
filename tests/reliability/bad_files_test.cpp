// Configuration and script files that people broke by hand, through the
// real configuration sequence and the real cell library: one report naming
// the file, the line and the problem; the configuration the library had
// before stays in force, never half of the broken one; and the next press
// with a mended file works.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/loaded_module.h"
#include "tests/support/main_form_access.h"

namespace fs = std::filesystem;
using A = MainFormAccess;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The text with the first line that starts with `prefix` replaced; the
// 1-based number of that line goes to *line.
std::string ReplaceLine(const std::string& text, const std::string& prefix,
                        const std::string& replacement, int* line) {
  size_t at = 0;
  int number = 1;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (text.compare(at, prefix.size(), prefix) == 0) {
      *line = number;
      return text.substr(0, at) + replacement + text.substr(end);
    }
    at = end + 1;
    ++number;
  }
  ADD_FAILURE() << "no line starts with " << prefix;
  return text;
}

struct BrokenFile {
  const char* label;
  std::string text;
  int line;             // the line the description must name; 0: none
  std::string problem;  // a piece of the description
  StatusCode status;
};

// A scratch copy of the walk scenario with the shipped script beside it, so
// that both files can be broken and mended between presses.
class BadFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDirectory("trovik-badfiles-");
    ASSERT_FALSE(dir_.empty());
    goodConfig_ = ReadText(ScenarioDir("walk") + "/config_6an.klc");
    goodScript_ = ReadText(std::string(CELLSIM_DATA_DIR) + "/tarefa3.klv");
    WriteText(dir_ / "config_6an.klc", goodConfig_);
    WriteText(dir_ / "tarefa3.klv", goodScript_);
    run_ = std::make_unique<E2eRun>(dir_.string());
    std::string why;
    ASSERT_TRUE(run_->Open(&why)) << why;
    run_->PressLoadConfiguration();
    ASSERT_TRUE(Boxes().empty()) << DescribeBoxes(Boxes());
    good_ = run_->Snapshot();
    eiInfo_ = run_->Form().lbEiInfo->Caption();
    robotInfo_ = run_->Form().lbRobotInfo->Caption();
    scriptAssigned_ = run_->Form().lbScriptAssigned->Caption();
  }
  void TearDown() override {
    run_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const std::vector<BoxRecord>& Boxes() { return run_->Desktop().boxes; }

  // The one new box of the last press: its context, status and description.
  void ExpectReport(size_t before, const std::string& context, const BrokenFile& c,
                    const char* file) {
    ASSERT_EQ(Boxes().size(), before + 1) << DescribeBoxes(Boxes());
    const std::string& text = Boxes().back().text;
    const std::string head =
        context + "\nKelvo Error Code: KLV_" + std::to_string(c.status) + "\nError Description: ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    const std::string description = text.substr(head.size());
    const std::string where =
        std::string(file) + (c.line > 0 ? ", line " + std::to_string(c.line) + ":" : "");
    EXPECT_NE(description.find(where), std::string::npos) << description;
    EXPECT_NE(description.find(c.problem), std::string::npos) << description;
    EXPECT_EQ(A::LastStatus(run_->Form()), c.status);
  }

  // The library still holds the good configuration and the world it made.
  void ExpectGoodConfigurationInForce() {
    const CellSnapshot s = run_->Snapshot();
    EXPECT_EQ(s.configured, 1);
    EXPECT_EQ(s.partsPlanned, good_.partsPlanned);
    EXPECT_EQ(s.servoCount, good_.servoCount);
    EXPECT_EQ(s.bufferCapacity, good_.bufferCapacity);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(s.pallets[p].capacity, good_.pallets[p].capacity);
    EXPECT_EQ(s.eiPresent, 1);
    EXPECT_EQ(s.robotPresent, 1);
  }

  // Mended files: the next press goes through without a box.
  void ExpectMendedPressWorks() {
    WriteText(dir_ / "config_6an.klc", goodConfig_);
    WriteText(dir_ / "tarefa3.klv", goodScript_);
    const size_t before = Boxes().size();
    run_->PressLoadConfiguration();
    EXPECT_EQ(Boxes().size(), before) << DescribeBoxes(Boxes());
    EXPECT_EQ(A::LastStatus(run_->Form()), 0);
    EXPECT_EQ(run_->Form().lbScriptAssigned->Caption(), scriptAssigned_);
  }

  fs::path dir_;
  std::string goodConfig_;
  std::string goodScript_;
  std::unique_ptr<E2eRun> run_;
  CellSnapshot good_{};
  std::string eiInfo_, robotInfo_, scriptAssigned_;
};

std::vector<BrokenFile> BrokenConfigurations(const std::string& good) {
  std::vector<BrokenFile> cases;
  auto replaced = [&](const char* label, const char* prefix, const std::string& line,
                      const char* problem) {
    BrokenFile c{label, "", 0, problem, 2011};
    c.text = ReplaceLine(good, prefix, line, &c.line);
    cases.push_back(c);
  };
  replaced("value out of range", "scan_ms", "scan_ms = 0", "scan_ms");
  replaced("not a number", "irq", "irq = seven", "irq");
  replaced("unknown key", "timeout_ms", "colour = red", "unknown key");
  replaced("servo home outside its range", "servo = gripper",
           "servo = gripper min 0 max 90 home 120 speed 180", "home outside");
  replaced("servo without attributes", "servo = elbow", "servo = elbow min", "servo");
  replaced("capacity beyond the cell's limit", "pallet1_capacity", "pallet1_capacity = 65",
           "pallet1_capacity");
  replaced("unknown switch condition", "switch4", "switch4 = buffer_empty", "unknown condition");
  replaced("section without its bracket", "[cell]", "[cell", "");
  replaced("line longer than the limit", "name = ", "name = " + std::string(1100, 'n'),
           "longer than 1024");
  {
    BrokenFile c{"NUL byte inside a line", "", 0, "NUL byte", 2011};
    c.text = ReplaceLine(good, "lpt", std::string("lpt = 1\0 2", 10), &c.line);
    cases.push_back(c);
  }
  {
    BrokenFile c{"section given twice", good + "\n[ei]\nlpt = 2\n", 0, "twice", 2011};
    int lines = 0;
    for (char ch : c.text) lines += ch == '\n';
    c.line = lines - 1;
    cases.push_back(c);
  }
  {
    // Cut in the middle of a servo line, as a failed copy leaves it.
    const size_t cut = good.find("servo = elbow") + 18;
    BrokenFile c{"cut short mid-line", good.substr(0, cut), 0, "servo", 2011};
    for (size_t i = 0; i < cut; ++i) c.line += good[i] == '\n';
    ++c.line;
    cases.push_back(c);
  }
  {
    std::mt19937 random(99);
    std::string bytes(3000, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 255 + 1);
    cases.push_back({"random bytes", bytes, 0, "config_6an.klc", 2011});
  }
  cases.push_back(
      {"larger than 1 MiB", good + std::string(1100000, '#'), 0, "larger than 1 MiB", 2010});
  return cases;
}

TEST_F(BadFilesTest, BrokenConfigurationIsReportedWithItsLineAndTheOldOneStays) {
  for (const BrokenFile& c : BrokenConfigurations(goodConfig_)) {
    SCOPED_TRACE(c.label);
    WriteText(dir_ / "config_6an.klc", c.text);
    const size_t before = Boxes().size();
    run_->Form().lbEiInfo->SetCaption("untouched");

    run_->PressLoadConfiguration();

    ExpectReport(before, "Error loading configuration file.", c, "config_6an.klc");
    EXPECT_EQ(run_->Form().lbEiInfo->Caption(), "untouched") << "the sequence stopped at step 1";
    ExpectGoodConfigurationInForce();
    ExpectMendedPressWorks();
    EXPECT_EQ(run_->Form().lbEiInfo->Caption(), eiInfo_);
    if (HasFailure()) break;
  }
}

TEST_F(BadFilesTest, ConfigurationThatIsADirectoryIsReported) {
  fs::remove(dir_ / "config_6an.klc");
  fs::create_directory(dir_ / "config_6an.klc");
  const size_t before = Boxes().size();
  run_->PressLoadConfiguration();
  ExpectReport(before, "Error loading configuration file.",
               {"directory", "", 0, "Is a directory", 2010}, "config_6an.klc");
  ExpectGoodConfigurationInForce();
  fs::remove(dir_ / "config_6an.klc");
  ExpectMendedPressWorks();
}

std::vector<BrokenFile> BrokenScripts(const std::string& good) {
  std::vector<BrokenFile> cases;
  auto replaced = [&](const char* label, const char* prefix, const std::string& line,
                      const char* problem) {
    BrokenFile c{label, "", 0, problem, 2021};
    c.text = ReplaceLine(good, prefix, line, &c.line);
    cases.push_back(c);
  };
  replaced("statement outside a macro", "macro sobe", "  move base 10\nmacro sobe", "outside");
  replaced("macro inside a macro", "macro desce", "macro sobe2\nmacro desce", "inside");
  ++cases.back().line;  // the second header is the one at fault
  replaced("macro defined twice", "macro desce", "macro sobe", "twice");
  replaced("bad macro name", "macro desce", "macro 9desce", "name");
  replaced("end with something after it", "end", "end now", "after 'end'");
  {
    BrokenFile c{"macro without end", good + "\nmacro dangling\n  wait 10\n", 0, "no 'end'", 2021};
    int lines = 0;
    for (char ch : good) lines += ch == '\n';
    c.line = lines + 2;
    cases.push_back(c);
  }
  return cases;
}

TEST_F(BadFilesTest, BrokenScriptIsReportedWithItsLine) {
  for (const BrokenFile& c : BrokenScripts(goodScript_)) {
    SCOPED_TRACE(c.label);
    WriteText(dir_ / "tarefa3.klv", c.text);
    const size_t before = Boxes().size();
    run_->Form().lbScriptAssigned->SetCaption("untouched");

    run_->PressLoadConfiguration();

    ExpectReport(before, "Error assigning script tarefa3.klv.", c, "tarefa3.klv");
    // The steps before the script's went through; its own label keeps its text.
    EXPECT_EQ(run_->Form().lbEiInfo->Caption(), eiInfo_);
    EXPECT_EQ(run_->Form().lbRobotInfo->Caption(), robotInfo_);
    EXPECT_EQ(run_->Form().lbScriptAssigned->Caption(), "untouched");
    ExpectGoodConfigurationInForce();
    ExpectMendedPressWorks();
    if (HasFailure()) break;
  }
}

// A press reloads the configuration, which starts a world without a script;
// when the script is then refused, the robot has none. The cycle does not
// take that for a working cell: its first macro start fails with a clear
// report and the handler ends, nothing moved.
TEST_F(BadFilesTest, CycleAfterARefusedScriptStopsAtItsFirstMacro) {
  WriteText(dir_ / "tarefa3.klv", "macro only_this\nend\nstray\n");
  run_->PressLoadConfiguration();
  ASSERT_EQ(Boxes().size(), 1u);

  run_->PressReadSwitch();

  ASSERT_EQ(Boxes().size(), 2u) << DescribeBoxes(Boxes());
  const std::string& text = Boxes().back().text;
  EXPECT_EQ(text.rfind("Error executing macro [", 0), 0u) << text;
  EXPECT_NE(text.find("].\nKelvo Error Code: KLV_2022\nError Description: No script is assigned "
                      "to the robot."),
            std::string::npos)
      << text;
  EXPECT_EQ(A::LastStatus(run_->Form()), 2022);
  const CellSnapshot s = run_->Snapshot();
  EXPECT_EQ(s.macrosStarted, 0);
  EXPECT_EQ(s.gripperPart, 0);
  EXPECT_TRUE(run_->conserved) << run_->conservationFailure;
  ExpectMendedPressWorks();
}

}  // namespace
