// Exports: the switches the Ei reads and the syntax error a macro or a
// check of loose lines met.
#include "cellsim/exports/entry.h"

using namespace cellsim;

CELLSIM_ENTRY(klvSwitchValueGet, ei, switchNumber, value) {
  CHECK(g.CheckEi(ei));
  NEED(value);
  // Switches are numbered 1 to CELLSIM_SWITCH_COUNT; any other number gives kBadNumber before the
  // table is read.
  if (switchNumber < 1 || switchNumber > CELLSIM_SWITCH_COUNT) return kBadNumber;
  *value = g.world.State().switches[switchNumber - 1];
  return kOk;
}

CELLSIM_ENTRY(klvSwitchModGet, ei, switchNumber, mod) {
  CHECK(g.CheckEi(ei));
  NEED(mod);
  if (switchNumber < 1 || switchNumber > CELLSIM_SWITCH_COUNT) return kBadNumber;
  // The host's read of this switch is recorded before the counter is returned. The counter is the
  // scan count truncated to 32 bits, the same value for every valid switch.
  g.HostReadsSwitch(switchNumber);
  *mod = static_cast<int32_t>(g.world.State().scanCount);
  return kOk;
}

CELLSIM_ENTRY(klvSyntaxErr, robot, occurred) {
  CHECK(g.CheckRobot(robot));
  NEED(occurred);
  *occurred = g.world.State().syntaxError ? 1 : 0;
  return kOk;
}

CELLSIM_ENTRY(klvSyntaxErrNameSizeOf, robot, size) {
  CHECK(g.CheckRobot(robot));
  // Pairs with klvSyntaxErrNameGet, which copies the same stored name. The token has the same pair
  // of calls.
  return SizeOf(g.world.State().syntax.name, size);
}

CELLSIM_ENTRY(klvSyntaxErrNameGet, robot, buffer, size, written) {
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.State().syntax.name, buffer, size, written);
}

CELLSIM_ENTRY(klvSyntaxErrTokenSizeOf, robot, size) {
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.State().syntax.token, size);
}

CELLSIM_ENTRY(klvSyntaxErrTokenGet, robot, buffer, size, written) {
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.State().syntax.token, buffer, size, written);
}

// Row and column belong to the stored syntax record, the same one whose name and token the calls
// above return.
CELLSIM_ENTRY(klvSyntaxErrRowGet, robot, row) {
  CHECK(g.CheckRobot(robot));
  NEED(row);
  *row = g.world.State().syntax.row;
  return kOk;
}

CELLSIM_ENTRY(klvSyntaxErrColGet, robot, column) {
  CHECK(g.CheckRobot(robot));
  NEED(column);
  *column = g.world.State().syntax.col;
  return kOk;
}
