// Every command follows one command-line convention: --help on standard
// output with status 0 and the exit statuses, --version, an unknown option
// named in one line with "Try 'NAME --help'." and status 2, and values
// joined with "=". Then each tool's own refusals: the trace tool's
// subcommands and files, the timeline's input that is not an event log, the
// study's checks before its first run. The commands run without a display
// (DISPLAY unset): none needs one to read its command line.
//
// The same cases run for the Windows builds (under Wine): the commands are
// the .exe files, started with their streams redirected to files, and they
// name themselves as a user types them at the command prompt, without
// ".exe". The live view and the study are Linux tools.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tool_run.h"

// The tools that are built for Linux only.
#ifndef TROVIK_VIEW
#define TROVIK_VIEW ""
#endif
#ifndef TROVIK_STUDY
#define TROVIK_STUDY ""
#endif

namespace fs = std::filesystem;

namespace {

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const fs::path p =
          fs::temp_directory_path() / ("trovik_cli_test_" + std::to_string(random()));
      if (fs::create_directory(p)) dir_ = p;
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ToolRun Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "/dev/null") {
#ifdef _WIN32
    return RunTool("", program, args, dir_, input);
#else
    return RunTool("env -u DISPLAY", program, args, dir_, input);
#endif
  }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path dir_;
};

struct Command {
  const char* name;
  const char* path;
};

const Command kCommands[] = {
    {"trovik", TROVIK_PANEL},
    {"trovik-view", TROVIK_VIEW},
    {"trovik-timeline", TROVIK_TIMELINE},
    {"trovik-trace", TROVIK_TRACE},
    {"trovik-study", TROVIK_STUDY},
};

