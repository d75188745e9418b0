// Exports: the robot (handle, name, servo and output counts and channels,
// its script, action, restart, properties, stage, halt) and its change
// counters.
#include <cstring>
#include <string>
#include <string_view>

#include "cellsim/data_file.h"
#include "cellsim/event_log_protocol.h"
#include "cellsim/exports/entry.h"

using namespace cellsim;

namespace {

// The text is empty while no script is assigned. SizeOf then reports 1, and CopyText writes only
// the NUL.
std::string ScriptName(const Library& g) {
  const WorldState& w = g.world.State();
  return w.hasScript ? w.script.name : std::string();
}

}  // namespace

CELLSIM_ENTRY(klvRobotCreate, name, robot) {
  (void)name;
  (void)robot;
  return kUnsupported;  // the one robot comes from the configuration
}

// Deleting is refused for the same reason that creating is: the one robot comes from the
// configuration.
CELLSIM_ENTRY(klvRobotDelete, robot) {
  (void)robot;
  return kUnsupported;
}

CELLSIM_ENTRY(klvRobotHandleGet, id, robot) {
  // The out-argument is checked before the configuration is, so a null pointer gives kNullArgument
  // even when nothing is loaded.
  NEED(robot);
  const WorldState& w = g.world.State();
  if (!w.configured) return kNoConfig;
  *robot = (id == 1 && w.config.hasRobot) ? kRobotHandle : 0;
  return kOk;
}

CELLSIM_ENTRY(klvRobotNameSet, robot, name) {
  CHECK(g.CheckRobot(robot));
  NEED(name);
  // strnlen reads at most one character past kMaxNameLength, so an overlong or unterminated text
  // is never scanned further.
  size_t n = strnlen(name, kMaxNameLength + 1);
  // An overlong name, or one holding '#' or a newline, is refused, and the robot's name stays as
  // it was.
  if (n > static_cast<size_t>(kMaxNameLength) || std::memchr(name, '#', n) ||
      std::memchr(name, '\n', n)) {
    return kBadNumber;
  }
  g.world.SetRobotName(std::string(name, n));
  return kOk;
}

CELLSIM_ENTRY(klvRobotNameSizeOf, robot, size) {
  CHECK(g.CheckRobot(robot));
  // The size includes the NUL and is meant to be taken before klvRobotNameGet, which cuts the name
  // short and returns kBufferTooSmall when the buffer is smaller.
  return SizeOf(g.world.State().config.robotName, size);
}

CELLSIM_ENTRY(klvRobotNameGet, robot, buffer, size, written) {
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.State().config.robotName, buffer, size, written);
}

CELLSIM_ENTRY(klvRobotServoCountGet, robot, count) {
  CHECK(g.CheckRobot(robot));
  NEED(count);
  *count = static_cast<int32_t>(g.world.State().config.servos.size());
  return kOk;
}

CELLSIM_ENTRY(klvRobotAuxOutputCountGet, robot, count) {
  CHECK(g.CheckRobot(robot));
  NEED(count);
  *count = static_cast<int32_t>(g.world.State().config.auxNames.size());
  return kOk;
}

CELLSIM_ENTRY(klvRobotServoAssign, robot, servo, channel) {
  CHECK(g.CheckServo(robot, servo));
  // The servo is numbered from 1 and stored from 0. The channel must lie in 1..32, because 0 is
  // what the unassign call stores.
  if (channel < 1 || channel > 32) return kBadNumber;
  g.world.AssignServo(servo - 1, channel);
  return kOk;
}

CELLSIM_ENTRY(klvRobotServoUnassign, robot, servo) {
  CHECK(g.CheckServo(robot, servo));
  // Channel 0 marks the servo as unassigned.
  g.world.AssignServo(servo - 1, 0);
  return kOk;
}

CELLSIM_ENTRY(klvRobotAuxOutputAssign, robot, output, channel) {
  CHECK(g.CheckAux(robot, output));
  // Aux outputs follow the same numbering and channel range as servos.
  if (channel < 1 || channel > 32) return kBadNumber;
  g.world.AssignAux(output - 1, channel);
  return kOk;
}

CELLSIM_ENTRY(klvRobotAuxOutputUnassign, robot, output) {
  CHECK(g.CheckAux(robot, output));
  g.world.AssignAux(output - 1, 0);
  return kOk;
}

CELLSIM_ENTRY(klvRobotScriptFileAssign, robot, fileName) {
  CHECK(g.CheckRobot(robot));
  NEED(fileName);
  // The file name is read up to 4096 characters. ReadDataFile searches DataDirectory for it, and
  // the absolute path of the file it finds is kept with the script.
  std::string name(fileName, strnlen(fileName, 4096));
  std::string text, found, problem;
  if (!ReadDataFile(name, DataDirectory(), text, found, problem)) {
    return g.texts.Dynamic(kScriptOpen,
                           "Cannot open the script file " + name + ": " + problem + ".");
  }
  // The configuration's [timing] entries must name macros of this script; otherwise the script is
  // refused with kConfigInvalid.
  return g.AssignScript(text, name, AbsolutePath(found));
}

