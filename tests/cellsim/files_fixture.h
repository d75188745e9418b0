// The files the library opens, tested directly: a scratch directory that is
// the current directory while a test runs, and the runners of the case
// tables that files_test.cpp and the platforms' own files fill.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cellsim/data_file.h"
#include "tests/cellsim/test_host.h"

namespace cellsim_test {

namespace fs = std::filesystem;
using namespace cellsim;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// What the current directory holds under a data file's name, and what
// reading that name must give.
struct DataFileCase {
  const char* what;
  void (*make)(const fs::path& cwdFile);
  bool ok;
  const char* text;     // read on success
  const char* problem;  // part of the problem on failure
};

// What the folder of the configuration holds, and whether the event log
// the configuration names may be opened there.
struct EventLogCase {
  const char* what;
  const char* path;  // as the configuration gives it
  void (*make)(const fs::path& dataDir);
  bool ok;
  const char* problem;
};

// The logs of earlier runs: what the configuration's folder holds under
// run.jsonl and its kept names before a load, and what it must hold after.
// files[0] is run.jsonl itself, files[n] run.jsonl.n (n up to 6, one past
// the number kept); nullptr: no such file; kMade: what make, when given,
// put there (a folder, a link), which must be there still.
inline constexpr char kMade[] = "<made by the case>";

struct KeptLogCase {
  const char* what;
  const char* before[7];
  void (*make)(const fs::path& dataDir);
  bool ok;
  const char* after[7];  // [0] unused: the new run's log on success
  const char* problem;   // part of the problem on failure
};

// dir/cwd is the current directory while the test runs; dir/data is the
// folder of the shipped files (data files) or of the configuration (logs).
class Scratch : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("cellsim_files_" + std::to_string(ProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
    fs::create_directories(dir_ / "data");
    old_ = fs::current_path();
    fs::current_path(dir_ / "cwd");
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // The shipped data folder holds cell.klc ("shipped"); each case makes the
  // current directory's cell.klc and reads that name.
  void RunDataFileCases(const std::vector<DataFileCase>& cases) {
    Write(dir_ / "data" / "cell.klc", "shipped");
    std::string data = (dir_ / "data").string();
    for (const DataFileCase& c : cases) {
      SCOPED_TRACE(c.what);
      fs::path here = dir_ / "cwd" / "cell.klc";
      fs::remove_all(here);
      c.make(here);
      std::string text, found, problem;
      bool ok = ReadDataFile("cell.klc", data, text, found, problem);
      EXPECT_EQ(ok, c.ok) << problem;
      if (c.ok) {
        EXPECT_EQ(text, c.text);
      } else {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_TRUE(text.empty()) << "the shipped file was read instead";
      }
    }
  }

  void RunEventLogCases(const std::vector<EventLogCase>& cases) {
    const std::string header = std::string(kEventLogHeader) + ",\"parts\":2}\n";
    const std::string base = (dir_ / "data").string();
    for (const EventLogCase& c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove_all(dir_ / "data");
      fs::create_directories(dir_ / "data");
      c.make(dir_ / "data");
      fs::path target = dir_ / "data" / c.path;
      std::string before = fs::is_regular_file(fs::symlink_status(target)) ? Slurp(target) : "";
      FILE* log = nullptr;
      std::string problem;
      bool ok = OpenEventLogFile(c.path, base, log, problem);
      EXPECT_EQ(ok, c.ok) << problem;
      if (ok) {
        ASSERT_NE(log, nullptr);
        std::fputs(header.c_str(), log);
        std::fclose(log);
        EXPECT_EQ(Slurp(target), header) << "the new run's log alone";
        EXPECT_FALSE(fs::exists(dir_ / "cwd" / c.path)) << "not in the current directory";
      } else {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_NE(problem.find(target.string()), std::string::npos)
            << "names the path: " << problem;
        if (!before.empty()) {
          EXPECT_EQ(Slurp(target), before) << "left as it was";
        }
        fs::path victim = dir_ / "data" / "victim.jsonl";
        if (fs::exists(victim)) {
          EXPECT_EQ(Slurp(victim), std::string(kEventLogHeader) + "}\n") << "the link's target";
        }
      }
    }
  }

  void RunKeptLogCases(const std::vector<KeptLogCase>& cases) {
    const std::string header = std::string(kEventLogHeader) + ",\"parts\":2}\n";
    const fs::path data = dir_ / "data";
    auto name = [&](int n) {
      return data / (n == 0 ? std::string("run.jsonl") : "run.jsonl." + std::to_string(n));
    };
    for (const KeptLogCase& c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove_all(data);
      fs::create_directories(data);
      for (int n = 0; n < 7; ++n) {
        if (c.before[n] != nullptr && c.before[n] != kMade) Write(name(n), c.before[n]);
      }
      if (c.make != nullptr) c.make(data);
      FILE* log = nullptr;
      std::string problem;
      const bool ok = OpenEventLogFile("run.jsonl", data.string(), log, problem);
      ASSERT_EQ(ok, c.ok) << problem;
      if (ok) {
        ASSERT_NE(log, nullptr);
        std::fputs(header.c_str(), log);
        std::fclose(log);
        EXPECT_EQ(Slurp(name(0)), header) << "the new run's log";
      } else {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_NE(problem.find(name(0).string()), std::string::npos)
            << "names the log: " << problem;
      }
      for (int n = ok ? 1 : 0; n < 7; ++n) {
        SCOPED_TRACE(name(n).filename().string());
        const char* want = ok ? c.after[n] : c.before[n];
        if (want == nullptr) {
          EXPECT_FALSE(fs::exists(fs::symlink_status(name(n))));
        } else if (want == kMade) {
          EXPECT_TRUE(fs::exists(fs::symlink_status(name(n))));
        } else {
          EXPECT_EQ(Slurp(name(n)), want);
        }
      }
    }
  }

  fs::path dir_, old_;
};

// The two suites of the file tests, on the one scratch fixture.
using DataFiles = Scratch;
using EventLogs = Scratch;

}  // namespace cellsim_test
