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

// The text that the last wrong command line wrote to standard error (both
// lines); empty before one. For a program whose standard error may reach
// no one (the panel started without a console on Windows), which then
// shows it another way.
const std::string& CliLastUsageError();
