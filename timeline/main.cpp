// trovik-timeline: renders the simulated cell's JSON Lines event log as SVG.
// Usage: trovik-timeline LOG.jsonl [OUT.svg]   (standard output without OUT)
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "timeline/timeline.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr char kName[] = "trovik-timeline";

const char kHelp[] =
    "usage: trovik-timeline LOG.jsonl [OUT.svg]\n"
    "Draws the simulated cell's JSON Lines event log as an SVG timeline, into OUT.svg\n"
    "or on standard output; a LOG.jsonl of - is standard input. Lines that are not\n"
    "events are skipped and counted on standard error; an input without a single\n"
    "event is an error.\n"
    "\n"
    "  -h, --help        this text\n"
    "  --version         the version\n";

// What an input without events looks like, for the line that refuses it.
std::string WhatItIs(const std::string& head) {
  // head holds at most the input's first 64 bytes, so only a prefix can name what the input is;
  // this prefix marks a panel trace.
  if (head.rfind("TRVKTRC\n", 0) == 0) {
    return "it is a panel trace: draw it with 'trovik-trace timeline FILE -o OUT.svg'";
  }
  if (head.rfind("{\"kind\":", 0) == 0 || head.rfind("{\"t_us\":", 0) == 0) {
    return "it is the JSON Lines of 'trovik-trace export'; draw the trace itself with "
           "'trovik-trace timeline FILE -o OUT.svg'";
  }
  // Empty only when not a single byte was read: an input of just a line feed has a head of "\n"
  // and falls through to the last answer.
  if (head.empty()) return "it is empty";
  return "it is not the simulated cell's event log";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The log is read and the picture written byte for byte, as on Linux.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  CLI::App app("", kName);
  CliSetup(app, kHelp);
  std::string input, output;
  app.add_option("LOG", input)->required();
  app.add_option("OUT", output);
  // A non-negative status ends the program with that status; a negative one means go on.
  if (const int status = CliParse(app, argc, argv); status >= 0) return status;
  // The same convention: a non-negative result is the exit status, settled before the input is
  // opened.
  if (const int refused = CliRefuseOutputOverInput(kName, output, {input}); refused >= 0) {
    return refused;
  }

  const char* inName = input.c_str();
  FILE* in = input == "-" ? stdin : std::fopen(inName, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", kName, inName, std::strerror(errno));
    return kExitFailed;
  }
  Timeline tl;
  std::string line, head;
  char chunk[4096];
  int readError = 0;  // the system's reason
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, in);
    // head fills across chunks: a first read of 10 bytes adds 10, the next adds at most 54.
    if (head.size() < 64) head.append(chunk, std::min(n, 64 - head.size()));
    for (size_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        TimelineAddLine(tl, line);
        line.clear();
      } else {
        line += chunk[i];
      }
    }
    // A short read means end of input or an error; ferror tells them apart, and EIO stands in when
    // errno gives no reason.
    if (n < sizeof chunk) {
      if (std::ferror(in) != 0) readError = errno != 0 ? errno : EIO;
      break;
    }
  }
  // The last line has no line feed after it; this passes an empty string when the input ended with
  // one or was empty.
  TimelineAddLine(tl, line);
  if (in != stdin) std::fclose(in);
  // The lines read before the error were already added but the whole run fails.
  if (readError) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", kName, inName, std::strerror(readError));
    return kExitFailed;
  }
  if (tl.events == 0) {
    std::fprintf(stderr, "%s: %s holds no event-log line: %s\n", kName, inName,
                 WhatItIs(head).c_str());
    return kExitFailed;
  }
  TimelineFinish(tl);
  std::string svg = TimelineSvg(tl);

  // Both an absent OUT and "-" write to standard output.
  const bool toFile = !output.empty() && output != "-";
  FILE* out = toFile ? std::fopen(output.c_str(), "wb") : stdout;
  if (out == nullptr) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", kName, output.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  if (!CliWriteAll(kName, out, output, svg)) return kExitFailed;
  // The warning on skipped lines comes only after the picture was written in full.
  if (tl.badLines > 0) {
    std::fprintf(stderr, "%s: warning: skipped %d bad line%s of %d\n", kName, tl.badLines,
                 tl.badLines == 1 ? "" : "s", tl.lines);
  }
  return kExitDone;
}
