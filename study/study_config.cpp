#include "study/study_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "cellsim/config.h"
#include "cellsim/script.h"

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "[name]" -> name; empty when the line is not a section header.
std::string SectionOf(const std::string& bare) {
  if (bare.size() < 2 || bare.front() != '[' || bare.back() != ']') return std::string();
  return Trim(bare.substr(1, bare.size() - 2));
}

// The line without its comment and surrounding blanks.
std::string Bare(const std::string& line) {
  return Trim(line.substr(0, line.find('#')));
}

std::string KeyOf(const std::string& bare) {
  size_t eq = bare.find('=');
  return eq == std::string::npos ? std::string() : Trim(bare.substr(0, eq));
}

bool WholeNumber(const std::string& v, long long lo, long long hi, long long* out) {
  if (v.empty()) return false;
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (*end != '\0' || n < lo || n > hi) return false;
  if (out) *out = n;
  return true;
}

// The configuration keys and values a setting stands for.
std::vector<std::pair<std::string, std::string>> KeysOf(const Setting& s) {
  if (s.key == "buffer") return {{"buffer_capacity", s.value}};
  if (s.key == "pallet_capacity") {
    return {{"pallet1_capacity", s.value},
            {"pallet2_capacity", s.value},
            {"pallet3_capacity", s.value}};
  }
  if (s.key == "mix") {
    std::string v = s.value;
    for (char& c : v) {
      if (c == ':') c = ' ';
    }
    return {{"mix", v}};
  }
  return {{s.key, s.value}};  // the keys named as in the configuration
}

}  // namespace

const std::vector<VariableKey>& VariableKeys() {
  static const std::vector<VariableKey> keys = {
      {"buffer", "buffer_capacity: places in the buffer, 0..64"},
      {"pallet_capacity", "pallet1..3_capacity together: parts per pallet, 1..64"},
      {"pallet1_capacity", "parts on pallet 1, 1..64"},
      {"pallet2_capacity", "parts on pallet 2, 1..64"},
      {"pallet3_capacity", "parts on pallet 3, 1..64"},
      {"mix", "weights of the part kinds for pallets 1:2:3, e.g. 2:1:1"},
      {"arrival_ms", "ms from a pick to the next part's arrival, 1..3600000"},
      {"replace_ms", "ms from a pallet full to its replacement, 0..3600000"},
  };
  return keys;
}

std::string CheckSetting(const Setting& s) {
  bool known = false;
  for (const VariableKey& k : VariableKeys()) known = known || s.key == k.name;
  if (!known) return "unknown key '" + s.key + "'";
  const std::string& v = s.value;
  const std::string named = s.key + " '" + v + "'";
  // One value on the command line, never more lines or a comment for the
  // configuration it goes into.
  if (v.empty() || v.find_first_of("\n\r#= \t") != std::string::npos)
    return named + " is not one value";
  if (s.key == "mix" && (v.find_first_not_of("0123456789:") != std::string::npos ||
                         std::count(v.begin(), v.end(), ':') != 2)) {
    return named + " is not W1:W2:W3";
  }
  // The cell's own reader and ranges decide whether the configuration keys
  // take the value.
  std::string probe = "[cell]\n";
  for (const auto& [key, value] : KeysOf(s)) probe += key + " = " + value + "\n";
  cellsim::Config config;
  cellsim::ParseError error;
  if (!cellsim::ParseConfig(probe, config, error)) return named + ": " + error.message;
  // The study's own bounds, narrower than the cell's: the run plans its part
  // count from arrival_ms, which must not be 0; both times within the hour.
  if (s.key == "arrival_ms" && (config.arrivalMs < 1 || config.arrivalMs > 3600000)) {
    return named + " is not a whole number in 1..3600000";
  }
  if (s.key == "replace_ms" && config.replaceMs > 3600000) {
    return named + " is not a whole number in 0..3600000";
  }
  return std::string();
}

namespace {

// "WHAT error in NAME, line N: PROBLEM" (without the line when the problem
// has none), as the cell words it for its own files.
std::string FileError(const char* what, const std::string& name, const cellsim::ParseError& e) {
  std::string text = std::string(what) + " error in " + name;
  if (e.line > 0) text += ", line " + std::to_string(e.line);
  return text + ": " + e.message;
}

}  // namespace

std::string CheckStudyFiles(const std::string& configName, const std::string& configText,
                            const std::string& scriptName, const std::string& scriptText) {
  cellsim::Config config;
  cellsim::ParseError error;
  if (!cellsim::ParseConfig(configText, config, error))
    return FileError("configuration", configName, error);
  cellsim::Script script;
  if (!cellsim::ParseScript(scriptText, config, script, error))
    return FileError("script", scriptName, error);
  return std::string();
}

