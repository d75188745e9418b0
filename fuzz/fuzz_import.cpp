// Fuzz target: trovik-trace import, the JSON Lines of the export back into
// trace files.
//
// Checks beyond "no crash": a refused input names the line, at most the
// input's last, in one line; every file an accepted input makes is a whole
// trace that the reader reads to its end without an error; and what it
// makes is all the export needs: its export imports again to the same
// bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "trace/jsonl_export.h"
#include "trace/jsonl_import.h"
#include "trace/trace_reader.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_import: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<TraceImportedFile> files;
  std::string error;
  if (!TraceImportJsonl(text, files, error)) {
    if (error.rfind("line ", 0) != 0) Fail("an error without its line", error);
    const unsigned long long line = std::strtoull(error.c_str() + 5, nullptr, 10);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (line < 1 || line > lines) Fail("an error line beyond the input", error);
    if (error.find('\n') != std::string::npos) Fail("an error of more than one line", error);
    return 0;
  }
  JsonlSink again;
  for (const TraceImportedFile& f : files) {
    TraceFileInfo info;
    TraceFileEnd end;
    std::string readError;
    if (!TraceReadBytes(f.bytes.data(), f.bytes.size(), f.name, info, again, readError, &end)) {
      Fail("an imported file the reader refuses", readError);
    }
    if (end.stop != TraceStop::kWhole) Fail("an imported file that stops short", f.name);
  }
  std::vector<TraceImportedFile> back;
  if (!TraceImportJsonl(again.out, back, error)) Fail("the export of an import is refused", error);
  if (back.size() != files.size()) Fail("the export of an import has other files", again.out);
  for (size_t i = 0; i < files.size(); ++i) {
    if (back[i].bytes != files[i].bytes)
      Fail("the export of an import imports otherwise", again.out);
  }
  return 0;
}
