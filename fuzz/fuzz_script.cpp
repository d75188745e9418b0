// Fuzz target: the robot script parser, and the world running what it
// accepted.
//
// The script is parsed against the shipped configuration. A refused file
// names a problem; an accepted one has its macros started one after another
// and the world advanced for a bounded stretch of simulated time, with the
// parts conserved after every step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "cellsim/config.h"
#include "cellsim/script.h"
#include "cellsim/world.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_script: %s\n%s\n", what, detail.c_str());
  std::abort();
}

const cellsim::Config& ShippedConfig() {
  static const cellsim::Config config = [] {
    std::ifstream in(TROVIK_FUZZ_CONFIG, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cellsim::Config c;
    cellsim::ParseError err;
    if (!cellsim::ParseConfig(text, c, err))
      Fail("the shipped configuration does not parse", err.message);
    return c;
  }();
  return config;
}

void CheckConserved(const cellsim::World& world, const char* when) {
  CellSnapshot s{};
  world.Fill(s);
  int64_t held = (s.conveyorPart != 0) + (s.gripperPart != 0) + s.bufferCount + s.shippedCorrect +
                 s.shippedMisplaced;
  for (const CellPallet& p : s.pallets) held += p.count;
  if (held != s.partsDelivered) {
    Fail("a part was lost or made", std::string(when) + ": delivered " +
                                        std::to_string(s.partsDelivered) + ", held " +
                                        std::to_string(held));
  }
}

constexpr int kMacrosRun = 4;
constexpr int64_t kStepMs = 997;
constexpr int64_t kBudgetMs = 20 * 60 * 1000;  // per macro

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const cellsim::Config& config = ShippedConfig();

  cellsim::Script script;
  cellsim::ParseError err;
  if (!cellsim::ParseScript(text, config, script, err)) {
    if (err.message.empty()) Fail("refused without a message", "");
    if (!script.macros.empty()) Fail("a refused parse filled the output", err.message);
    return 0;
  }
  for (const cellsim::Macro& macro : script.macros) {
    if (const cellsim::Stmt* bad = cellsim::FirstError(macro)) {
      if (bad->row < 1 || bad->col < 1) Fail("an error without its place", macro.name);
    }
  }

  // Loose lines: the same text as statements of one macro.
  cellsim::Macro loose;
  cellsim::ParseLines(text, config, &script, "fuzz", loose);

  cellsim::World world;
  world.Load(config, 0);
  world.AssignScript(script);
  int started = 0;
  for (const cellsim::Macro& macro : script.macros) {
    if (started == kMacrosRun) break;
    if (world.StartMacro(macro.name) != cellsim::StartResult::Ok) continue;
    ++started;
    const int64_t end = world.State().now + kBudgetMs;
    while (world.State().running && world.State().now < end) {
      world.AdvanceTo(world.State().now + kStepMs);
      CheckConserved(world, macro.name.c_str());
    }
    if (world.State().running) world.Halt("fuzz budget");
    world.TakeFault();
  }
  if (world.StartLoose(loose) == cellsim::StartResult::Ok) {
    world.AdvanceTo(world.State().now + kBudgetMs);
    CheckConserved(world, "loose lines");
  }
  return 0;
}
