// The files the library opens, directly: what a configuration or script
// name resolves to when the file in the current directory exists but cannot
// be read, and which event log paths may be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cellsim/data_file.h"

using namespace cellsim;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A scratch directory that is also the current directory while it lives.
class Scratch : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("cellsim_files_" + std::to_string(getpid()));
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
  fs::path dir_, old_;
};

using DataFiles = Scratch;
using EventLogs = Scratch;

}  // namespace

TEST_F(DataFiles, OnlyAFileThatDoesNotExistFallsBackToTheShippedOne) {
  Write(dir_ / "data" / "cell.klc", "shipped");
  std::string data = (dir_ / "data").string();
  struct Case {
    const char* what;
    void (*make)(const fs::path& cwdFile);
    bool ok;
    const char* text;     // read on success
    const char* problem;  // part of the problem on failure
  } cases[] = {
      {"no file in the current directory", [](const fs::path&) {}, true, "shipped", ""},
      {"a readable file", [](const fs::path& f) { Write(f, "mine"); }, true, "mine", ""},
      {"a symbolic link loop", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       false, nullptr, "Too many levels of symbolic links"},
      {"a directory", [](const fs::path& f) { fs::create_directory(f); }, false, nullptr,
       "Is a directory"},
      // Without O_NONBLOCK the open would wait for a writer for ever.
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, false, nullptr,
       "not a regular file"},
  };
  for (const Case& c : cases) {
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

TEST_F(EventLogs, APathIsTheConfigurationsAndOnlyAnEventLogIsEmptied) {
  const std::string header = std::string(kEventLogHeader) + ",\"parts\":2}\n";
  const std::string base = (dir_ / "data").string();
  struct Case {
    const char* what;
    const char* path;  // as the configuration gives it
    void (*make)(const fs::path& dataDir);
    bool ok;
    const char* problem;
  } cases[] = {
      {"a new relative path", "run.jsonl", [](const fs::path&) {}, true, ""},
      {"an empty file", "run.jsonl", [](const fs::path& d) { Write(d / "run.jsonl", ""); }, true,
       ""},
      {"the log of an earlier run", "run.jsonl",
       [](const fs::path& d) {
         Write(d / "run.jsonl", std::string(kEventLogHeader) + ",\"parts\":9}\n{\"t\":5}\n");
       },
       true, ""},
      {"a file that is not an event log", "notes.txt",
       [](const fs::path& d) { Write(d / "notes.txt", "keep me\n"); }, false, "not an event log"},
      {"a symbolic link to a log", "link.jsonl",
       [](const fs::path& d) {
         Write(d / "victim.jsonl", std::string(kEventLogHeader) + "}\n");
         fs::create_symlink("victim.jsonl", d / "link.jsonl");
       },
       false, "symbolic link"},
      {"a FIFO", "fifo.jsonl",
       [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "fifo.jsonl").c_str(), 0644), 0); }, false,
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data");
    c.make(dir_ / "data");
    fs::path target = dir_ / "data" / c.path;
    std::string before = fs::is_regular_file(fs::symlink_status(target)) ? Slurp(target) : "";
    FILE* log = nullptr;
    std::string problem;
    bool ok = OpenEventLog(c.path, base, log, problem);
    EXPECT_EQ(ok, c.ok) << problem;
    if (ok) {
      ASSERT_NE(log, nullptr);
      std::fputs(header.c_str(), log);
      std::fclose(log);
      EXPECT_EQ(Slurp(target), header) << "the new run's log alone";
      EXPECT_FALSE(fs::exists(dir_ / "cwd" / c.path)) << "not in the current directory";
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_NE(problem.find(target.string()), std::string::npos) << "names the path: " << problem;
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
