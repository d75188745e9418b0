// Exports: the servos (moving, jumping, power, properties, channels) and
// the aux outputs. Servos and outputs are numbered from 1.
#include "cellsim/exports/entry.h"

using namespace cellsim;

// Phase is 1 while the servo's position still differs from its target, and 0 once it has arrived.
// Servos are numbered from 1, so index servo - 1 is used throughout.
CELLSIM_ENTRY(klvServoPhasesGet, robot, servo, phase) {
  CHECK(g.CheckServo(robot, servo));
  NEED(phase);
  *phase = g.world.ServoPosition(servo - 1) != g.world.State().servos[servo - 1].target ? 1 : 0;
  return kOk;
}

CELLSIM_ENTRY(klvServoJump, robot, servo, position) {
  CHECK(g.CheckServo(robot, servo));
  const ServoConfig& sc = g.world.State().config.servos[servo - 1];
  // The position is checked against the servo's range before the busy test, so an out-of-range
  // jump reports kBadNumber even while a script runs.
  if (position < sc.minimum || position > sc.maximum) return kBadNumber;
  if (g.world.State().running) return kBusy;
  g.world.JumpServo(servo - 1, position);
  return kOk;
}

CELLSIM_ENTRY(klvServoStartMoving, robot, servo, target, speed) {
  CHECK(g.CheckServo(robot, servo));
  const ServoConfig& sc = g.world.State().config.servos[servo - 1];
  // The target must lie within the servo's minimum and maximum. Speed may be 0 to 100000, whereas
  // the speed property must be at least 1.
  if (target < sc.minimum || target > sc.maximum || speed < 0 || speed > 100000) return kBadNumber;
  // A latched cell fault is reported here, after the argument checks, and the move is then not
  // started.
  CHECK(g.TakeFault());
  return g.StartStatus(g.world.StartManualMove(servo - 1, target, speed), "(manual move)");
}

CELLSIM_ENTRY(klvServoStopMoving, robot, servo) {
  CHECK(g.CheckServo(robot, servo));
  g.world.StopServo(servo - 1);
  return kOk;
}

CELLSIM_ENTRY(klvServoPowerAll, robot, on) {
  CHECK(g.CheckRobot(robot));
  g.world.SetServoPower(on != 0);
  return kOk;
}

// Servo properties: 1 min, 2 max, 3 home, 4 speed, 5 position (read only).
CELLSIM_ENTRY(klvServoPropertySet, robot, servo, property, value) {
  CHECK(g.CheckServo(robot, servo));
  // Works on a copy: the changed field is checked together with the others, and only a consistent
  // set is written back.
  ServoConfig sc = g.world.State().config.servos[servo - 1];
  switch (property) {
    case 1:
      sc.minimum = value;
      break;
    case 2:
      sc.maximum = value;
      break;
    case 3:
      sc.home = value;
      break;
    case 4:
      sc.speed = value;
      break;
    case 5:
      return kReadOnly;
    default:
      return kBadNumber;
  }
  // Example: with min 0, max 100 and home 50, setting max to 40 puts home above max. The call
  // fails and the stored configuration stays as it was.
  if (sc.minimum > sc.maximum || sc.home < sc.minimum || sc.home > sc.maximum || sc.speed < 1 ||
      sc.speed > 100000 || sc.minimum < -100000 || sc.maximum > 100000) {
    return kBadNumber;
  }
  g.world.SetServoConfig(servo - 1, sc);
  return kOk;
}

CELLSIM_ENTRY(klvServoPropertyGet, robot, servo, property, value) {
  CHECK(g.CheckServo(robot, servo));
  NEED(value);
  const ServoConfig& sc = g.world.State().config.servos[servo - 1];
  switch (property) {
    case 1:
      *value = sc.minimum;
      return kOk;
    case 2:
      *value = sc.maximum;
      return kOk;
    case 3:
      *value = sc.home;
      return kOk;
    case 4:
      *value = sc.speed;
      return kOk;
    case 5:
      *value = g.world.ServoPosition(servo - 1);
      return kOk;
    default:
      return kBadNumber;
  }
}

CELLSIM_ENTRY(klvServoEiInfoGet, robot, servo, channel) {
  CHECK(g.CheckServo(robot, servo));
  NEED(channel);
  *channel = g.world.State().servoChannel[servo - 1];
  return kOk;
}

// Aux outputs: 0 off, 1 on.
CELLSIM_ENTRY(klvAuxOutputSet, robot, output, value) {
  CHECK(g.CheckAux(robot, output));
  // Any non-zero value switches the output on and is stored as 1.
  g.world.SetAux(output - 1, value != 0 ? 1 : 0);
  return kOk;
}

CELLSIM_ENTRY(klvAuxOutputGet, robot, output, value) {
  CHECK(g.CheckAux(robot, output));
  NEED(value);
  *value = g.world.State().aux[output - 1];
  return kOk;
}

CELLSIM_ENTRY(klvAuxOutputEiInfoGet, robot, output, channel) {
  CHECK(g.CheckAux(robot, output));
  NEED(channel);
  *channel = g.world.State().auxChannel[output - 1];
  return kOk;
}