CELLSIM_ENTRY(klvRobotScriptAssign, robot, scriptText) {
  CHECK(g.CheckRobot(robot));
  NEED(scriptText);
  // The text is read up to kMaxFileSize+1 characters. The script is named "(text)" and has no
  // file.
  return g.AssignScript(std::string_view(scriptText, strnlen(scriptText, kMaxFileSize + 1)),
                        "(text)", std::string());
}

CELLSIM_ENTRY(klvRobotScriptNameSizeOf, robot, size) {
  CHECK(g.CheckRobot(robot));
  return SizeOf(ScriptName(g), size);
}

CELLSIM_ENTRY(klvRobotScriptNameGet, robot, buffer, size, written) {
  CHECK(g.CheckRobot(robot));
  return CopyText(ScriptName(g), buffer, size, written);
}

CELLSIM_ENTRY(klvRobotScriptSizeOf, robot, size) {
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.State().script.text, size);
}

CELLSIM_ENTRY(klvRobotScriptGet, robot, buffer, size, written) {
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.State().script.text, buffer, size, written);
}

CELLSIM_ENTRY(klvRobotActionGet, robot, action) {
  CHECK(g.CheckRobot(robot));
  NEED(action);
  *action = static_cast<int32_t>(g.world.CurrentAction());
  return kOk;
}

CELLSIM_ENTRY(klvRobotRestart, robot) {
  CHECK(g.CheckRobot(robot));
  g.world.Restart();
  return kOk;
}

// Robot properties: 1 action_ms, 2 step_ms, 3 gripper_aux.
CELLSIM_ENTRY(klvRobotPropertySet, robot, property, value) {
  CHECK(g.CheckRobot(robot));
  // The timing is edited on a copy and written back only once the value is valid, so a refused
  // value leaves the robot's timing unchanged.
  RobotTiming t = g.world.Timing();
  switch (property) {
    case 1:
    case 2:
      // Both durations take 1..600000. Property 1 sets actionMs and property 2 sets stepMs.
      if (value < 1 || value > 600000) return kBadNumber;
      (property == 1 ? t.actionMs : t.stepMs) = value;
      break;
    case 3:
      // Any value from 0 up to the aux output count is accepted.
      if (value < 0 || value > static_cast<int32_t>(g.world.State().config.auxNames.size()))
        return kBadNumber;
      t.gripperAux = value;
      break;
    default:
      return kBadNumber;
  }
  g.world.SetTiming(t);
  return kOk;
}

CELLSIM_ENTRY(klvRobotPropertyGet, robot, property, value) {
  CHECK(g.CheckRobot(robot));
  NEED(value);
  const RobotTiming t = g.world.Timing();
  switch (property) {
    case 1:
      *value = t.actionMs;
      return kOk;
    case 2:
      *value = t.stepMs;
      return kOk;
    case 3:
      *value = t.gripperAux;
      return kOk;
    default:
      // An unknown property number gives kBadNumber, as it does in klvRobotPropertySet.
      return kBadNumber;
  }
}

// Stage: 0 idle, 1 running, 2 running but held (paused, Ei down, power off).
CELLSIM_ENTRY(klvRobotStageGet, robot, stage) {
  CHECK(g.CheckRobot(robot));
  NEED(stage);
  // frozen counts only while running: a stopped robot reads 0 whatever frozen holds.
  const WorldState& w = g.world.State();
  *stage = !w.running ? 0 : (w.frozen ? 2 : 1);
  return kOk;
}

CELLSIM_ENTRY(klvRobotHalt, robot) {
  CHECK(g.CheckRobot(robot));
  // This halts the same way klvScriptHalt does, with the same event-log kind.
  g.world.Halt(event_log::kHowHalt);
  return kOk;
}

CELLSIM_ENTRY(klvRobotModMoveGet, robot, mod) {
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.State().modMove;
  return kOk;
}

CELLSIM_ENTRY(klvRobotModNameGet, robot, mod) {
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.State().counters.robotName;
  return kOk;
}

CELLSIM_ENTRY(klvRobotModScriptGet, robot, mod) {
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.State().counters.script;
  return kOk;
}

CELLSIM_ENTRY(klvRobotModDefGet, robot, mod) {
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.State().counters.def;
  return kOk;
}

CELLSIM_ENTRY(klvRobotModServoPropsGet, robot, mod) {
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.State().counters.servoProps;
  return kOk;
}
