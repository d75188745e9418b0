// The simulated cell: conveyor, buffer, pallets, robot, Ei, and the macro
// that runs. Time is advanced lazily: AdvanceTo jumps from one event to the
// next (a statement ends, a part arrives, a pallet is replaced, the Ei goes
// down or comes back) and counts the Ei's scans in between arithmetically,
// so its cost follows the number of events, never the time passed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cellsim/cellsim_api.h"
#include "cellsim/config.h"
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

struct World;

// One line of the event log, built in place in the world's log buffer:
// {"t":T,"event":"E" at construction, ,"key":value per field, and the
// closing } with its newline when it goes out of scope. Does nothing
// without a log.
class LogLine {
 public:
  LogLine(World& w, std::string_view event);
  LogLine(World& w, std::string_view event, int64_t t);  // t: ms since the load
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  LogLine& Int(std::string_view key, int64_t value);
  LogLine& Text(std::string_view key, std::string_view text);  // escaped as JSON
  LogLine& Word(std::string_view key, std::string_view word);  // a plain ASCII word, as is

 private:
  // Room for n more bytes at the end of the buffer; Put moves the end on.
  char* Room(size_t n);
  void Put(char* end);
  char* Key(std::string_view key, size_t valueBytes);
  World* world_;  // null: no log
};

struct World {
  // The loaded configuration and what the host has set on top of it.
  bool configured = false;
  Config config;
  std::string configName;  // as the host named the file
  bool configModified = false;
  int32_t eiTimeoutMs = 0;
  int32_t eiMonitor = 0;
  int32_t servoChannel[kMaxServos] = {};
  int32_t auxChannel[kMaxAux] = {};
  LoadCounters counters;

  int64_t start = 0;  // absolute simulated time of the load
  int64_t now = 0;    // absolute simulated time reached

  // Parts.
  uint64_t rng = 0;
  int32_t issued = 0;  // parts taken from the sequence
  int8_t conveyorPart = 0;
  int64_t nextArrival = kNever;
  int8_t gripper = 0;
  std::vector<int8_t> buffer;
  PalletState pallets[3];
  int32_t palletsReplaced = 0;

  // Ei.
  bool eiEnabled = true;
  std::vector<Outage> outages;  // absolute [startMs, startMs + durationMs)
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

  // JSON Lines event log, or null. Lines are built in logBuffer and
  // written in large blocks: when the buffer is full, at a macro's end once
  // a second of host time has passed since the last write, and whenever the
  // library flushes (clear, unload, reload, configuration save).
  FILE* log = nullptr;
  std::string logBuffer;  // a block; the lines not yet written are [0, logUsed)
  size_t logUsed = 0;
  int64_t logWrittenNs = 0;  // host time of the last write
  // Set when something the switches are wired to may have changed; the
  // next scan then reads the conditions again instead of keeping the word.
  bool switchesStale = true;
  // The time of the next event as the last AdvanceTo found it, kept while
  // nothing that makes events (a statement, the macro, a hold, an outage,
  // a part, a pallet) changes; kUnknownEvent when it must be looked for
  // again. With it a call or a clock step between events costs a compare.
  int64_t nextEventAt = kUnknownEvent;
  // The number of scans up to time scanIndexAt, so that the next step's
  // count needs no division.
  int64_t scanIndexAt = kUnknownEvent;
  int64_t scanIndex = 0;

  // Starts a fresh world for configuration c (loaded from the file the host
  // named name) at absolute time nowMs. Everything is reset but the event
  // log (the caller's) and the counters, which move on.
  void Load(const Config& c, const std::string& name, int64_t nowMs);
  void Load(const Config& c, int64_t nowMs) { Load(c, std::string(), nowMs); }
  // No configuration: everything reset but the counters, which move on.
  void Clear();
  void AdvanceTo(int64_t t) {
    // A call at the present before the next event: nothing to do. (An
    // unknown next event is the smallest time, so it never passes.)
    if (t == now && nextEventAt > t) return;
    AdvanceFurther(t);
  }

  void AssignScript(Script s);
  StartResult StartMacro(std::string_view name);
  StartResult StartLoose(Macro m);
  StartResult StartManualMove(int servo, int32_t target, int32_t speed);
  // Stops the macro at once; servos stay where they are.
  void Halt(std::string_view why);
  void SetPaused(bool on);
  void SetEiEnabled(bool on);
  void AddOutage(int64_t from, int64_t duration);
  // Halt, servos to home, aux outputs off, flags cleared; the parts stay.
  void Restart();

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

  // Writes out what the event log holds in memory.
  void FlushLog();

 private:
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
};

}  // namespace cellsim
