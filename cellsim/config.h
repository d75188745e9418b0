// The cell configuration: what the configuration file declares, and its
// parser and writer. The format is described in docs/cell-configuration.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellsim/cellsim_api.h"

namespace cellsim {

// What a switch shows. Off: a switch wired to nothing, always 0.
enum class Condition : int8_t {
  Off,
  PartPallet1,
  PartPallet2,
  PartPallet3,
  BufferFull,
  Pallet1Full,
  Pallet2Full,
  Pallet3Full,
};

struct ServoConfig {
  std::string name;
  int32_t minimum = -90;
  int32_t maximum = 90;
  int32_t home = 0;
  int32_t speed = 90;  // units per second
  bool operator==(const ServoConfig&) const = default;
};

struct Outage {
  int64_t startMs = 0;  // from the configuration's load
  int64_t durationMs = 0;
  bool operator==(const Outage&) const = default;
};

// Ei outages at a rate: the time the Ei stays up before each outage and the
// outage's length are drawn exponentially with these means.
struct OutageRate {
  int32_t meanBetweenMs = 0;  // 0: no outages at a rate
  int32_t meanLengthMs = 0;
  bool operator==(const OutageRate&) const = default;
};

// A measured duration of a macro ([timing]): the motion of each run of the
// macro is stretched or shrunk to last meanMs, or, with sdMs > 0, a duration
// drawn from a normal distribution with that mean and deviation.
struct MacroTiming {
  std::string macro;
  int32_t meanMs = 0;
  int32_t sdMs = 0;
  int32_t line = 0;  // of the configuration, for the script's check; not a value
  bool operator==(const MacroTiming& o) const {
    return macro == o.macro && meanMs == o.meanMs && sdMs == o.sdMs;
  }
};

struct InjectConfig {
  bool set = false;
  std::string entry;  // klv name or "*"
  int32_t afterCalls = 0;
  bool persistent = false;
  bool operator==(const InjectConfig&) const = default;
};

// Bounds that keep every count inside the snapshot's arrays.
inline constexpr int kMaxPlaces = CELLSIM_MAX_PLACES;
inline constexpr int kMaxServos = CELLSIM_MAX_SERVOS;
inline constexpr int kMaxAux = CELLSIM_MAX_AUX;
inline constexpr int kMaxNameLength = 63;                   // robot name
inline constexpr int kMaxIdLength = CELLSIM_NAME_SIZE - 1;  // servo, aux and macro names
inline constexpr int kMaxLineLength = 1024;
inline constexpr size_t kMaxFileSize = 1 << 20;

struct Config {
  bool hasEi = false;
  int32_t lpt = 1;
  int32_t irq = 7;
  int32_t scanMs = 20;
  int32_t eiTimeoutMs = 1000;

  bool hasRobot = false;
  std::string robotName = "robot";
  std::vector<ServoConfig> servos;
  std::vector<std::string> auxNames;
  int32_t actionMs = 400;  // a pick or a place
  int32_t stepMs = 20;     // an aux output, a call, a move that goes nowhere
  int32_t gripperAux = 0;  // aux output (1-based) that a pick sets and a place clears; 0 none

  Condition wiring[CELLSIM_SWITCH_COUNT] = {
      Condition::PartPallet1, Condition::PartPallet2, Condition::PartPallet3, Condition::BufferFull,
      Condition::Pallet1Full, Condition::Pallet2Full, Condition::Pallet3Full,
  };

  int32_t bufferCapacity = 6;
  int32_t palletCapacity[3] = {8, 8, 8};
  int32_t arrivalMs = 2000;     // after the present part is picked (and after the load)
  int32_t arrivalJitterMs = 0;  // each interval uniform in arrivalMs -/+ this
  int32_t replaceMs = 15000;    // after a pallet became full
  std::vector<int8_t> parts;    // explicit sequence, kinds 1..3
  bool seeded = false;          // seed, count and mix instead of parts
  uint64_t seed = 1;
  int32_t count = 0;
  int32_t mix[3] = {1, 1, 1};

  double timeScale = 1.0;

  std::vector<MacroTiming> timings;

  std::vector<Outage> outages;
  OutageRate outageRate;
  InjectConfig inject;
  int32_t eiDropAfterCalls = -1;  // -1 none
  int32_t eiDropMs = 0;

  std::string eventLog;  // JSON Lines file; empty: no log
  bool viewPublish = false;
  std::string viewName = CELLSIM_VIEW_DEFAULT_NAME;

  bool operator==(const Config&) const = default;
};

// Whether two configurations hold the same values, field by field (what a
// save and a load must keep).
inline bool SameConfig(const Config& a, const Config& b) {
  return a == b;
}

struct ParseError {
  int32_t line = 0;  // 1-based; 0 when the problem is not on one line
  std::string message;
};

// Parses a whole file's text. On failure out is left untouched and err says
// where and what.
bool ParseConfig(std::string_view text, Config& out, ParseError& err);

// The configuration as a file that ParseConfig reads back to the same values
// (SameConfig): texts whole, whatever their length, and numbers in the
// shortest form that reads back equal.
std::string FormatConfig(const Config& config);

const char* ConditionName(Condition c);

// The measured duration of a macro, or null when [timing] names none.
const MacroTiming* TimingOf(const Config& config, std::string_view macro);

// Number of parts the configuration delivers.
int32_t PlannedParts(const Config& config);

}  // namespace cellsim
