// Exports: the script's macros (run, loose lines, check, list, pause, halt,
// running, current line).
#include "cellsim/script.h"

#include <cstring>
#include <string>
#include <string_view>

#include "cellsim/event_log_protocol.h"
#include "cellsim/exports/entry.h"

using namespace cellsim;

namespace {

// Loose lines as one macro, parsed against the assigned script's macros.
Macro LooseLines(const Library& g, const char* lines) {
  // Without an assigned script, no macros are known to the lines. The text is read up to
  // kMaxFileSize characters, and parse errors stay in the macro for FirstError to find.
  const WorldState& w = g.world.State();
  Macro m;
  ParseLines(std::string_view(lines, strnlen(lines, kMaxFileSize)), w.config,
             w.hasScript ? &w.script : nullptr, "(lines)", m);
  return m;
}

std::string MacroList(const Library& g) {
  // The names are joined by newlines with none after the last. The list is empty when the script
  // has no macros.
  std::string list;
  for (const Macro& m : g.world.State().script.macros) {
    if (!list.empty()) list += '\n';
    list += m.name;
  }
  return list;
}

}  // namespace

CELLSIM_ENTRY(klvScriptExecute, robot, mode) {
  CHECK(g.CheckRobot(robot));
  // Only mode 1 is accepted. A latched cell fault is reported before any start, once.
  if (mode != 1) return kBadMode;
  CHECK(g.TakeFault());
  const WorldState& w = g.world.State();
  if (!w.hasScript) return kNoScript;
  // An empty script is reported as an unknown macro named "(first)".
  if (w.script.macros.empty()) return g.StartStatus(StartResult::UnknownMacro, "(first)");
  std::string first = w.script.macros.front().name;
  return g.StartStatus(g.world.StartMacro(first), first);
}

CELLSIM_ENTRY(klvScriptLinesExecute, robot, lines, mode) {
  CHECK(g.CheckRobot(robot));
  NEED(lines);
  if (mode != 1) return kBadMode;
  CHECK(g.TakeFault());
  // A running robot is refused before the lines are parsed.
  if (g.world.State().running) return kBusy;
  Macro m = LooseLines(g, lines);
  return g.StartStatus(g.world.StartLoose(std::move(m)), "(lines)");
}

CELLSIM_ENTRY(klvScriptLinesSyntaxCheck, robot, lines, ok) {
  CHECK(g.CheckRobot(robot));
  NEED(lines);
  NEED(ok);
  Macro m = LooseLines(g, lines);
  const Stmt* e = FirstError(m);
  *ok = e ? 0 : 1;
  if (e) g.world.NoteSyntax({m.name, e->token, e->message, e->row, e->col});
  return kOk;
}

CELLSIM_ENTRY(klvScriptMacroListSizeOf, robot, size) {
  CHECK(g.CheckRobot(robot));
  return SizeOf(MacroList(g), size);
}

CELLSIM_ENTRY(klvScriptMacroListGet, robot, buffer, size, written) {
  CHECK(g.CheckRobot(robot));
  return CopyText(MacroList(g), buffer, size, written);
}

CELLSIM_ENTRY(klvScriptMacroExecute, robot, macro, mode) {
  CHECK(g.CheckRobot(robot));
  // This is marked before the arguments are checked, so even a refused call counts as the host
  // polling a macro.
  g.HostPollsMacro();
  NEED(macro);
  if (mode != 1) return kBadMode;
  CHECK(g.TakeFault());
  // The macro name is read up to 256 characters, and that cut name is the one an unknown-macro
  // text quotes.
  std::string_view name(macro, strnlen(macro, 256));
  return g.StartStatus(g.world.StartMacro(name), name);
}

CELLSIM_ENTRY(klvScriptPause, robot) {
  CHECK(g.CheckRobot(robot));
  g.world.SetPaused(true);
  return kOk;
}

CELLSIM_ENTRY(klvScriptUnPause, robot) {
  CHECK(g.CheckRobot(robot));
  g.world.SetPaused(false);
  return kOk;
}

CELLSIM_ENTRY(klvScriptHalt, robot) {
  CHECK(g.CheckRobot(robot));
  g.world.Halt(event_log::kHowHalt);
  return kOk;
}

CELLSIM_ENTRY(klvScriptRunning, robot, running) {
  CHECK(g.CheckRobot(robot));
  // Polling is marked before the null check. A latched fault is answered in place of the running
  // flag.
  g.HostPollsMacro();
  NEED(running);
  CHECK(g.TakeFault());
  *running = g.world.State().running ? 1 : 0;
  return kOk;
}

CELLSIM_ENTRY(klvScriptLineCurGet, robot, line) {
  CHECK(g.CheckRobot(robot));
  NEED(line);
  *line = g.world.CurrentLine();
  return kOk;
}
