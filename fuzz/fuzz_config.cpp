// Fuzz target: the cell configuration parser and its writer.
//
// Checks beyond "no crash": a refused file names a problem and leaves the
// configuration it was parsed into untouched; an accepted one is written out
// as a file that parses back to the same configuration.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cellsim/config.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_config: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A configuration that differs from the defaults, to see that a refused
  // parse leaves it alone.
  cellsim::Config out;
  out.robotName = "untouched";
  out.scanMs = 77;
  const std::string before = cellsim::FormatConfig(out);

  cellsim::ParseError err;
  if (!cellsim::ParseConfig(text, out, err)) {
    if (err.message.empty()) Fail("refused without a message", "");
    if (err.line < 0) Fail("refused with a negative line", err.message);
    if (cellsim::FormatConfig(out) != before)
      Fail("a refused parse changed the output", err.message);
    return 0;
  }

  const int32_t planned = cellsim::PlannedParts(out);
  if (planned < 0) Fail("negative part count", std::to_string(planned));

  const std::string written = cellsim::FormatConfig(out);
  cellsim::Config back;
  cellsim::ParseError backErr;
  if (!cellsim::ParseConfig(written, back, backErr)) {
    Fail("the writer's output does not parse",
         "line " + std::to_string(backErr.line) + ": " + backErr.message + "\n" + written);
  }
  if (cellsim::FormatConfig(back) != written)
    Fail("the round trip changed the configuration", written);
  return 0;
}
