// The simulated cell: conveyor, buffer, pallets, robot, Ei, and the macro
// that runs. Time is advanced lazily: AdvanceTo jumps from one event to the
// next (a statement ends, a part arrives, a pallet is replaced, the Ei goes
// down or comes back) and counts the Ei's scans in between arithmetically,
// so its cost follows the number of events, never the time passed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellsim/cellsim_api.h"
#include "cellsim/config.h"
#include "cellsim/event_log.h"
#include "cellsim/script.h"

namespace cellsim {

inline constexpr int64_t kNever = INT64_MAX;
inline constexpr int64_t kUnknownEvent = INT64_MIN;
inline constexpr int kMaxCallDepth = 16;

// What klvRobotActionGet reports: the kind of statement running.
enum class Action : int32_t { Idle = 0, Move, Wait, Aux, Pick, Place, Call };

struct SyntaxInfo {
  std::string name;  // macro in which it occurred
  std::string token;
  std::string message;
  int32_t row = 0;
  int32_t col = 0;
};

struct PalletState {
  std::vector<int8_t> parts;
  bool awaiting = false;  // full, waiting for its replacement
  int64_t replaceAt = kNever;
  int32_t shippedCorrect = 0;
  int32_t shippedMisplaced = 0;
};

struct ServoState {
  int32_t position = 0;  // at the start of the running move, else now
  int32_t target = 0;
};

// A servo's running move in absolute simulated time. While the move is held
// (paused, power off, Ei down), begin and end are those of resuming it now.
struct ServoMove {
  int32_t from = 0;
  int32_t to = 0;
  int64_t begin = 0;
  int64_t end = 0;
};

struct Frame {
  int macro;  // index into the script, or -1 for the loose-lines macro
  size_t next;
};

enum class StartResult { Ok, NoScript, UnknownMacro, Busy };

// One more on a change counter. Hosts only compare a counter with the value
// they saw last, so it wraps (defined, through unsigned arithmetic) instead
// of overflowing on a long run.
inline void Bump(int32_t& counter) {
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

// Change counters that go on across loads and clears: a host that saw a
// value before must see a different one after.
struct LoadCounters {
  int32_t configName = 0;
  int32_t robots = 0;
  int32_t robotName = 0;
  int32_t script = 0;
  int32_t def = 0;
  int32_t servoProps = 0;
  int32_t loads = 0;
};

// What the world holds, as plain data. Read through World::State(); only
// the world's own operations change it.
struct WorldState {
  // The loaded configuration and what the host has set on top of it.
  bool configured = false;
  Config config;
  std::string configName;  // as the host named the file
  std::string configFile;  // the file read, an absolute path; empty when not known
  bool configModified = false;
  int32_t eiTimeoutMs = 0;
  int32_t eiMonitor = 0;
  int32_t servoChannel[kMaxServos] = {};
  int32_t auxChannel[kMaxAux] = {};
  LoadCounters counters;

  int64_t start = 0;  // absolute simulated time of the load
  int64_t now = 0;    // absolute simulated time reached

  // Parts. Each random stream is its own, all from the configuration's
  // seed, so that one drawn more often (arrival jitter) leaves the others
  // (the part mix) as they were.
  uint64_t rng = 0;         // the part mix
  uint64_t arrivalRng = 0;  // the arrival jitter
  int32_t issued = 0;       // parts taken from the sequence
  int8_t conveyorPart = 0;
  int64_t nextArrival = kNever;
  int8_t gripper = 0;
  std::vector<int8_t> buffer;
  PalletState pallets[3];
  int32_t palletsReplaced = 0;

  // Ei.
  bool eiEnabled = true;
  std::vector<Outage> outages;  // absolute [startMs, startMs + durationMs)
  // Outages at a rate are drawn one ahead: the next one is in outages, and
  // when it starts the one after it is drawn.
  uint64_t outageRng = 0;
  int64_t rateOutageStart = kNever;
  int64_t rateOutageEnd = kNever;
  int64_t scanCount = 0;
  int32_t switches[CELLSIM_SWITCH_COUNT] = {};
  int32_t lastSwitchWord = -1;

  // Robot.
  ServoState servos[kMaxServos];
  int32_t aux[kMaxAux] = {};
  bool servoPower = true;

  // Script and its execution.
  bool hasScript = false;
  Script script;
  Macro loose;  // the macro of klvScriptLinesExecute
  std::vector<Frame> stack;
  bool running = false;
  bool paused = false;
  bool frozen = false;  // the running statement's clock is stopped
  const Stmt* current = nullptr;
  int64_t stmtDuration = 0;
  int64_t stmtEnd = kNever;
  int64_t remaining = 0;  // while frozen
  std::string macroName;  // the macro started last
  // A started macro with a measured duration ([timing]): its statements'
  // own durations add up to naturalMs; each is scaled so that the macro
  // lasts timedMs, the sum of the scaled ones exact.
  uint64_t timingRng = 0;
  bool timed = false;
  int64_t naturalMs = 0;
  int64_t naturalDoneMs = 0;
  int64_t timedMs = 0;
  int32_t macrosStarted = 0;
  bool syntaxError = false;
  SyntaxInfo syntax;
  bool faultLatched = false;
  std::string faultText;
  int32_t faultCount = 0;

  // Mod counters of the klvMod* and klvRobotMod* entry points.
  int32_t modPosAuxWait = 0;
  int32_t modMove = 0;
  int32_t modHardware = 0;
};

// The robot's properties that the host may set on top of the configuration.
struct RobotTiming {
  int32_t actionMs = 0;  // a pick or a place
  int32_t stepMs = 0;    // an aux output, a call
  int32_t gripperAux = 0;
};

class World : private WorldState {
 public:
  // log: where the world writes its events while the log is open.
  explicit World(EventLog* log = nullptr) : log_(log) {}
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const WorldState& State() const { return *this; }

  // Starts a fresh world for configuration c (loaded from the file the host
  // named name, found as file, an absolute path) at absolute time nowMs.
  // Everything is reset but the counters, which move on.
  void Load(const Config& c, const std::string& name, const std::string& file, int64_t nowMs);
  void Load(const Config& c, const std::string& name, int64_t nowMs) {
    Load(c, name, std::string(), nowMs);
  }
  void Load(const Config& c, int64_t nowMs) { Load(c, std::string(), nowMs); }
  // No configuration: everything reset but the counters, which move on.
  void Clear();
  // The event log's last line, at the present, when the library lets go of
  // it.
  void LogEnd() {
    if (configured) Log(event_log::kEnd);
  }
  void AdvanceTo(int64_t t) {
    // A call at the present before the next event: nothing to do. (An
    // unknown next event is the smallest time, so it never passes.)
    if (t == now && nextEventAt_ > t) return;
    AdvanceFurther(t);
  }

  // The script and its macros.
  void AssignScript(Script s);
  StartResult StartMacro(std::string_view name);
  StartResult StartLoose(Macro m);
  StartResult StartManualMove(int servo, int32_t target, int32_t speed);
  // Stops the macro at once; servos stay where they are.
  void Halt(std::string_view why);
  void SetPaused(bool on);
  // Halt, servos to home, aux outputs off, flags cleared; the parts stay.
  void Restart();
  // What a check of loose lines found; the syntax error flag stays as it is.
  void NoteSyntax(const SyntaxInfo& found) { syntax = found; }
  // A latched cell fault is reported once: true the first time after it,
  // with faultText describing it.
  bool TakeFault();

  // The robot, as the host sets it. Servos and aux outputs count from 0.
  void SetServoPower(bool on);  // holds or releases the running move
  void JumpServo(int servo, int32_t position);
  // Halts the macro when its running move moves this servo.
  void StopServo(int servo);
  void SetAux(int output, int32_t value);
  void AssignServo(int servo, int32_t channel) { servoChannel[servo] = channel; }  // 0: none
  void AssignAux(int output, int32_t channel) { auxChannel[output] = channel; }    // 0: none
  void SetRobotName(std::string name);
  void SetServoConfig(int servo, const ServoConfig& sc);
  RobotTiming Timing() const { return {config.actionMs, config.stepMs, config.gripperAux}; }
  void SetTiming(const RobotTiming& t);
  // The configuration is saved: it is no longer modified.
  void MarkSaved() { configModified = false; }

  // The Ei.
  void SetEiEnabled(bool on);
  void SetEiMonitor(bool on) { eiMonitor = on ? 1 : 0; }
  void SetEiTimeout(int32_t ms) { eiTimeoutMs = ms; }
  void AddOutage(int64_t from, int64_t duration);

  bool EiUp(int64_t t) const;
  // False when the servo is not moving; else its move.
  bool MoveOf(int servo, ServoMove& out) const;
  int32_t ServoPosition(int servo) const;  // interpolated during a move
  // Whether the running statement's clock would move with time now.
  bool MotionFree() const;
  int32_t CurrentLine() const;
  Action CurrentAction() const;
  int32_t PlannedParts() const;
  void Fill(CellSnapshot& out) const;

 private:
  // Tests set what no call reaches: the kept values, counters near their end.
  friend struct WorldAccess;

  // Something that makes events (a statement, the macro, a hold, an
  // outage, a part, a pallet) may have changed: the next event is looked
  // for again. Every public operation that changes such things starts
  // here; the steps of AdvanceFurther run with it unknown already.
  void ForgetNextEvent() { nextEventAt_ = kUnknownEvent; }
  // A line of the event log at the present.
  LogLine Log(std::string_view event) { return LogLine(log_, event, now - start); }
  // The state and what was kept from it back to their start; the counters
  // stay.
  void Reset();

  int64_t NextEvent() const;
  void AdvanceFurther(int64_t t);
  void Scan(int64_t from, int64_t to);
  // The scans in (from, to]; keeps the count up to to for the next call.
  int64_t ScansIn(int64_t from, int64_t to);
  bool ConditionHolds(Condition c) const;
  void Arrive();
  void Replace(int pallet);
  void FinishStatement();
  void RunNext();
  void BeginStatement(const Stmt& s);
  void Fault(const Stmt& s, const std::string& what);
  void StopMacro(std::string_view how);
  void UpdateFrozen();
  const Macro& MacroOf(const Frame& f) const;
  int8_t NextKind();
  // The time from one part's pick (or the load) to the next part's arrival.
  int64_t ArrivalInterval();
  // Draws the next outage at the rate, the Ei staying up from `from` on
  // before it.
  void DrawRateOutage(int64_t from);
  // The length of a run of the macro ([timing]): its mean, or drawn.
  int64_t TimedLength(const MacroTiming& t);
  // A statement's own duration with the servos at positions.
  int64_t StatementMs(const Stmt& s, const int32_t* positions) const;
  // The sum of a macro's statements' own durations from the servos' present
  // positions, calls included, up to its end or the first statement that
  // stops it (a syntax error, calls nested too deep); 0 when it runs more
  // than a million statements.
  int64_t NaturalMacroMs(int macro) const;

  EventLog* log_;

  // Kept from one call to the next so that a call or a clock step between
  // events costs a compare; reset with the state.
  //
  // Set when something the switches are wired to may have changed; the
  // next scan then reads the conditions again instead of keeping the word.
  bool switchesStale_ = true;
  // The time of the next event as the last AdvanceTo found it, or
  // kUnknownEvent when it must be looked for again.
  int64_t nextEventAt_ = kUnknownEvent;
  // The number of scans up to time scanIndexAt_, so that the next step's
  // count needs no division.
  int64_t scanIndexAt_ = kUnknownEvent;
  int64_t scanIndex_ = 0;
};

}  // namespace cellsim