TEST_F(CommandLine, EveryCommandTakesHelpAndVersionAndRefusesAnUnknownOption) {
  for (const Command& c : kCommands) {
    if (*c.path == '\0') continue;  // not built for this system
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    for (const char* flag : {"--help", "-h"}) {
      const ToolRun help = Run(c.path, {flag});
      EXPECT_EQ(help.status, 0) << flag << help.err;
      EXPECT_EQ(help.err, "");
      // The usage names the program by its base name, not by its path, in
      // the same words for every command; and the help fits a terminal of
      // 80 columns.
      EXPECT_TRUE(help.out.rfind("usage: " + name + "\n", 0) == 0 ||
                  help.out.rfind("usage: " + name + " ", 0) == 0)
          << help.out;
      std::istringstream lines(help.out);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
      }
      EXPECT_NE(help.out.find("Exit status: 0 done, 1 "), std::string::npos) << help.out;
      EXPECT_NE(help.out.find("2 the command line is wrong"), std::string::npos) << help.out;
      EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    }
    const ToolRun version = Run(c.path, {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, name + " " + TROVIK_VERSION + "\n");
    EXPECT_EQ(version.err, "");

    const ToolRun wrong = Run(c.path, {"--no-such-option"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err,
              name + ": unknown option '--no-such-option'\nTry '" + name + " --help'.\n");
    EXPECT_EQ(wrong.out, "");
  }
}

// The panel takes words that are not options (a file dropped on it) and
// leaves them unused, but an unknown option beside them is still refused,
// and --help and --version still answer.
TEST_F(CommandLine, ThePanelTakesWordsThatAreNotOptionsAndRefusesUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"dropped.klc", "--no-such-option"},
       2,
       "",
       "trovik: unknown option '--no-such-option'\nTry 'trovik --help'.\n"},
      {{"-x", "dropped.klc"}, 2, "", "trovik: unknown option '-x'\nTry 'trovik --help'.\n"},
      {{"dropped.klc", "--version"}, 0, std::string("trovik ") + TROVIK_VERSION + "\n", ""},
      {{"C:\\cell\\config_6an.klc", "/data/x", "--help"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const ToolRun r = Run(TROVIK_PANEL, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0 && c.out.empty()) {
      EXPECT_EQ(r.out.rfind("usage: trovik ", 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
  }
}

// An option's value joined with "=" is read as the value it names: each
// refusal below quotes the value, which it could not if "--opt=value" were
// taken as an unknown option or a name.
TEST_F(CommandLine, ValuesJoinedWithEqualsAreTheOptionsValues) {
  struct Case {
    const char* path;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {TROVIK_STUDY, {"--hours=soon"}, 2, "trovik-study: --hours: expected a duration in hours"},
      {TROVIK_STUDY, {"--seeds=0"}, 2, "trovik-study: --seeds: expected a number of runs"},
      {TROVIK_STUDY, {"--vary=buffer"}, 2, "--vary 'buffer' is not KEY=V1,V2"},
      // The name after --beside=TITLE is the view's name, refused as such.
      {TROVIK_VIEW, {"--beside=Trovik", "no-slash"}, 2, "trovik-view: the view name must start"},
      {TROVIK_TRACE,
       {"timeline", "/nonexistent/run.trace", "--output=/x.svg"},
       1,
       "trovik-trace: cannot open /nonexistent/run.trace: No such file or directory"},
  };
  for (const Case& c : cases) {
    if (*c.path == '\0') continue;  // not built for this system
    SCOPED_TRACE(c.args[0]);
    const ToolRun r = Run(c.path, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Both forms of -o write the same file.
  const std::string joined = (dir_ / "joined.jsonl").string();
  const std::string apart = (dir_ / "apart.jsonl").string();
  ASSERT_EQ(Run(TROVIK_TRACE, {"export", TRACE_FIXTURE, "--output=" + joined}).status, 0);
  ASSERT_EQ(Run(TROVIK_TRACE, {"export", TRACE_FIXTURE, "--output", apart}).status, 0);
  EXPECT_FALSE(ReadToolFile(joined).empty());
  EXPECT_EQ(ReadToolFile(joined), ReadToolFile(apart));
}

// The trace tool's help lists its subcommands, then its options apart from
// them, each option with the subcommands that take it; every other
// subcommand refuses it.
TEST_F(CommandLine, TraceToolHelpNamesTheSubcommandsOfEachOption) {
  const ToolRun help = Run(TROVIK_TRACE, {"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  const size_t commands = help.out.find("\nCommands:\n");
  const size_t options = help.out.find("\nOptions:\n");
  ASSERT_NE(commands, std::string::npos) << help.out;
  ASSERT_NE(options, std::string::npos) << help.out;
  ASSERT_LT(commands, options);
  const std::string subcommands[] = {"list", "summary", "timeline", "export", "replay", "import"};
  for (const std::string& sub : subcommands) {
    const size_t at = help.out.find("\n  " + sub + " ", commands);
    EXPECT_LT(at, options) << sub << " is not among the commands:\n" << help.out;
  }
  struct Case {
    const char* option;
    std::vector<std::string> args;  // the option with a value
    std::vector<std::string> takers;
  } cases[] = {
      {"--run", {"--run", "1"}, {"summary", "replay"}},
      {"--all", {"--all"}, {"summary", "replay"}},
      {"-o, --output", {"-o", "out"}, {"timeline", "export", "import"}},
      {"--jsonl", {"--jsonl"}, {"export", "import"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // "  --run R           summary, replay: ...": after the subcommands.
    const size_t at = help.out.find("\n  " + std::string(c.option) + " ", options);
    ASSERT_NE(at, std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("\n  " + std::string(c.option) + " "), at)
        << "listed among the commands too";
    std::string takers;
    for (const std::string& t : c.takers) takers += (takers.empty() ? "" : ", ") + t;
    const std::string line = help.out.substr(at + 1, help.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" " + takers + ":"), std::string::npos) << line;
    for (const std::string& sub : subcommands) {
      if (std::find(c.takers.begin(), c.takers.end(), sub) != c.takers.end()) continue;
      std::vector<std::string> args = {sub, TRACE_FIXTURE};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const ToolRun r = Run(TROVIK_TRACE, args);
      EXPECT_EQ(r.status, 2) << sub;
      EXPECT_EQ(r.err.rfind("trovik-trace: " + sub + " does not take " + c.args[0] + "\n", 0), 0u)
          << r.err;
    }
  }
}

TEST_F(CommandLine, TraceToolRefusesWhatItsSubcommandsDoNotTake) {
  const std::string trace = TRACE_FIXTURE;
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"frobnicate", trace}, "trovik-trace: unknown command 'frobnicate'\n"},
      {{"summary", trace, "-o", "out.txt"}, "trovik-trace: summary does not take -o\n"},
      {{"summary", trace, "--jsonl"}, "trovik-trace: summary does not take --jsonl\n"},
      {{"export", trace, "-o", "a", "-o", "b"}, "trovik-trace: --output is given more than once\n"},
      {{"import", "run.jsonl"}, "trovik-trace: --output is required\n"},
      {{"import", "-o", "run.trace"}, "trovik-trace: JSONL is required\n"},
      {{"import", "a.jsonl", "b.jsonl", "-o", "run.trace"},
       "trovik-trace: unexpected argument 'b.jsonl'\n"},
      {{}, "trovik-trace: a subcommand is required\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolRun r = Run(TROVIK_TRACE, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.line) + "Try 'trovik-trace --help'.\n");
    EXPECT_EQ(r.out, "");
  }
}

// Every number an option takes is checked before any work, and a value
// refused (out of range, empty, a word, not whole where it must be) is
// named in the tool's words with the range it must be in; the runs' upper
// bound is the number of runs the files hold.
TEST_F(CommandLine, EveryNumberAnOptionTakesIsCheckedInTheToolsWords) {
  const std::string trace = TRACE_FIXTURE;  // one run
  const std::string runs = "--run: expected a run number from 1 to 1, first or latest, got '";
  const std::string hours =
      "--hours: expected a duration in hours above 0 and at most 10000, got '";
  const std::string seeds = "--seeds: expected a number of runs from 1 to 100000, got '";
  const std::string jobs = "--jobs: expected a number of runs at a time from 1 to 1024, got '";
  struct Case {
    const char* path;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {TROVIK_TRACE, {"replay", trace, "--run", "0"}, runs + "0'"},
      {TROVIK_TRACE, {"replay", trace, "--run", "2"}, runs + "2'"},
      {TROVIK_TRACE, {"replay", trace, "--run", "abc"}, runs + "abc'"},
      {TROVIK_TRACE, {"replay", trace, "--run", ""}, runs + "'"},
      {TROVIK_TRACE, {"replay", trace, "--run", "1.5"}, runs + "1.5'"},
      {TROVIK_TRACE, {"replay", trace, "--run", "-1"}, runs + "-1'"},
      {TROVIK_TRACE, {"summary", trace, "--run=99999999999"}, runs + "99999999999'"},
      {TROVIK_STUDY, {"--hours", "0"}, hours + "0'"},
      {TROVIK_STUDY, {"--hours", "10000.5"}, hours + "10000.5'"},
      {TROVIK_STUDY, {"--hours", ""}, hours + "'"},
      {TROVIK_STUDY, {"--hours", "soon"}, hours + "soon'"},
      {TROVIK_STUDY, {"--hours", "inf"}, hours + "inf'"},
      {TROVIK_STUDY, {"--hours", " 2"}, hours + " 2'"},
      {TROVIK_STUDY, {"--seeds", "0"}, seeds + "0'"},
      {TROVIK_STUDY, {"--seeds", "1.5"}, seeds + "1.5'"},
      {TROVIK_STUDY, {"--seeds", "100001"}, seeds + "100001'"},
      {TROVIK_STUDY, {"--seeds", "5x"}, seeds + "5x'"},
      {TROVIK_STUDY, {"--jobs", ""}, jobs + "'"},
      {TROVIK_STUDY, {"--jobs", "0x10"}, jobs + "0x10'"},
      {TROVIK_STUDY, {"--jobs", "1025"}, jobs + "1025'"},
  };
  for (const Case& c : cases) {
    if (*c.path == '\0') continue;  // not built for this system
    const std::string name = fs::path(c.path).stem().string();
    SCOPED_TRACE(name + ": " + c.line);
    const ToolRun r = Run(c.path, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, name + ": " + c.line + "\nTry '" + name + " --help'.\n");
    EXPECT_EQ(r.out, "");
  }
  // The words and the bounds themselves are taken.
  for (const char* run : {"1", "first", "latest"}) {
    const ToolRun r = Run(TROVIK_TRACE, {"summary", trace, "--run", run});
    EXPECT_EQ(r.status, 0) << run << ": " << r.err;
    EXPECT_NE(r.out.find("Run of the panel"), std::string::npos) << run << ": " << r.out;
  }
}

// No tool writes its output over one of its inputs, whether it is named by
// the same path, by another path to it, as a file of a folder read, or by
// a hard link: the command line is refused and the input left as it was.
TEST_F(CommandLine, NoToolWritesItsOutputOverAnInput) {
  const std::string copy = (dir_ / "copy.trace").string();
  fs::copy_file(TRACE_FIXTURE, copy);
  const std::string trace = ReadToolFile(copy);
  const std::string jsonl = Write("copy.jsonl", Run(TROVIK_TRACE, {"export", copy}).out);
  const std::string log = Write("log.jsonl", ReadToolFile(EVENT_LOG_FIXTURE));
  const std::string klc = Write("cell.klc", "seed=1\n");
  fs::create_directory(dir_ / "sub");
  const std::string roundabout = (dir_ / "sub" / ".." / "copy.trace").string();
  std::error_code linkError;
  const std::string linked = (dir_ / "linked.trace").string();
  fs::create_hard_link(copy, linked, linkError);
  const std::string folder = dir_.string();
  struct Case {
    const char* path;
    std::vector<std::string> args;
    std::string output;
    std::string input;  // named when spelt otherwise
  } cases[] = {
      {TROVIK_TRACE, {"export", copy, "-o", copy}, copy, ""},
      {TROVIK_TRACE, {"export", copy, "--jsonl", "--output=" + roundabout}, roundabout, copy},
      {TROVIK_TRACE, {"timeline", folder, "-o", copy}, copy, ""},
      {TROVIK_TRACE, {"timeline", copy, "-o", linked}, linked, copy},
      {TROVIK_TRACE, {"import", jsonl, "-o", jsonl}, jsonl, ""},
      {TROVIK_TIMELINE, {log, log}, log, ""},
      {TROVIK_STUDY, {"--config", klc, "--svg", klc}, klc, ""},
  };
  for (const Case& c : cases) {
    if (*c.path == '\0') continue;                  // not built for this system
    if (c.output == linked && linkError) continue;  // no hard links here
    const std::string name = fs::path(c.path).stem().string();
    SCOPED_TRACE(name + " " + c.args[0]);
    const ToolRun r = Run(c.path, c.args);
    EXPECT_EQ(r.status, 2);
    // The input is named where it is spelt otherwise (a folder's file is
    // spelt by the tool).
    EXPECT_EQ(r.err.rfind(name + ": the output " + c.output + " is an input", 0), 0u) << r.err;
    if (!c.input.empty()) {
      EXPECT_NE(r.err.find(" (" + c.input + "): "), std::string::npos) << r.err;
    }
    const std::string tail = ": writing it would destroy it\nTry '" + name + " --help'.\n";
    EXPECT_EQ(r.err.size() - std::min(r.err.size(), tail.size()), r.err.rfind(tail)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ReadToolFile(copy), trace);
  EXPECT_NE(ReadToolFile(jsonl).find("\"kind\":\"file\""), std::string::npos);
  EXPECT_EQ(ReadToolFile(log), ReadToolFile(EVENT_LOG_FIXTURE));
  EXPECT_EQ(ReadToolFile(klc), "seed=1\n");
}

#ifndef _WIN32
// The live view without a display says so in its own words, naming the
// display it was given.
TEST_F(CommandLine, LiveViewWithoutADisplaySaysSo) {
  struct Case {
    const char* environment;
    const char* line;
  } cases[] = {
      {"env -u DISPLAY", "trovik-view: cannot open the display (DISPLAY is not set)\n"},
      {"env DISPLAY=:4711", "trovik-view: cannot open the display :4711\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    const ToolRun r = RunTool(c.environment, TROVIK_VIEW, {}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
}
#endif

TEST_F(CommandLine, TraceToolWritesStandardOutputAndNamesFileErrors) {
  const std::string trace = TRACE_FIXTURE;
  // export needs no --jsonl: it is its one format; "-o -" is standard output.
  const ToolRun plain = Run(TROVIK_TRACE, {"export", trace});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.rfind("{\"kind\":\"run\"", 0), 0u) << plain.out.substr(0, 80);
  const ToolRun named = Run(TROVIK_TRACE, {"export", trace, "--jsonl", "-o", "-"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, plain.out);
  const ToolRun svg = Run(TROVIK_TRACE, {"timeline", trace, "-o", "-"});
  EXPECT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(svg.out.rfind("<svg", 0) == 0 || svg.out.rfind("<?xml", 0) == 0, true)
      << svg.out.substr(0, 80);
  // Without -o the picture goes to standard output, as the timeline tool's.
  const ToolRun bare = Run(TROVIK_TRACE, {"timeline", trace});
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.err, "");
  EXPECT_EQ(bare.out, svg.out);

  fs::create_directory(dir_ / "empty");
  const std::string empty = (dir_ / "empty").string();
  const std::string notExport = Write("gap.jsonl", "{\"kind\":\"gap\",\"what\":\"x\"}\n");
  const std::string badLine =
      Write("bad.jsonl", plain.out.substr(0, plain.out.find('\n') + 1) + "not json\n");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"summary", "/nonexistent/x.trace"},
       "trovik-trace: cannot open /nonexistent/x.trace: No such file or directory\n"},
      {{"summary", empty},
       "trovik-trace: " + empty + ": not a trace file (a folder with no trace files)\n"},
      {{"export", trace, "-o", "/nonexistent/dir/out.jsonl"},
       "trovik-trace: cannot create /nonexistent/dir/out.jsonl: No such file or directory\n"},
      {{"import", "/nonexistent/run.jsonl", "-o", "run.trace"},
       "trovik-trace: cannot open /nonexistent/run.jsonl: No such file or directory\n"},
      {{"import", notExport, "-o", "run.trace"},
       "trovik-trace: " + notExport +
           ": no \"file\" line: not the JSON Lines of 'trovik-trace export'\n"},
      {{"import", badLine, "-o", "run.trace"},
       "trovik-trace: " + badLine +
           ": line 2: not JSON: column 2: syntax error while parsing "
           "value - invalid literal; last read: 'no'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolRun r = Run(TROVIK_TRACE, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
  }
}

#ifndef _WIN32
// A write that fails (a full disk, here Linux's full device) is an error of
// its own, with the system's reason, whether to a file or to standard
// output.
TEST_F(CommandLine, AFailedWriteIsNamedWithTheSystemsReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device (/dev/full) on this system";
  struct Case {
    const char* path;
    std::vector<std::string> args;
    bool toStdout;  // the command's standard output is the full device
    std::string line;
  } cases[] = {
      {TROVIK_TRACE,
       {"export", TRACE_FIXTURE, "-o", "/dev/full"},
       false,
       "trovik-trace: cannot write /dev/full: No space left on device\n"},
      {TROVIK_TRACE,
       {"summary", TRACE_FIXTURE},
       true,
       "trovik-trace: cannot write the standard output: No space left on device\n"},
      {TROVIK_TIMELINE,
       {EVENT_LOG_FIXTURE, "/dev/full"},
       false,
       "trovik-timeline: cannot write /dev/full: No space left on device\n"},
      {TROVIK_STUDY,
       {"--hours", "0.01", "--seeds", "1", "--svg", "/dev/full"},
       false,
       "trovik-study: cannot write /dev/full: No space left on device\n"},
      {TROVIK_STUDY,
       {"--hours", "0.01", "--seeds", "1"},
       true,
       "trovik-study: cannot write the standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    if (*c.path == '\0') continue;  // not built for this system
    SCOPED_TRACE(c.line);
    std::string command = ShellQuoted(c.path);
    for (const std::string& a : c.args) command += " " + ShellQuoted(a);
    command += " 2>" + ShellQuoted((dir_ / "err").string());
    if (c.toStdout) command += " >/dev/full";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(raw == -1 ? -1 : WEXITSTATUS(raw), 1);
    EXPECT_EQ(ReadToolFile(dir_ / "err"), c.line);
  }
}
#endif

// A file named on the command line that cannot be read is the input's
// fault (1), named with the system's reason, as the trace tool's are.
TEST_F(CommandLine, EveryToolNamesAFileItCannotReadWithTheSystemsReason) {
  const std::string folder = dir_.string();
  struct Case {
    const char* path;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {TROVIK_TIMELINE,
       {"/nonexistent/x.jsonl"},
       "trovik-timeline: cannot open /nonexistent/x.jsonl: No such file or directory\n"},
      {TROVIK_STUDY,
       {"--config", "/nonexistent/x.klc"},
       "trovik-study: cannot open /nonexistent/x.klc: No such file or directory\n"},
#ifndef _WIN32
      // Linux opens a folder as a file; reading it fails.
      {TROVIK_TIMELINE, {folder}, "trovik-timeline: cannot read " + folder + ": Is a directory\n"},
      {TROVIK_STUDY,
       {"--script", folder},
       "trovik-study: cannot read " + folder + ": Is a directory\n"},
#endif
  };
  for (const Case& c : cases) {
    if (*c.path == '\0') continue;  // not built for this system
    SCOPED_TRACE(c.line);
    const ToolRun r = Run(c.path, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, TimelineRefusesAnInputWithoutEventsAndSaysWhatItIs) {
  const ToolRun exported = Run(TROVIK_TRACE, {"export", TRACE_FIXTURE});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string jsonl = Write("trace.jsonl", exported.out);
  const std::string empty = Write("empty.jsonl", "");
  const std::string prose = Write("notes.txt", "not a log\nat all\n");
  struct Case {
    std::string input;
    const char* says;
  } cases[] = {
      {TRACE_FIXTURE, "it is a panel trace: draw it with 'trovik-trace timeline"},
      {jsonl, "it is the JSON Lines of 'trovik-trace export'"},
      {empty, "it is empty"},
      {prose, "it is not the simulated cell's event log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ToolRun r = Run(TROVIK_TIMELINE, {c.input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("trovik-timeline: " + c.input + " holds no event-log line: ", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A real log still draws, from a file or from standard input.
  const ToolRun log = Run(TROVIK_TIMELINE, {"-"}, EVENT_LOG_FIXTURE);
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_NE(log.out.find("<svg"), std::string::npos);
}

#ifndef _WIN32
// The study is a Linux tool.
TEST_F(CommandLine, StudyChecksItsOutputAndItsSeedsBeforeTheFirstRun) {
  // An --svg that cannot be created stops the study before any run: no
  // table is printed.
  const ToolRun svg =
      Run(TROVIK_STUDY, {"--hours", "0.1", "--seeds", "1", "--svg", "/nonexistent/dir/p.svg"});
  EXPECT_EQ(svg.status, 1);
  EXPECT_EQ(svg.err,
            "trovik-study: cannot create /nonexistent/dir/p.svg: No such file or directory\n");
  EXPECT_EQ(svg.out, "");
  // The seed axis and the count of seeds exclude each other, in either order.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--vary", "seed=1,2", "--seeds", "3"},
        std::vector<std::string>{"--seeds=3", "--vary=seed=1,2"}}) {
    const ToolRun r = Run(TROVIK_STUDY, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("trovik-study: --vary seed=... names the seeds themselves; it excludes "
                         "--seeds\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Every run copies the configuration and the script under the panel's
// fixed names; a file that the cell cannot read is named as the user gave
// it, with its line, before the first run.
TEST_F(CommandLine, StudyNamesTheConfigurationOrScriptThatDoesNotRead) {
  const std::string junk = Write("junk.txt", "junk\n");
  const std::string lateCell =
      Write("late.klc", "[ei]\n[robot]\nservo = a min 0 max 9 home 0 speed 9\nhome\n");
  const std::string strayEnd = Write("stray.klv", "# one macro\nmacro m\nend\nend\n");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--config", junk},
       "trovik-study: configuration error in " + junk + ", line 1: expected 'key = value'\n"},
      {{"--config", lateCell},
       "trovik-study: configuration error in " + lateCell + ", line 4: expected 'key = value'\n"},
      {{"--script", junk},
       "trovik-study: script error in " + junk + ", line 1: statement 'junk' outside a macro\n"},
      {{"--script=" + strayEnd},
       "trovik-study: script error in " + strayEnd + ", line 4: 'end' without 'macro'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--hours", "0.01", "--seeds", "1"});
    const ToolRun r = Run(TROVIK_STUDY, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.err.find("config_6an.klc"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tarefa3.klv"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// On a terminal the study draws its progress on standard error: the runs
// done, the time since the start and, once a run is done, an estimate of
// the time left; the bar is wiped at the end.
TEST_F(CommandLine, StudyProgressShowsTheTimeElapsedAndTheTimeLeft) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal on this machine: " << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    const int slave = open(terminal.c_str(), O_RDWR);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    execl(TROVIK_STUDY, TROVIK_STUDY, "--hours", "1", "--seeds", "4", "--jobs", "1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the study has ended and its side of the terminal is closed.
  std::string shown;
  char chunk[512];
  ssize_t n = 0;
  while ((n = read(master, chunk, sizeof chunk)) > 0) shown.append(chunk, static_cast<size_t>(n));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(shown.find("] 0/4 runs, 0:00 elapsed   "), std::string::npos) << shown;
  for (int done = 1; done < 4; ++done) {
    const std::regex line("\\] " + std::to_string(done) +
                          "/4 runs, [0-9]+:[0-9]{2} elapsed, about [0-9]+:[0-9]{2} left   ");
    EXPECT_TRUE(std::regex_search(shown, line)) << done << ":\n" << shown;
  }
  EXPECT_NE(shown.find("] 4/4 runs, "), std::string::npos) << shown;
  // The last thing written wipes the bar: blanks between two returns.
  EXPECT_TRUE(std::regex_search(shown, std::regex("\r {40,}\r$"))) << shown;
}

// Ctrl+C while runs are under way: the runs end, their folders are removed,
// and the study ends on the signal.
TEST_F(CommandLine, InterruptedStudyRemovesTheRunFoldersItMade) {
  const fs::path tmp = dir_ / "tmp";
  fs::create_directory(tmp);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(TROVIK_STUDY, TROVIK_STUDY, "--hours", "10000", "--seeds", "8", "--jobs", "2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the first run's folder is there (a bound, not a timing).
  bool started = false;
  for (int i = 0; i < 400 && !started; ++i) {
    started = !fs::is_empty(tmp);
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(started) << "no run folder appeared";
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(tmp))
    left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
}
#endif

}  // namespace
