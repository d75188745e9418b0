// A command-line tool run as a shell runs it, for the tests of the tools:
// its exit status and what it wrote to standard output and standard error.
// On Windows the tool is started as the command prompt starts it with its
// streams redirected to files, and its lines are read with "\n" for the
// "\r\n" a Windows program ends them with.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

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

#ifdef _WIN32
// An argument for a command line, as the C runtime splits it again.
inline std::string WindowsQuoted(const std::string& s) {
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    q += c;
    slashes = 0;
  }
  q.append(slashes * 2, '\\');
  return q + "\"";
}

inline std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
  }
  return out;
}
#endif

// Runs prefix (e.g. "env -u DISPLAY", or ""; POSIX only) and program with
// args, standard input from input ("/dev/null": none); its outputs go
// through files in scratch.
inline ToolRun RunTool(const std::string& prefix, const std::string& program,
                       const std::vector<std::string>& args, const std::filesystem::path& scratch,
                       const std::string& input = "/dev/null") {
  ToolRun r;
#ifdef _WIN32
  (void)prefix;
  std::string command = WindowsQuoted(program);
  for (const std::string& a : args) {
    command += ' ';
    command += WindowsQuoted(a);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto open = [&](const std::string& path, bool write) {
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE in = open(input == "/dev/null" ? std::string("NUL") : input, false);
  const HANDLE out = open((scratch / "out").string(), true);
  const HANDLE err = open((scratch / "err").string(), true);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION process{};
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                     &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) r.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  r.out = WithoutCarriageReturns(ReadToolFile(scratch / "out"));
  r.err = WithoutCarriageReturns(ReadToolFile(scratch / "err"));
#else
  std::string command = prefix.empty() ? std::string() : prefix + " ";
  command += ShellQuoted(program);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  command += " >" + ShellQuoted((scratch / "out").string()) + " 2>" +
             ShellQuoted((scratch / "err").string()) + " <" + ShellQuoted(input);
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadToolFile(scratch / "out");
  r.err = ReadToolFile(scratch / "err");
#endif
  return r;
}