std::vector<std::string> CalibratedFrom(const std::string& configText) {
  std::vector<std::string> traces;
  std::stringstream in(configText);
  const std::string prefix = kCalibratedFromPrefix;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::stringstream paths(line.substr(prefix.size()));
    for (std::string path; std::getline(paths, path, ',');) {
      path = Trim(path);
      if (!path.empty()) traces.push_back(path);
    }
    break;
  }
  return traces;
}

bool SchedulesEiOutages(const std::string& configText) {
  cellsim::Config config;
  cellsim::ParseError error;
  if (!cellsim::ParseConfig(configText, config, error)) return false;
  return !config.outages.empty() || config.outageRate.meanBetweenMs > 0;
}

std::string ConfigValue(const std::string& text, const std::string& section,
                        const std::string& key) {
  std::stringstream in(text);
  std::string line, current, value;
  while (std::getline(in, line)) {
    std::string bare = Bare(line);
    std::string name = SectionOf(bare);
    if (!name.empty()) {
      current = name;
    } else if (current == section && KeyOf(bare) == key) {
      value = Trim(bare.substr(bare.find('=') + 1));
    }
  }
  return value;
}

std::string RunConfiguration(const std::string& base, const std::vector<Setting>& settings,
                             uint64_t seed, int64_t durationMs, std::string* why) {
  // section -> key -> value; every key is written once, in place of its
  // line in the base or at the end of its section.
  std::map<std::string, std::map<std::string, std::string>> put;
  for (const Setting& s : settings) {
    for (const auto& [key, value] : KeysOf(s)) put["cell"][key] = value;
  }
  long long arrival = 2000;
  std::string arrivalText = put["cell"].count("arrival_ms")
                                ? put["cell"]["arrival_ms"]
                                : ConfigValue(base, "cell", "arrival_ms");
  if (!arrivalText.empty() && !WholeNumber(arrivalText, 1, 3600000, &arrival)) {
    if (why) *why = "arrival_ms '" + arrivalText + "' of the configuration is not usable";
    return std::string();
  }
  // The next part arrives arrival_ms after the present one was picked (with
  // a jitter J, at the soonest arrival_ms - J after it), so no more than
  // durationMs / that + 1 can arrive: a few more are planned so that the
  // conveyor never runs dry inside the duration.
  long long jitter = 0;
  const std::string jitterText = ConfigValue(base, "cell", "arrival_jitter_ms");
  if (!jitterText.empty() && !WholeNumber(jitterText, 0, arrival, &jitter)) jitter = 0;
  const long long count = durationMs / std::max(1LL, arrival - jitter) + 8;
  if (count > 2147483647LL) {
    if (why) *why = "the duration needs more parts than the configuration can count";
    return std::string();
  }
  put["cell"]["seed"] = std::to_string(seed);
  put["cell"]["count"] = std::to_string(count);
  if (!put["cell"].count("mix")) {
    std::string mix = ConfigValue(base, "cell", "mix");
    put["cell"]["mix"] = mix.empty() ? "1 1 1" : mix;
  }
  put["log"]["events"] = kEventLogName;
  put["view"]["publish"] = "off";
  // The panel's sleeps are the cell's time: 5 ms of polling is 5 ms of cell.
  put["simulation"]["time_scale"] = "1.0";

  std::map<std::string, std::map<std::string, bool>> written;
  std::string out;
  std::string current;
  auto closeSection = [&]() {
    if (current.empty() || !put.count(current)) return;
    for (const auto& [key, value] : put[current]) {
      if (!written[current][key]) out += key + " = " + value + "\n";
      written[current][key] = true;
    }
  };
  std::stringstream in(base);
  std::string line;
  while (std::getline(in, line)) {
    std::string bare = Bare(line);
    std::string name = SectionOf(bare);
    if (!name.empty()) {
      closeSection();
      current = name;
      out += line + "\n";
      continue;
    }
    std::string key = KeyOf(bare);
    // An explicit part order gives way to the seeded sequence.
    if (current == "cell" && key == "parts") continue;
    if (put.count(current) && put[current].count(key)) {
      if (!written[current][key]) out += key + " = " + put[current][key] + "\n";
      written[current][key] = true;
      continue;
    }
    out += line + "\n";
  }
  closeSection();
  for (const auto& [section, keys] : put) {
    bool any = false;
    for (const auto& [key, value] : keys) any = any || !written[section][key];
    if (!any) continue;
    out += "\n[" + section + "]\n";
    for (const auto& [key, value] : keys) {
      if (!written[section][key]) out += key + " = " + value + "\n";
    }
  }
  return out;
}

bool ReadStudyFile(const std::string& path, std::string& text, std::string& why) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
  const bool failed = std::ferror(in) != 0;
  const int reason = errno;
  std::fclose(in);
  if (failed) why = "cannot read " + path + ": " + std::strerror(reason != 0 ? reason : EIO);
  return !failed;
}
