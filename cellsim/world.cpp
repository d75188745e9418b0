/*
 * Simulates the cell on a millisecond clock that moves only when AdvanceFurther is called. Parts
 * arrive on the conveyor, pallets fill and are replaced, the Ei scans its switches and is down
 * during outages, and a macro runs one statement at a time. BeginStatement sets a statement's end
 * time; the event loop calls FinishStatement at that time, which applies the effect and calls
 * RunNext for the next statement. A statement's timer is frozen while paused, without servo power,
 * or with the Ei down. Fill copies the state into the shared snapshot.
 */
#include "cellsim/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cellsim/event_log_protocol.h"

namespace cellsim {

namespace {

// Each call advances state by a fixed step and mixes the result, so each stream below repeats
// exactly for a given seed.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The streams other than the part mix start from the seed mixed with a
// constant of their own.
constexpr uint64_t kArrivalStream = 0x6A09E667F3BCC908ull;
constexpr uint64_t kTimingStream = 0xBB67AE8584CAA73Bull;
constexpr uint64_t kOutageStream = 0x3C6EF372FE94F82Bull;

// A macro with a measured duration is walked through once as it starts, to
// add up its own durations; one that runs more statements than this (calls
// in calls can multiply them) runs as written.
constexpr int64_t kMaxTimedStatements = 1000000;

// Uniform in [0, 1).
double Uniform(uint64_t& state) {
  // Keeps the top 53 bits and scales them by 2^-53, using the full precision of a double.
  return static_cast<double>(SplitMix(state) >> 11) * 0x1.0p-53;
}

// Exponential with that mean, in whole milliseconds, at least 1.
int64_t ExponentialMs(uint64_t& state, int32_t meanMs) {
  // Inverse-transform draw: -mean * ln(1 - u) with u in [0, 1), so the log's argument lies in (0,
  // 1] and is never zero. A mean of 1000 with u = 0.5 gives about 693 ms.
  const double x = -static_cast<double>(meanMs) * std::log1p(-Uniform(state));
  const auto ms = static_cast<int64_t>(std::llround(x));
  return ms < 1 ? 1 : ms;
}

void InsertOutage(std::vector<Outage>& outages, const Outage& o) {
  // upper_bound keeps the list sorted by start and places an outage after those with the same
  // start. EiUp and NextEvent stop at the first start past the time they look at, so they depend
  // on this order.
  outages.insert(
      std::upper_bound(outages.begin(), outages.end(), o,
                       [](const Outage& a, const Outage& b) { return a.startMs < b.startMs; }),
      o);
}

}  // namespace

// Every WorldState field returns to its default except the load counters, which are kept across
// the reset.
void World::Reset() {
  LoadCounters keep = counters;
  static_cast<WorldState&>(*this) = WorldState();
  counters = keep;
  // Marking the switches stale makes the next scan recompute them. The unknown next event and scan
  // index make the next advance and the next ScansIn work from the clock.
  switchesStale_ = true;
  ForgetNextEvent();
  scanIndexAt_ = kUnknownEvent;
  scanIndex_ = 0;
}

// Reset comes first. Then the configuration is copied before the streams are seeded, because
// PlannedParts, ArrivalInterval and DrawRateOutage all read config.
void World::Load(const Config& c, const std::string& name, const std::string& file, int64_t nowMs) {
  Reset();
  configured = true;
  config = c;
  configName = name;
  configFile = file;
  eiTimeoutMs = c.eiTimeoutMs;
  // Channels are numbered from 1 in servo and aux order: servo 0 is on channel 1.
  for (int i = 0; i < kMaxServos; ++i) servoChannel[i] = i + 1;
  for (int i = 0; i < kMaxAux; ++i) auxChannel[i] = i + 1;
  Bump(counters.configName);
  Bump(counters.robots);
  Bump(counters.def);
  Bump(counters.loads);
  start = now = nowMs;
  // Each stream is the seed XORed with a constant of its own. The part mix, arrivals, timings and
  // outages therefore draw separate sequences, and extra draws in one stream do not shift the
  // others.
  rng = c.seed;
  arrivalRng = c.seed ^ kArrivalStream;
  timingRng = c.seed ^ kTimingStream;
  outageRng = c.seed ^ kOutageStream;
  for (int i = 0; i < 3; ++i) pallets[i].parts.reserve(c.palletCapacity[i]);
  buffer.reserve(c.bufferCapacity);
  // Configured outages are given relative to the load time. They are sorted here because
  // InsertOutage, EiUp and NextEvent need ascending starts.
  for (const Outage& o : c.outages) outages.push_back({start + o.startMs, o.durationMs});
  std::sort(outages.begin(), outages.end(),
            [](const Outage& a, const Outage& b) { return a.startMs < b.startMs; });
  // Only the first rate outage is drawn here; AdvanceFurther draws each later one once the current
  // one has started.
  if (c.outageRate.meanBetweenMs > 0) DrawRateOutage(start);
  nextArrival = PlannedParts() > 0 ? start + ArrivalInterval() : kNever;
  for (size_t i = 0; i < c.servos.size(); ++i) {
    // Servos beyond those configured keep the defaults set by Reset.
    servos[i].position = servos[i].target = c.servos[i].home;
  }
  LogLine line = Log(event_log::kLoad);
  line.Int(event_log::kParts, PlannedParts());
  if (!file.empty()) line.Text(event_log::kFile, file);
}

void World::Clear() {
  Reset();
  Bump(counters.configName);
  Bump(counters.robots);
}

int32_t World::PlannedParts() const {
  return cellsim::PlannedParts(config);
}

// An unseeded configuration lists each part's kind, and the issued-th entry comes next. A seeded
// one draws from the mix: with mix 2,1,1 the total is 4, so r = 0 or 1 gives kind 1, 2 gives kind
// 2 and 3 gives kind 3.
int8_t World::NextKind() {
  if (!config.seeded) return config.parts[static_cast<size_t>(issued)];
  int64_t total = int64_t{config.mix[0]} + config.mix[1] + config.mix[2];
  int64_t r = static_cast<int64_t>(SplitMix(rng) % static_cast<uint64_t>(total));
  if (r < config.mix[0]) return 1;
  if (r < config.mix[0] + config.mix[1]) return 2;
  return 3;
}

// Uniform over [arrivalMs - j, arrivalMs + j], which holds 2j + 1 values. Arrival 1000 with jitter
// 100 gives 900 to 1100.
int64_t World::ArrivalInterval() {
  const int64_t j = config.arrivalJitterMs;
  if (j == 0) return config.arrivalMs;
  const auto offset = static_cast<int64_t>(SplitMix(arrivalRng) % static_cast<uint64_t>(2 * j + 1));
  return config.arrivalMs - j + offset;
}

// rateOutageStart and rateOutageEnd tell AdvanceFurther when to draw the next rate outage. The
// outage itself joins the sorted list like any other.
void World::DrawRateOutage(int64_t from) {
  const int64_t begin = from + ExponentialMs(outageRng, config.outageRate.meanBetweenMs);
  const int64_t length = ExponentialMs(outageRng, config.outageRate.meanLengthMs);
  rateOutageStart = begin;
  rateOutageEnd = begin + length;
  InsertOutage(outages, {begin, length});
}

// A normal draw around meanMs with deviation sdMs; a zero or negative deviation gives the mean
// exactly.
int64_t World::TimedLength(const MacroTiming& t) {
  if (t.sdMs <= 0) return t.meanMs;
  // Box-Muller: u1 in (0, 1], u2 in [0, 1).
  const double u1 = 1.0 - Uniform(timingRng);
  const double u2 = Uniform(timingRng);
  // u1 is kept above 0 so that log(u1) stays finite. Mean 2000, deviation 100 and z = -1.5 give
  // 1850 ms.
  const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  const auto ms = static_cast<int64_t>(std::llround(t.meanMs + t.sdMs * z));
  return ms < 1 ? 1 : ms;
}

// The Ei is down when absent, when disabled, or within any outage's [start, start + duration). The
// sorted order lets the loop stop at the first outage starting after t.
bool World::EiUp(int64_t t) const {
  if (!config.hasEi || !eiEnabled) return false;
  for (const Outage& o : outages) {
    if (o.startMs > t) break;
    if (t < o.startMs + o.durationMs) return false;
  }
  return true;
}

void World::AddOutage(int64_t from, int64_t duration) {
  // The cached next event is dropped because the new outage may start or end before it.
  ForgetNextEvent();
  InsertOutage(outages, {from, duration});
  bool up = EiUp(now);
  if (!up) Log(event_log::kEiLost);
  Bump(modHardware);
  UpdateFrozen();
}

int64_t World::NextEvent() const {
  int64_t next = kNever;
  // A frozen statement's stmtEnd is kNever, so only a running, unfrozen statement adds an event.
  if (running && current && !frozen) next = std::min(next, stmtEnd);
  // The next arrival counts only while the conveyor is empty; Arrive sets it to kNever and a pick
  // schedules the next one.
  if (conveyorPart == 0) next = std::min(next, nextArrival);
  for (const PalletState& p : pallets) {
    if (p.awaiting) next = std::min(next, p.replaceAt);
  }
  // The end of an outage already under way is an event. The first outage not yet begun gives its
  // start and ends the search.
  for (const Outage& o : outages) {
    if (o.startMs > now) {
      next = std::min(next, o.startMs);
      break;  // sorted by start: later ones start later still
    }
    if (o.startMs + o.durationMs > now) next = std::min(next, o.startMs + o.durationMs);
  }
  return next;
}

bool World::ConditionHolds(Condition c) const {
  switch (c) {
    case Condition::Off:
      return false;
    case Condition::PartPallet1:
      return conveyorPart == 1;
    case Condition::PartPallet2:
      return conveyorPart == 2;
    case Condition::PartPallet3:
      return conveyorPart == 3;
    case Condition::BufferFull:
      return static_cast<int32_t>(buffer.size()) >= config.bufferCapacity;
    case Condition::Pallet1Full:
      return pallets[0].awaiting;
    case Condition::Pallet2Full:
      return pallets[1].awaiting;
    case Condition::Pallet3Full:
      return pallets[2].awaiting;
  }
  return false;
}

// Counts the scans at start + k * period (k >= 1) that fall in (from, to]. When from is where the
// last call ended, the count up to from is reused; otherwise it is found by division. With start
// 0, period 10, from 25 and to 47: before is 2 and next is 30; to is past next + period, so upTo
// is 4 and two scans fall in the interval (30 and 40).
int64_t World::ScansIn(int64_t from, int64_t to) {
  if (to <= from) return 0;
  const int64_t period = config.scanMs;
  // The scans start + k * period (k >= 1) up to from, kept from the last call.
  int64_t before = from == scanIndexAt_ ? scanIndex_ : from < start ? 0 : (from - start) / period;
  int64_t next = start + (before + 1) * period;  // the first scan after from
  int64_t upTo;
  // The two short cases avoid a division when the interval holds no scan or exactly one.
  if (to < next) {
    upTo = before;
  } else if (to < next + period) {
    upTo = before + 1;
  } else {
    upTo = (to - start) / period;
  }
  scanIndexAt_ = to;
  scanIndex_ = upTo;
  return upTo - before;
}

void World::Scan(int64_t from, int64_t to) {
  // The Ei's state is constant over (from, to]: events lie at its ends.
  if (!EiUp(from)) return;
  int64_t n = ScansIn(from, to);
  if (n == 0) return;
  scanCount += n;
  // What the switches read changes only with the state they are wired to.
  if (!switchesStale_) return;
  switchesStale_ = false;
  int32_t word = 0;
  for (int i = 0; i < CELLSIM_SWITCH_COUNT; ++i) {
    switches[i] = ConditionHolds(config.wiring[i]) ? 1 : 0;
    // Switch i is bit i of the word: switches 0 and 2 on give 5.
    word |= switches[i] << i;
  }
  if (word != lastSwitchWord) {
    lastSwitchWord = word;
    // Logged at the last scan of the interval.
    LogLine(log_, event_log::kSwitches, scanIndex_ * config.scanMs).Int(event_log::kWord, word);
  }
}

// Moves the clock to t, handling every event at or before t in time order. Each pass jumps to the
// next event and scans the interval before it. It then drops outages that have ended and notes any
// change in the Ei's state. Finally arrivals, pallet replacements and the running statement act.
// The first event after t is cached, so a later call that stays before it only scans.
void World::AdvanceFurther(int64_t t) {
  // Nothing happens before the known next event: only the scans go on.
  // The next event stays the same, as no outage starts or ends before it.
  if (nextEventAt_ != kUnknownEvent && nextEventAt_ > t) {
    if (t > now) {
      Scan(now, t);
      now = t;
    }
    return;
  }
  while (true) {
    int64_t te = NextEvent();
    if (te > t) {
      nextEventAt_ = te;
      break;
    }
    ForgetNextEvent();
    // An event already behind the clock is handled at now; the clock never goes back.
    if (te < now) te = now;
    bool upBefore = EiUp(now);
    Scan(now, te);
    now = te;
    // The outage at the rate has started: the next one is drawn, after it.
    if (rateOutageStart <= now) DrawRateOutage(rateOutageEnd);
    // Drop outages that are over; they are sorted by start, so only those
    // at the front that have ended can go.
    while (!outages.empty() && outages.front().startMs + outages.front().durationMs <= now) {
      outages.erase(outages.begin());
    }
    bool upAfter = EiUp(now);
    if (upBefore != upAfter) {
      Bump(modHardware);
      Log(upAfter ? event_log::kEiBack : event_log::kEiLost);
    }
    // Freezing is updated before the statement check, so a statement whose motion has just stopped
    // is not finished.
    UpdateFrozen();
    // These act at one instant in this order. A part arriving at the moment a pick statement ends
    // is already on the conveyor when the pick is finished.
    if (conveyorPart == 0 && nextArrival <= now) Arrive();
    for (int i = 0; i < 3; ++i) {
      if (pallets[i].awaiting && pallets[i].replaceAt <= now) Replace(i);
    }
    // FinishStatement begins the next statement. One of zero duration ends at now and is finished
    // by the next pass of this loop.
    if (running && current && !frozen && stmtEnd <= now) FinishStatement();
  }
  if (t > now) {
    Scan(now, t);
    now = t;
  }
}

void World::Arrive() {
  conveyorPart = NextKind();
  ++issued;
  // The conveyor holds at most one part; no further arrival is due until a pick schedules one.
  nextArrival = kNever;
  switchesStale_ = true;
  Log(event_log::kArrive).Int(event_log::kKind, conveyorPart).Int(event_log::kPart, issued);
}

void World::Replace(int i) {
  PalletState& p = pallets[i];
  int32_t correct = 0, wrong = 0;
  // A part whose kind equals the pallet's number (kind 1 on index 0) is counted as correct; any
  // other is misplaced.
  for (int8_t k : p.parts) (k == i + 1 ? correct : wrong)++;
  p.shippedCorrect += correct;
  p.shippedMisplaced += wrong;
  p.parts.clear();
  p.awaiting = false;
  p.replaceAt = kNever;
  Bump(palletsReplaced);
  switchesStale_ = true;
  Log(event_log::kPalletReplaced)
      .Int(event_log::kPallet, i + 1)
      .Int(event_log::kCorrect, correct)
      .Int(event_log::kMisplaced, wrong);
}

// Freezing saves the time left and sets stmtEnd to kNever; thawing sets a new end from now. Frozen
// at 400 with its end at 1000, a statement keeps 600 ms, and thawed at 2000 it ends at 2600.
void World::UpdateFrozen() {
  bool want = running && current && !MotionFree();
  if (want == frozen) return;
  if (want) {
    remaining = stmtEnd - now;
    if (remaining < 0) remaining = 0;
    stmtEnd = kNever;
  } else {
    stmtEnd = now + remaining;
  }
  frozen = want;
}

const Macro& World::MacroOf(const Frame& f) const {
  // Frame index -1 is the loose macro run by StartLoose; any other index is a macro of the script.
  return f.macro < 0 ? loose : script.macros[static_cast<size_t>(f.macro)];
}

void World::AssignScript(Script s) {
  // Any running macro is halted first, because current and the frames refer to statements of the
  // old script and of the loose macro.
  Halt(event_log::kHowScriptAssigned);
  script = std::move(s);
  hasScript = true;
  loose = Macro();
  Bump(counters.script);
  LogLine line = Log(event_log::kScript);
  if (!script.file.empty()) line.Text(event_log::kFile, script.file);
}

StartResult World::StartMacro(std::string_view name) {
  // Checked in this order: no script, then unknown name, then busy. An unknown name is reported
  // even while a macro runs.
  if (!hasScript) return StartResult::NoScript;
  int index = script.Find(name);
  if (index < 0) return StartResult::UnknownMacro;
  if (running) return StartResult::Busy;
  ForgetNextEvent();
  syntaxError = false;
  faultLatched = false;
  macroName = std::string(name);
  Bump(macrosStarted);
  running = true;
  stack.clear();
  stack.push_back({index, 0});
  Log(event_log::kMacroStart).Text(event_log::kMacro, macroName);
  timed = false;
  // A macro with a configured timing runs for timedMs in total, spread over its statements. A
  // natural length of 0 (an empty macro, or one beyond the statement limit) runs untimed.
  if (const MacroTiming* t = TimingOf(config, name)) {
    naturalMs = NaturalMacroMs(index);
    timedMs = TimedLength(*t);
    naturalDoneMs = 0;
    timed = naturalMs > 0;
  }
  // RunNext begins the first statement, or ends the macro at once when it is empty or starts with
  // an Error statement.
  RunNext();
  return StartResult::Ok;
}

StartResult World::StartLoose(Macro m) {
  if (running) return StartResult::Busy;
  ForgetNextEvent();
  loose = std::move(m);
  syntaxError = false;
  faultLatched = false;
  macroName = loose.name;
  Bump(macrosStarted);
  running = true;
  stack.clear();
  stack.push_back({-1, 0});
  Log(event_log::kMacroStart).Text(event_log::kMacro, macroName);
  RunNext();
  return StartResult::Ok;
}

// The manual move is a one-statement loose macro, so it is checked for busy, frozen and finished
// like any script move.
StartResult World::StartManualMove(int servo, int32_t target, int32_t speed) {
  Macro m;
  m.name = "(manual move)";
  Stmt s;
  s.op = Op::Move;
  s.row = 1;
  s.value = speed;
  s.targetCount = 1;
  s.targets[0] = {servo, target};
  m.body.push_back(s);
  return StartLoose(std::move(m));
}

void World::StopMacro(std::string_view how) {
  // The how word records the cause. Every field a running statement uses is cleared here.
  Log(event_log::kMacroEnd).Text(event_log::kMacro, macroName).Word(event_log::kHow, how);
  running = false;
  timed = false;
  current = nullptr;
  frozen = false;
  stmtEnd = kNever;
  stack.clear();
  if (log_) log_->MacroEnded();
}

void World::Halt(std::string_view why) {
  if (!running) return;
  ForgetNextEvent();
  // Servos in a move cut short stay where they are along their path, and that point becomes both
  // position and target.
  if (current && current->op == Op::Move) {
    for (int k = 0; k < current->targetCount; ++k) {
      int servo = current->targets[k].servo;
      servos[servo].position = servos[servo].target = ServoPosition(servo);
    }
  }
  StopMacro(why);
}

void World::SetPaused(bool on) {
  ForgetNextEvent();
  // paused is one of the conditions in MotionFree, so pausing freezes the running statement's
  // timer and unpausing resumes it.
  paused = on;
  UpdateFrozen();
}

void World::SetEiEnabled(bool on) {
  ForgetNextEvent();
  bool before = EiUp(now);
  eiEnabled = on;
  bool after = EiUp(now);
  // A change in the Ei's state is bumped and logged here, as AdvanceFurther does for outages.
  if (before != after) {
    Bump(modHardware);
    Log(after ? event_log::kEiBack : event_log::kEiLost);
  }
  UpdateFrozen();
}

void World::Restart() {
  ForgetNextEvent();
  Halt(event_log::kHowRestart);
  for (size_t i = 0; i < config.servos.size(); ++i) {
    servos[i].position = servos[i].target = config.servos[i].home;
  }
  for (int32_t& a : aux) a = 0;
  // gripperAux is 1-based, with 0 meaning none. The gripper output stays on after a restart while
  // a part is still held.
  if (gripper != 0 && config.gripperAux > 0) aux[config.gripperAux - 1] = 1;
  syntaxError = false;
  faultLatched = false;
  paused = false;
  Bump(modPosAuxWait);
}

// Reads and clears the latched fault in one call; later calls answer false until another fault.
bool World::TakeFault() {
  if (!faultLatched) return false;
  faultLatched = false;
  return true;
}

void World::SetServoPower(bool on) {
  servoPower = on;
  // The current pause is set again so that UpdateFrozen runs with the new power state.
  SetPaused(paused);  // holds or releases the running move
}

void World::JumpServo(int servo, int32_t position) {
  servos[servo].position = servos[servo].target = position;
  Bump(modPosAuxWait);
}

void World::StopServo(int servo) {
  // Halts only when the running statement is a move that includes this servo; any other statement
  // or servo is left alone.
  const Stmt* s = running ? current : nullptr;
  if (!s || s->op != Op::Move) return;
  for (int k = 0; k < s->targetCount; ++k) {
    if (s->targets[k].servo == servo) {
      Halt(event_log::kHowServoStopped);
      return;
    }
  }
}

void World::SetAux(int output, int32_t value) {
  aux[output] = value;
  Bump(modPosAuxWait);
}

void World::SetRobotName(std::string name) {
  config.robotName = std::move(name);
  configModified = true;
  Bump(counters.robotName);
}

void World::SetServoConfig(int servo, const ServoConfig& sc) {
  config.servos[static_cast<size_t>(servo)] = sc;
  configModified = true;
  Bump(counters.servoProps);
}

void World::SetTiming(const RobotTiming& t) {
  config.actionMs = t.actionMs;
  config.stepMs = t.stepMs;
  config.gripperAux = t.gripperAux;
  configModified = true;
}

// A frame past the end of its body is popped, which returns to its caller, and an empty stack ends
// the macro as done. An Error statement records its details and stops the macro with the syntax
// flag. Any other statement is begun and then waits for the event loop.
void World::RunNext() {
  while (running) {
    if (stack.empty()) {
      StopMacro(event_log::kHowDone);
      return;
    }
    Frame& f = stack.back();
    const Macro& m = MacroOf(f);
    if (f.next >= m.body.size()) {
      stack.pop_back();
      continue;
    }
    // f.next moves on before the statement begins, so the frame already points past the statement
    // while it runs.
    const Stmt& s = m.body[f.next++];
    if (s.op == Op::Error) {
      syntaxError = true;
      syntax = {m.name, s.token, s.message, s.row, s.col};
      Log(event_log::kSyntaxError)
          .Text(event_log::kMacro, m.name)
          .Int(event_log::kRow, s.row)
          .Int(event_log::kCol, s.col)
          .Text(event_log::kToken, s.token);
      StopMacro(event_log::kHowSyntaxError);
      return;
    }
    BeginStatement(s);
    return;
  }
}

// A move takes its slowest servo's time, distance * 1000 / speed rounded up: 250 at speed 100
// takes 2500 ms. A move that changes nothing, an Aux or a Call takes stepMs; a Wait takes its arg;
// picks and places take actionMs.
int64_t World::StatementMs(const Stmt& s, const int32_t* positions) const {
  int64_t d = config.stepMs;
  switch (s.op) {
    case Op::Move: {
      int64_t longest = 0;
      for (int k = 0; k < s.targetCount; ++k) {
        const MoveTarget& t = s.targets[k];
        int64_t dist = std::abs(int64_t{t.position} - positions[t.servo]);
        int64_t speed = s.value > 0 ? s.value : config.servos[t.servo].speed;
        longest = std::max(longest, (dist * 1000 + speed - 1) / speed);
      }
      if (longest > 0) d = longest;
      break;
    }
    case Op::Wait:
      d = s.arg;
      break;
    case Op::PickConveyor:
    case Op::PickBuffer:
    case Op::PlacePallet:
    case Op::PlaceBuffer:
      d = config.actionMs;
      break;
    default:
      break;
  }
  return d;
}

// Walks the macro and its calls from the servos' present positions, moving positions as each move
// would leave them, and adds up the durations. An Error statement or a call past the depth limit
// stops the walk with the sum so far. More than kMaxTimedStatements steps gives 0, which leaves
// the macro untimed.
int64_t World::NaturalMacroMs(int macro) const {
  int32_t positions[kMaxServos];
  for (int i = 0; i < kMaxServos; ++i) positions[i] = servos[i].position;
  std::vector<Frame> frames = {{macro, 0}};
  int64_t total = 0;
  int64_t statements = 0;
  while (!frames.empty()) {
    if (++statements > kMaxTimedStatements) return 0;
    Frame& f = frames.back();
    const Macro& m = MacroOf(f);
    if (f.next >= m.body.size()) {
      frames.pop_back();
      continue;
    }
    const Stmt& s = m.body[f.next++];
    if (s.op == Op::Error) break;
    total += StatementMs(s, positions);
    if (s.op == Op::Move) {
      for (int k = 0; k < s.targetCount; ++k) positions[s.targets[k].servo] = s.targets[k].position;
    } else if (s.op == Op::Call) {
      if (frames.size() >= static_cast<size_t>(kMaxCallDepth)) break;
      frames.push_back({s.arg, 0});
    }
  }
  return total;
}

void World::BeginStatement(const Stmt& s) {
  int32_t positions[kMaxServos];
  for (int i = 0; i < kMaxServos; ++i) positions[i] = servos[i].position;
  int64_t d = StatementMs(s, positions);
  if (s.op == Op::Move) {
    for (int k = 0; k < s.targetCount; ++k)
      servos[s.targets[k].servo].target = s.targets[k].position;
  }
  // Each statement gets scaled(done after) - scaled(done before), so rounding never accumulates.
  // Three 100 ms statements timed to 500 end at 167, 333 and 500, which gives durations of 167,
  // 166 and 167.
  if (timed) {
    // Scaled at both ends, rounded, so that the durations add up to timedMs
    // exactly however many statements there are.
    auto scaled = [this](int64_t e) -> int64_t {
      // The integer form is used while e * timedMs fits in int64; beyond that a double does the
      // scaling.
      if (e <= (INT64_MAX - naturalMs) / timedMs) return (e * timedMs + naturalMs / 2) / naturalMs;
      return std::llround(static_cast<double>(e) / static_cast<double>(naturalMs) *
                          static_cast<double>(timedMs));
    };
    const int64_t before = naturalDoneMs;
    naturalDoneMs += d;
    d = scaled(naturalDoneMs) - scaled(before);
  }
  // current points into a body held by script or loose, which must not change while the statement
  // runs.
  current = &s;
  stmtDuration = d;
  remaining = d;
  stmtEnd = now + d;
  frozen = false;
  // A statement that takes no time still ends through the event loop, so
  // that a chain of them cannot recurse.
  UpdateFrozen();
}

void World::Fault(const Stmt& s, const std::string& what) {
  char text[CELLSIM_TEXT_SIZE];
  // The frame at the back belongs to the failing statement, because FinishStatement faults before
  // any push.
  const Frame& f = stack.back();
  const Macro& m = MacroOf(f);
  std::snprintf(text, sizeof text, "Cell fault: %s (macro %s, %s line %d).", what.c_str(),
                m.name.c_str(), f.macro < 0 ? "loose lines" : script.name.c_str(), s.row);
  faultText = text;
  faultLatched = true;
  Bump(faultCount);
  Log(event_log::kFault)
      .Text(event_log::kMacro, m.name)
      .Int(event_log::kRow, s.row)
      .Text(event_log::kText, faultText);
  StopMacro(event_log::kHowFault);
}

void World::FinishStatement() {
  const Stmt& s = *current;
  // current is cleared before any effect, so Fault and the next BeginStatement see no statement in
  // progress.
  current = nullptr;
  int gripAux = config.gripperAux - 1;
  switch (s.op) {
    case Op::Move:
      for (int k = 0; k < s.targetCount; ++k) {
        servos[s.targets[k].servo].position = s.targets[k].position;
      }
      Bump(modMove);
      Bump(modPosAuxWait);
      break;
    case Op::Wait:
      Bump(modPosAuxWait);
      break;
    case Op::Aux:
      aux[s.arg] = s.value;
      Bump(modPosAuxWait);
      break;
    case Op::PickConveyor:
      if (gripper != 0)
        return Fault(s, "pick from the conveyor with a part already in the gripper");
      if (conveyorPart == 0) return Fault(s, "pick from the conveyor with no part there");
      gripper = conveyorPart;
      conveyorPart = 0;
      switchesStale_ = true;
      // The next part is due one interval after this pick, not after the previous arrival. Once
      // all parts are issued, none is scheduled.
      nextArrival = issued < PlannedParts() ? now + ArrivalInterval() : kNever;
      if (gripAux >= 0) aux[gripAux] = 1;
      Log(event_log::kPick)
          .Word(event_log::kFrom, event_log::kPlaceConveyor)
          .Int(event_log::kKind, gripper);
      break;
    case Op::PickBuffer: {
      if (gripper != 0) return Fault(s, "pick from the buffer with a part already in the gripper");
      // The first buffered part of the asked kind is taken, and the rest of the buffer keeps its
      // order.
      auto it = std::find(buffer.begin(), buffer.end(), static_cast<int8_t>(s.arg));
      if (it == buffer.end()) {
        return Fault(
            s, "pick from the buffer with no part for pallet " + std::to_string(s.arg) + " in it");
      }
      gripper = *it;
      buffer.erase(it);
      switchesStale_ = true;
      if (gripAux >= 0) aux[gripAux] = 1;
      Log(event_log::kPick)
          .Word(event_log::kFrom, event_log::kPlaceBuffer)
          .Int(event_log::kKind, gripper);
      break;
    }
    case Op::PlacePallet: {
      PalletState& p = pallets[s.arg - 1];
      if (gripper == 0)
        return Fault(s, "place on pallet " + std::to_string(s.arg) + " with an empty gripper");
      // A pallet awaiting replacement takes no parts, even below its capacity.
      if (p.awaiting || static_cast<int32_t>(p.parts.size()) >= config.palletCapacity[s.arg - 1]) {
        return Fault(s, "place on pallet " + std::to_string(s.arg) + ", which is full");
      }
      p.parts.push_back(gripper);
      switchesStale_ = true;
      Log(event_log::kPlace)
          .Word(event_log::kTo, event_log::kPlacePallet)
          .Int(event_log::kPallet, s.arg)
          .Int(event_log::kKind, gripper);
      gripper = 0;
      if (gripAux >= 0) aux[gripAux] = 0;
      // Reaching capacity starts the replacement timer. Until Replace runs, the pallet counts as
      // full for the switches and for further places.
      if (static_cast<int32_t>(p.parts.size()) >= config.palletCapacity[s.arg - 1]) {
        p.awaiting = true;
        p.replaceAt = now + config.replaceMs;
        Log(event_log::kPalletFull).Int(event_log::kPallet, s.arg);
      }
      break;
    }
    case Op::PlaceBuffer:
      if (gripper == 0) return Fault(s, "place into the buffer with an empty gripper");
      if (static_cast<int32_t>(buffer.size()) >= config.bufferCapacity) {
        return Fault(s, "place into the buffer, which is full");
      }
      buffer.push_back(gripper);
      switchesStale_ = true;
      Log(event_log::kPlace)
          .Word(event_log::kTo, event_log::kPlaceBuffer)
          .Int(event_log::kKind, gripper);
      gripper = 0;
      if (gripAux >= 0) aux[gripAux] = 0;
      break;
    case Op::Call:
      // The depth check comes before the push, so a call at the limit faults and the callee is
      // never entered.
      if (stack.size() >= static_cast<size_t>(kMaxCallDepth)) {
        return Fault(s, "calls nested deeper than 16 at " + s.token);
      }
      stack.push_back({s.arg, 0});
      break;
    case Op::Error:
      break;
  }
  // Every statement that did not fault moves on. After a Call, the callee's frame is on top, so
  // its first statement comes next.
  RunNext();
}

// The move is a straight line over the statement's full duration, with begin worked back from the
// time left. While frozen, the time left stays put, so begin and end shift forward with the clock.
bool World::MoveOf(int servo, ServoMove& out) const {
  const ServoState& st = servos[servo];
  if (!running || !current || current->op != Op::Move || st.target == st.position) return false;
  int64_t duration = stmtDuration > 0 ? stmtDuration : 0;
  int64_t left = std::clamp<int64_t>(frozen ? remaining : stmtEnd - now, 0, duration);
  out.from = st.position;
  out.to = st.target;
  out.begin = now - (duration - left);
  out.end = out.begin + duration;
  return true;
}

// Linear interpolation: a move from 0 to 1000 over 0 to 2000 ms reads 250 at 500 ms.
int32_t World::ServoPosition(int servo) const {
  ServoMove m;
  if (!MoveOf(servo, m)) return servos[servo].position;
  if (m.end <= m.begin) return m.to;
  int64_t done = std::clamp(now, m.begin, m.end) - m.begin;
  return static_cast<int32_t>(m.from + (int64_t{m.to} - m.from) * done / (m.end - m.begin));
}

bool World::MotionFree() const {
  return !paused && servoPower && EiUp(now);
}

int32_t World::CurrentLine() const {
  if (!running || !current) return 0;
  return current->row;
}

Action World::CurrentAction() const {
  if (!running || !current) return Action::Idle;
  switch (current->op) {
    case Op::Move:
      return Action::Move;
    case Op::Wait:
      return Action::Wait;
    case Op::Aux:
      return Action::Aux;
    case Op::PickConveyor:
    case Op::PickBuffer:
      return Action::Pick;
    case Op::PlacePallet:
    case Op::PlaceBuffer:
      return Action::Place;
    case Op::Call:
      return Action::Call;
    case Op::Error:
      break;
  }
  return Action::Idle;
}

// A name into a fixed field, cut to fit and NUL-terminated (at a NUL inside
// the name too, as a C string would end there).
static void CopyName(char* dst, size_t size, const std::string& s) {
  // strnlen stops at an embedded NUL, and taking at most size - 1 bytes leaves room for the
  // terminator.
  size_t n = strnlen(s.c_str(), std::min(s.size(), size - 1));
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

// A path into a fixed field: as it stands when it fits, else its end (the
// file's name) after "...", NUL-terminated.
static void CopyPath(char* dst, size_t size, const std::string& path) {
  if (path.size() < size) {
    CopyName(dst, size, path);
    return;
  }
  // Keeps the last size - 4 bytes, so that with the three dots and the NUL the field is exactly
  // full. Continuation bytes (10xxxxxx) at the cut are skipped.
  size_t from = path.size() - (size - 4);
  // Not inside a UTF-8 character: a reader may take the bytes as UTF-8.
  while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;
  std::memcpy(dst, "...", 3);
  CopyName(dst + 3, size - 3, path.substr(from));
}

// Times are milliseconds since the load, with -1 meaning none. Lists of kinds are cut at
// kMaxPlaces, while the part counts keep the true size.
void World::Fill(CellSnapshot& o) const {
  o.configured = 1;
  o.timeMs = now - start;
  o.partsPlanned = PlannedParts();
  o.partsDelivered = issued;
  o.conveyorPart = conveyorPart;
  o.nextArrivalMs = (conveyorPart == 0 && nextArrival != kNever) ? nextArrival - start : -1;
  o.gripperPart = gripper;
  o.bufferCapacity = config.bufferCapacity;
  o.bufferCount = static_cast<int32_t>(buffer.size());
  for (size_t i = 0; i < buffer.size() && i < static_cast<size_t>(kMaxPlaces); ++i)
    o.bufferKinds[i] = buffer[i];
  for (int p = 0; p < 3; ++p) {
    CellPallet& cp = o.pallets[p];
    const PalletState& ps = pallets[p];
    cp.capacity = config.palletCapacity[p];
    cp.count = static_cast<int32_t>(ps.parts.size());
    cp.misplaced = 0;
    for (size_t i = 0; i < ps.parts.size() && i < static_cast<size_t>(kMaxPlaces); ++i) {
      cp.kinds[i] = ps.parts[i];
      if (ps.parts[i] != p + 1) ++cp.misplaced;
    }
    cp.awaitingReplacement = ps.awaiting ? 1 : 0;
    cp.replaceAtMs = ps.awaiting ? ps.replaceAt - start : -1;
    cp.shippedCorrect = ps.shippedCorrect;
    cp.shippedMisplaced = ps.shippedMisplaced;
    o.shippedCorrect += ps.shippedCorrect;
    o.shippedMisplaced += ps.shippedMisplaced;
  }
  o.palletsReplaced = palletsReplaced;
  o.eiPresent = config.hasEi ? 1 : 0;
  o.eiResponding = EiUp(now) ? 1 : 0;
  o.eiScanCount = static_cast<int32_t>(scanCount);
  for (int i = 0; i < CELLSIM_SWITCH_COUNT; ++i) o.switches[i] = switches[i];
  o.robotPresent = config.hasRobot ? 1 : 0;
  o.running = running ? 1 : 0;
  o.paused = paused ? 1 : 0;
  CopyName(o.macro, sizeof o.macro, macroName);
  o.line = CurrentLine();
  o.macrosStarted = macrosStarted;
  o.syntaxError = syntaxError ? 1 : 0;
  o.faultLatched = faultLatched ? 1 : 0;
  CopyName(o.faultText, sizeof o.faultText, faultText);
  o.faultCount = faultCount;
  o.servoCount = static_cast<int32_t>(config.servos.size());
  for (int i = 0; i < o.servoCount; ++i) {
    CellServo& s = o.servos[i];
    CopyName(s.name, sizeof s.name, config.servos[i].name);
    s.position = ServoPosition(i);
    // While no macro runs, the target shown equals the position.
    s.target = running ? servos[i].target : s.position;
    s.minimum = config.servos[i].minimum;
    s.maximum = config.servos[i].maximum;
    s.home = config.servos[i].home;
    ServoMove m;
    if (MoveOf(i, m)) {
      s.startPosition = m.from;
      s.moveStartMs = m.begin - start;
      s.moveEndMs = m.end - start;
    } else {
      s.startPosition = s.position;
      // With no move, the window has zero length at the present time.
      s.moveStartMs = s.moveEndMs = o.timeMs;
    }
  }
  o.auxCount = static_cast<int32_t>(config.auxNames.size());
  for (int i = 0; i < o.auxCount; ++i) o.aux[i] = aux[i];
  // The library clears this with the driven clock, which the world cannot see.
  o.timeRunning = MotionFree() ? 1 : 0;
  o.timeScale = config.timeScale;
  CopyPath(o.configFile, sizeof o.configFile, configFile);
  CopyPath(o.scriptFile, sizeof o.scriptFile, hasScript ? script.file : std::string());
}

}  // namespace cellsim
