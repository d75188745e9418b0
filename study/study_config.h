// The configuration of one study run: the base cell configuration with the
// varied keys replaced, a seeded part sequence long enough for the whole
// simulated duration, the event log on and the live view off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One key that a study can vary, as given to --vary.
struct VariableKey {
  const char* name;         // as on the command line
  const char* description;  // for --help and the docs
};

// Every key a study can vary (seed is the seed axis, not a combination key).
const std::vector<VariableKey>& VariableKeys();

// One setting of a varied key: name as on the command line, value as given.
struct Setting {
  std::string key;
  std::string value;
};

// Checks a value of a variable key; empty when good, else why not.
std::string CheckSetting(const Setting& setting);

// The name of the event log in the run's folder.
inline constexpr char kEventLogName[] = "study-events.jsonl";

// The run's configuration text: base with every setting applied, the part
// sequence seeded with seed and counted to last durationMs, [log] events
// and [view] publish replaced. Empty with why set when the base cannot be
// used (no [cell] section the settings could go into is never a reason: one
// is added).
std::string RunConfiguration(const std::string& base, const std::vector<Setting>& settings,
                             uint64_t seed, int64_t durationMs, std::string* why);

// Checks the base configuration and the script as the cell reads them,
// before any run copies them under the panel's fixed names: empty when both
// are good, else the first problem, naming the file as the user gave it
// ("configuration error in NAME, line N: PROBLEM").
std::string CheckStudyFiles(const std::string& configName, const std::string& configText,
                            const std::string& scriptName, const std::string& scriptText);

// A key's value in a section of a configuration text ("" when absent).
std::string ConfigValue(const std::string& text, const std::string& section,
                        const std::string& key);

// Whether a configuration text schedules Ei outages ([faults] ei_down or
// ei_down_rate): a run's outages are then part of the cell it studies, not
// faults. False for a text the cell's reader refuses.
bool SchedulesEiOutages(const std::string& configText);

// The comment line that marks a configuration calibrated from recorded
// traces: this, then the traces' paths separated by commas.
inline constexpr char kCalibratedFromPrefix[] = "# calibrated from: ";

// The traces a configuration text was calibrated from, in the order its
// first calibrated-from line gives them (blanks around each path removed,
// empty ones left out); none when it has no such line.
std::vector<std::string> CalibratedFrom(const std::string& configText);

// The whole file; false with why ("cannot open PATH: reason", "cannot read
// PATH: reason") when it cannot be read.
bool ReadStudyFile(const std::string& path, std::string& text, std::string& why);
