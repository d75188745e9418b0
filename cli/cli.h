// The command-line convention of every command: one parser (CLI11), --help
// and --version on standard output with status 0, a wrong command line
// named in one line followed by "Try 'NAME --help'." with status 2, and the
// exit statuses listed in every help. On Windows these texts reach the
// console a GUI-subsystem program (the panel) was started from, which gives
// such a program no standard output of its own.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

// The exit statuses of every command.
constexpr int kExitDone = 0;    // the work is done
constexpr int kExitFailed = 1;  // the input was read but is bad, or the work failed
constexpr int kExitUsage = 2;   // the command line is wrong

// The project's one version ("0.1.0").
const char* TrovikVersion();

// Gives app (named by the command's base name) the convention: -h/--help
// prints help followed by the exit statuses, --version prints
// "NAME VERSION". Options and subcommands are added after this call.
void CliSetup(CLI::App& app, const std::string& help);

// Parses the command line. -1 when the command is to go on; else the status
// to exit with (help or version printed: 0; a wrong command line: 2, with
// its line on standard error).
int CliParse(CLI::App& app, int argc, char** argv);

// Writes text to out, standard output or a file opened for path, and
// flushes standard output or closes the file. False when that failed, with
// "NAME: cannot write PATH: the system's reason" on standard error (PATH
// "the standard output" for it).
bool CliWriteAll(const std::string& name, FILE* out, const std::string& path,
                 const std::string& text);

// A wrong command line found after parsing: "NAME: why" and the
// "Try 'NAME --help'." line on standard error; returns kExitUsage.
int CliUsageError(const std::string& name, const std::string& why);

// A number that an option takes: what it is in words ("a run number"), its
// least and greatest values, whether it is a whole number, and whether the
// least value itself is refused (a duration above 0); and the words the
// option takes besides ("first or latest"), if any.
struct CliNumber {
  const char* what;
  double least;
  double most;
  bool whole;
  bool leastExcluded;
  const char* words = nullptr;
};

// Reads text as such a number: false when it is empty, not a number (a word,
// a trailing sign or blank), not whole where it must be, or out of range.
bool CliReadNumber(const std::string& text, const CliNumber& number, double& value);

// The refusal of a value, in the tools' own words:
// "OPTION: expected a run number from 1 to 8, got '0'" (", first or latest"
// after the range where the option takes such words).
std::string CliNumberRefusal(const std::string& option, const CliNumber& number,
                             const std::string& text);

// Adds an option (e.g. "--seeds") that takes such a number into value; a
// value refused is a wrong command line, named by CliNumberRefusal.
CLI::Option* CliAddNumber(CLI::App& app, const std::string& name, int& value,
                          const CliNumber& number);
CLI::Option* CliAddNumber(CLI::App& app, const std::string& name, double& value,
                          const CliNumber& number);

// Whether path names the very file of other: the same path, or, where both
// exist, the same file by another path or hard link (the same device and
// file number). "-" (a standard stream) and "" name no file.
bool CliSameFile(const std::string& path, const std::string& other);

// Refuses an output that is one of the inputs, which writing it would
// destroy: -1 when output is none of them, else kExitUsage with
// "NAME: the output OUT is an input (IN): writing it would destroy it", IN
// named where it is spelt otherwise.
int CliRefuseOutputOverInput(const std::string& name, const std::string& output,
                             const std::vector<std::string>& inputs);

// The text that the last wrong command line wrote to standard error (both
// lines); empty before one. For a program whose standard error may reach
// no one (the panel started without a console on Windows), which then
// shows it another way.
const std::string& CliLastUsageError();
