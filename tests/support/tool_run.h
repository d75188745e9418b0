// A command-line tool run as a shell runs it, for the tests of the tools:
// its exit status and what it wrote to standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit (a signal)
  std::string out;
  std::string err;
};

inline std::string ReadToolFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// s in single quotes for the shell.
inline std::string ShellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs prefix (e.g. "env -u DISPLAY", or "") and program with args, standard
// input from input; its outputs go through files in scratch.
inline ToolRun RunTool(const std::string& prefix, const std::string& program,
                       const std::vector<std::string>& args, const std::filesystem::path& scratch,
                       const std::string& input = "/dev/null") {
  std::string command = prefix.empty() ? std::string() : prefix + " ";
  command += ShellQuoted(program);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  command += " >" + ShellQuoted((scratch / "out").string()) + " 2>" +
             ShellQuoted((scratch / "err").string()) + " <" + ShellQuoted(input);
  ToolRun r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadToolFile(scratch / "out");
  r.err = ReadToolFile(scratch / "err");
  return r;
}
