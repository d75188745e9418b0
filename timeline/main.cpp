// trovik-timeline: renders the simulated cell's JSON Lines event log as SVG.
// Usage: trovik-timeline LOG.jsonl [OUT.svg]   (standard output without OUT)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "timeline/timeline.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // The log is read and the picture written byte for byte, as on Linux.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: %s LOG.jsonl [OUT.svg]\n", argv[0]);
    return 2;
  }
  FILE* in = std::strcmp(argv[1], "-") == 0 ? stdin : std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "trovik-timeline: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  Timeline tl;
  std::string line;
  char chunk[4096];
  bool readError = false;
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, in);
    for (size_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        TimelineAddLine(tl, line);
        line.clear();
      } else {
        line += chunk[i];
      }
    }
    if (n < sizeof chunk) {
      readError = std::ferror(in) != 0;
      break;
    }
  }
  TimelineAddLine(tl, line);
  if (in != stdin) std::fclose(in);
  if (readError) {
    std::fprintf(stderr, "trovik-timeline: error reading %s\n", argv[1]);
    return 1;
  }
  TimelineFinish(tl);
  std::string svg = TimelineSvg(tl);

  FILE* out = argc == 3 ? std::fopen(argv[2], "wb") : stdout;
  if (out == nullptr) {
    std::fprintf(stderr, "trovik-timeline: cannot create %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  bool ok = std::fwrite(svg.data(), 1, svg.size(), out) == svg.size();
  ok = (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "trovik-timeline: error writing %s\n", argc == 3 ? argv[2] : "the output");
    return 1;
  }
  if (tl.badLines > 0) {
    std::fprintf(stderr, "trovik-timeline: warning: skipped %d bad line%s of %d\n", tl.badLines,
                 tl.badLines == 1 ? "" : "s", tl.lines);
  }
  return 0;
}
