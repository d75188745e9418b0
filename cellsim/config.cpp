/*
 * Reads the simulated cell's line-based configuration text into a Config and writes a Config back
 * out as such text. A Parser fills a fresh Config line by line: section headers, then section.key
 * = value pairs, each checked for range and form as it is read. A final pass checks rules that
 * span several keys. Any failure stops parsing and reports one line number and message, and
 * ParseConfig hands over the Config only when every check passed. FormatConfig emits sections in a
 * fixed order using the key syntax the Parser accepts, so its output can be parsed again.
 */
#include "cellsim/config.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "cellsim/text_util.h"
#include "robotlib/klv_api.h"

namespace cellsim {

namespace {

struct ConditionNameEntry {
  Condition condition;
  const char* name;
};

// Serves both ways: the Parser looks up a switch's condition by its text, and ConditionName looks
// up the text of a condition.
constexpr ConditionNameEntry kConditionNames[] = {
    {Condition::Off, "off"},
    {Condition::PartPallet1, "part_pallet1"},
    {Condition::PartPallet2, "part_pallet2"},
    {Condition::PartPallet3, "part_pallet3"},
    {Condition::BufferFull, "buffer_full"},
    {Condition::Pallet1Full, "pallet1_full"},
    {Condition::Pallet2Full, "pallet2_full"},
    {Condition::Pallet3Full, "pallet3_full"},
};

// The only headers accepted, each at most once per file.
const char* const kSections[] = {"ei",         "robot",  "switches", "cell", "timing",
                                 "simulation", "faults", "log",      "view"};

// Keys that may be given more than once in their section.
bool IsRepeatable(const std::string& key) {
  // Compared on the full "section.key" name; any other key given a second time fails with the line
  // of its first use.
  return key == "robot.servo" || key == "robot.aux" || key == "cell.parts" ||
         key == "faults.ei_down";
}

// c_ is filled in place; err_ holds the failing line and message; line_ is the line being handled,
// and the *Line_ members remember where some keys were given so that Finish can point at them.
class Parser {
 public:
  explicit Parser(Config& c) : c_(c) {}

  // Returns false so that callers can end with return Fail(...); every caller returns at once, so
  // err_ holds the first failure.
  bool Fail(int32_t line, std::string message) {
    err_.line = line;
    err_.message = std::move(message);
    return false;
  }

  bool Run(std::string_view text, ParseError& err) {
    if (text.size() > kMaxFileSize) {
      err = {0, "file larger than 1 MiB"};
      return false;
    }
    std::vector<std::string_view> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Lines are numbered from 1, which lets 0 mean "not given" in the *Line_ members.
      if (!Line(static_cast<int32_t>(i + 1), lines[i])) {
        err = err_;
        return false;
      }
    }
    // Runs only after every line passed, since its checks need keys that may come later in the
    // file.
    if (!Finish(static_cast<int32_t>(lines.size()))) {
      err = err_;
      return false;
    }
    return true;
  }

 private:
  bool Line(int32_t n, std::string_view raw) {
    // The length limit applies to the raw line, comment included.
    if (raw.size() > static_cast<size_t>(kMaxLineLength))
      return Fail(n, "line longer than 1024 characters");
    if (raw.find('\0') != std::string_view::npos) return Fail(n, "NUL byte in line");
    // '#' starts a comment anywhere, so no value, not even a name or a path, can contain '#';
    // without one, substr keeps the whole line.
    std::string_view line = raw.substr(0, raw.find('#'));
    line = Trim(line);
    if (line.empty()) return true;
    if (line.front() == '[') {
      // "[" alone fails here, before the substr that would need two characters; "[]" yields an
      // empty name and fails as unknown.
      if (line.back() != ']') return Fail(n, "section header without closing ']'");
      std::string name(Trim(line.substr(1, line.size() - 2)));
      bool known = false;
      for (const char* s : kSections) known = known || name == s;
      if (!known) return Fail(n, "unknown section " + Quote(name));
      if (seenSections_.count(name)) return Fail(n, "section [" + name + "] given twice");
      seenSections_[name] = n;
      section_ = name;
      // The header alone sets these, even with no keys under it; FormatConfig writes these two
      // sections only when they are set.
      if (name == "ei") c_.hasEi = true;
      if (name == "robot") c_.hasRobot = true;
      return true;
    }
    // Splits at the first '=', so a value may itself contain '='.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Fail(n, "expected 'key = value'");
    std::string key(Trim(line.substr(0, eq)));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty()) return Fail(n, "missing key before '='");
    if (section_.empty()) return Fail(n, "key " + Quote(key) + " outside a section");
    std::string full = section_ + "." + key;
    auto seen = seenKeys_.find(full);
    if (seen != seenKeys_.end() && !IsRepeatable(full)) {
      return Fail(n, "key " + Quote(key) + " given twice (first on line " +
                         std::to_string(seen->second) + ")");
    }
    // emplace keeps an existing entry, so a repeated key keeps the line of its first use.
    seenKeys_.emplace(full, n);
    if (value.empty()) return Fail(n, "missing value for " + Quote(key));
    // Key and its helpers report errors against this line.
    line_ = n;
    return Key(full, key, value);
  }

  // Bounds are inclusive; out is written only when the value parses and fits.
  bool Int(std::string_view v, int64_t lo, int64_t hi, int32_t& out, const std::string& key) {
    int64_t x = 0;
    if (!ParseInt(v, lo, hi, x)) {
      return Fail(line_, "value of " + Quote(key) + " must be a whole number from " +
                             std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                             Quote(v));
    }
    out = static_cast<int32_t>(x);
    return true;
  }

  // Rejects extra tokens, e.g. "lpt = 1 2".
  bool OneInt(std::string_view v, int64_t lo, int64_t hi, int32_t& out, const std::string& key) {
    std::vector<Token> t = SplitLine(v);
    if (t.size() != 1) return Fail(line_, Quote(key) + " takes one value");
    return Int(t[0].text, lo, hi, out, key);
  }

  bool Key(const std::string& full, const std::string& key, std::string_view value) {
    // Tokenized once for the keys that take several values; robot.name and log.events use the
    // whole trimmed value instead, spaces included.
    std::vector<Token> t = SplitLine(value);
    if (full == "ei.lpt") return OneInt(value, 1, 3, c_.lpt, key);
    if (full == "ei.irq") return OneInt(value, 0, 15, c_.irq, key);
    if (full == "ei.scan_ms") return OneInt(value, 1, 60000, c_.scanMs, key);
    if (full == "ei.timeout_ms") return OneInt(value, 0, 600000, c_.eiTimeoutMs, key);
    if (full == "robot.name") {
      if (value.size() > static_cast<size_t>(kMaxNameLength))
        return Fail(line_, "robot name longer than 63 characters");
      c_.robotName = std::string(value);
      return true;
    }
    if (full == "robot.action_ms") return OneInt(value, 1, 600000, c_.actionMs, key);
    if (full == "robot.step_ms") return OneInt(value, 1, 600000, c_.stepMs, key);
    if (full == "robot.gripper_aux") {
      // Recorded before the range check; Finish compares the value against the aux outputs
      // declared, which may come later.
      gripperLine_ = line_;
      return OneInt(value, 0, kMaxAux, c_.gripperAux, key);
    }
    if (full == "robot.servo") return Servo(t);
    // Declaration order is kept, and a name may be declared only once.
    if (full == "robot.aux") {
      if (t.size() != 1 || !IsIdentifier(t[0].text, kMaxIdLength)) {
        return Fail(line_, "aux takes one name (letters, digits, '_', up to 31)");
      }
      if (c_.auxNames.size() >= static_cast<size_t>(kMaxAux))
        return Fail(line_, "more than 8 aux outputs");
      for (const std::string& a : c_.auxNames) {
        if (a == t[0].text) return Fail(line_, "aux output " + Quote(a) + " declared twice");
      }
      c_.auxNames.emplace_back(t[0].text);
      return true;
    }
    // Every key in [switches] lands here: "switch3" gives n = 3 and sets wiring[2]; "switch0",
    // "switch8" or "switch10" fail the length or range test.
    if (section_ == "switches") {
      int64_t n = 0;
      if (key.size() != 7 || key.compare(0, 6, "switch") != 0 ||
          !ParseInt(std::string_view(key).substr(6), 1, 7, n)) {
        return Fail(line_, "unknown key " + Quote(key) + " in [switches] (switch1 .. switch7)");
      }
      if (t.size() != 1) return Fail(line_, Quote(key) + " takes one condition");
      for (const ConditionNameEntry& e : kConditionNames) {
        if (t[0].text == e.name) {
          c_.wiring[n - 1] = e.condition;
          return true;
        }
      }
      return Fail(line_, "unknown condition " + Quote(t[0].text) +
                             " (part_pallet1..3, buffer_full, pallet1_full..3, off)");
    }
    // A buffer capacity of 0 is allowed; each pallet needs at least one place.
    if (full == "cell.buffer_capacity") return OneInt(value, 0, kMaxPlaces, c_.bufferCapacity, key);
    if (full == "cell.pallet1_capacity")
      return OneInt(value, 1, kMaxPlaces, c_.palletCapacity[0], key);
    if (full == "cell.pallet2_capacity")
      return OneInt(value, 1, kMaxPlaces, c_.palletCapacity[1], key);
    if (full == "cell.pallet3_capacity")
      return OneInt(value, 1, kMaxPlaces, c_.palletCapacity[2], key);
    if (full == "cell.arrival_ms") return OneInt(value, 0, 86400000, c_.arrivalMs, key);
    if (full == "cell.arrival_jitter_ms") {
      jitterLine_ = line_;
      return OneInt(value, 0, 86400000, c_.arrivalJitterMs, key);
    }
    if (full == "cell.replace_ms") return OneInt(value, 0, 86400000, c_.replaceMs, key);
    // Repeatable: each parts line appends to the list, so one sequence can span many lines.
    if (full == "cell.parts") {
      partsLine_ = line_;
      for (const Token& k : t) {
        int32_t kind = 0;
        if (!Int(k.text, 1, 3, kind, "parts")) return false;
        if (c_.parts.size() >= 10000000) return Fail(line_, "more than 10000000 parts listed");
        c_.parts.push_back(static_cast<int8_t>(kind));
      }
      return true;
    }
    if (full == "cell.seed") {
      if (t.size() != 1) return Fail(line_, "'seed' takes one value");
      int64_t s = 0;
      // Read as a signed 64-bit value and stored unsigned; seeded tells a seed of 0 apart from no
      // seed.
      if (!ParseInt(t[0].text, 0, INT64_MAX, s))
        return Fail(line_, "seed must be a whole number of 0 or more");
      c_.seed = static_cast<uint64_t>(s);
      c_.seeded = true;
      seedLine_ = line_;
      return true;
    }
    if (full == "cell.count") {
      // A nonzero countLine_ is how Finish knows count was given.
      countLine_ = line_;
      return OneInt(value, 0, INT32_MAX, c_.count, key);
    }
    if (full == "cell.mix") {
      if (t.size() != 3) return Fail(line_, "'mix' takes three weights, for pallets 1, 2 and 3");
      for (int i = 0; i < 3; ++i) {
        if (!Int(t[i].text, 0, 1000000, c_.mix[i], "mix")) return false;
      }
      // Each weight is at most 1000000, so this sum cannot overflow.
      if (c_.mix[0] + c_.mix[1] + c_.mix[2] == 0) return Fail(line_, "'mix' weights are all 0");
      return true;
    }
    if (full == "simulation.time_scale") {
      if (t.size() != 1 || !ParseDecimal(t[0].text, 0.001, 100000.0, c_.timeScale)) {
        return Fail(line_, "time_scale must be a number from 0.001 to 100000");
      }
      return true;
    }
    // Repeatable, up to 1000 outages; a start of 0 is allowed, a duration must be at least 1.
    if (full == "faults.ei_down") {
      int32_t start = 0, duration = 0;
      if (t.size() != 2) return Fail(line_, "'ei_down' takes a start and a duration in ms");
      if (!Int(t[0].text, 0, INT32_MAX, start, "ei_down start")) return false;
      if (!Int(t[1].text, 1, INT32_MAX, duration, "ei_down duration")) return false;
      if (c_.outages.size() >= 1000) return Fail(line_, "more than 1000 outages");
      c_.outages.push_back({start, duration});
      return true;
    }
    if (full == "faults.ei_down_rate") {
      if (t.size() != 2) {
        return Fail(line_,
                    "'ei_down_rate' takes a mean time between outages and a mean length in ms");
      }
      if (!Int(t[0].text, 1, INT32_MAX, c_.outageRate.meanBetweenMs, "ei_down_rate mean between"))
        return false;
      return Int(t[1].text, 1, INT32_MAX, c_.outageRate.meanLengthMs, "ei_down_rate mean length");
    }
    // Reached only for [timing] keys, since every earlier full name belongs to another section; a
    // macro timed twice fails as a repeated key.
    if (section_ == "timing") return Timing(key, value);
    if (full == "faults.inject") {
      if (t.size() != 3)
        return Fail(line_, "'inject' takes an entry point (or *), a call count and once|always");
      std::string name(t[0].text);
      // "*" or the name of a klv entry point; the key is not repeatable, so one injection per
      // file.
      if (name != "*" && KlvEntryPointIndex(name.c_str()) < 0) {
        return Fail(line_, "unknown entry point " + Quote(name));
      }
      int32_t after = 0;
      if (!Int(t[1].text, 0, INT32_MAX, after, "inject call count")) return false;
      if (t[2].text != "once" && t[2].text != "always")
        return Fail(line_, "'inject' mode must be once or always");
      c_.inject = {true, name, after, t[2].text == "always"};
      return true;
    }
    if (full == "faults.ei_drop_after") {
      if (t.size() != 2)
        return Fail(line_, "'ei_drop_after' takes a call count and a duration in ms");
      // A call count of 0 is valid; FormatConfig writes the key back whenever the count is 0 or
      // more.
      if (!Int(t[0].text, 0, INT32_MAX, c_.eiDropAfterCalls, "ei_drop_after calls")) return false;
      return Int(t[1].text, 1, INT32_MAX, c_.eiDropMs, "ei_drop_after duration");
    }
    if (full == "log.events") {
      if (value.size() > 1000) return Fail(line_, "event log path longer than 1000 characters");
      // The whole trimmed value, so a path with spaces is kept.
      c_.eventLog = std::string(value);
      return true;
    }
    if (full == "view.publish") {
      if (t.size() != 1 || (t[0].text != "on" && t[0].text != "off"))
        return Fail(line_, "'publish' must be on or off");
      c_.viewPublish = t[0].text == "on";
      return true;
    }
    if (full == "view.name") {
      // Follows the POSIX shared-memory name form: "/trovik-cellsim" passes, while "/a/b" or "/"
      // alone fail.
      if (t.size() != 1 || t[0].text.size() < 2 || t[0].text.size() > 200 || t[0].text[0] != '/' ||
          t[0].text.find('/', 1) != std::string_view::npos) {
        return Fail(line_, "view name must be '/' and a name without further '/'");
      }
      c_.viewName = std::string(t[0].text);
      return true;
    }
    return Fail(line_, "unknown key " + Quote(key) + " in section [" + section_ + "]");
  }

  // NAME = MEAN or MEAN +- SD (also MEAN \xB1 SD, the plus-minus sign of
  // Windows-1252), whole milliseconds.
  bool Timing(const std::string& key, std::string_view value) {
    // E.g. "pega_esteira = 1200 +- 150" gives mean 1200 and deviation 150; the two-byte "+-" is
    // looked for before the one-byte sign.
    if (!IsIdentifier(key, kMaxIdLength)) {
      return Fail(line_, "[timing] key " + Quote(key) + " is not a macro name");
    }
    std::string_view mean = value, sd;
    size_t sign = value.find("+-");
    size_t width = 2;
    if (sign == std::string_view::npos) {
      sign = value.find('\xB1');
      width = 1;
    }
    if (sign != std::string_view::npos) {
      mean = Trim(value.substr(0, sign));
      sd = Trim(value.substr(sign + width));
    }
    MacroTiming m;
    m.macro = key;
    m.line = line_;
    if (!Int(mean, 1, 86400000, m.meanMs, key)) return false;
    // Without a sign, sdMs keeps MacroTiming's default.
    if (sign != std::string_view::npos && !Int(sd, 0, 86400000, m.sdMs, key + " deviation")) {
      return false;
    }
    c_.timings.push_back(m);
    return true;
  }

  // E.g. "servo = arm min -900 max 900 home 0 speed 50" gives nine tokens, the name plus four
  // pairs; an even token count means a value is missing.
  bool Servo(const std::vector<Token>& t) {
    // servo = NAME min A max B home C speed D
    if (t.empty() || !IsIdentifier(t[0].text, kMaxIdLength)) {
      return Fail(line_, "servo needs a name first (letters, digits, '_', up to 31)");
    }
    if (c_.servos.size() >= static_cast<size_t>(kMaxServos))
      return Fail(line_, "more than 8 servos");
    ServoConfig s;
    s.name = std::string(t[0].text);
    for (const ServoConfig& other : c_.servos) {
      if (other.name == s.name) return Fail(line_, "servo " + Quote(s.name) + " declared twice");
    }
    if (t.size() % 2 != 1)
      return Fail(line_, "servo attributes come in pairs: min A max B home C speed D");
    bool haveMin = false, haveMax = false, haveHome = false, haveSpeed = false;
    // i + 1 < size guarantees each attribute has its value.
    for (size_t i = 1; i + 1 < t.size(); i += 2) {
      std::string_view a = t[i].text;
      int32_t* dst = nullptr;
      int64_t lo = -100000, hi = 100000;
      bool* have = nullptr;
      // Attributes may come in any order; the comma expressions set both the destination and its
      // seen flag.
      if (a == "min")
        dst = &s.minimum, have = &haveMin;
      else if (a == "max")
        dst = &s.maximum, have = &haveMax;
      else if (a == "home")
        dst = &s.home, have = &haveHome;
      else if (a == "speed")
        dst = &s.speed, have = &haveSpeed, lo = 1;
      else
        return Fail(line_, "unknown servo attribute " + Quote(a) + " (min, max, home, speed)");
      if (*have) return Fail(line_, "servo attribute " + Quote(a) + " given twice");
      *have = true;
      if (!Int(t[i + 1].text, lo, hi, *dst, std::string(a))) return false;
    }
    if (!haveMin || !haveMax || !haveHome || !haveSpeed) {
      return Fail(line_, "servo " + Quote(s.name) + " needs min, max, home and speed");
    }
    // min equal to max is allowed; home must lie within the range, ends included.
    if (s.minimum > s.maximum) return Fail(line_, "servo " + Quote(s.name) + ": min is above max");
    if (s.home < s.minimum || s.home > s.maximum) {
      return Fail(line_, "servo " + Quote(s.name) + ": home outside min..max");
    }
    c_.servos.push_back(s);
    return true;
  }

  bool Finish(int32_t lastLine) {
    // E.g. with two aux outputs declared, gripper_aux 2 passes and gripper_aux 3 fails.
    if (c_.gripperAux > static_cast<int32_t>(c_.auxNames.size())) {
      return Fail(gripperLine_, "gripper_aux names aux output " + std::to_string(c_.gripperAux) +
                                    " but only " + std::to_string(c_.auxNames.size()) +
                                    " are declared");
    }
    // Parts come either from an explicit list or from seed with count, never both.
    if (c_.seeded && !c_.parts.empty()) {
      return Fail(seedLine_, "give either 'parts' or 'seed' with 'count', not both");
    }
    if (c_.seeded && countLine_ == 0) return Fail(seedLine_, "'seed' needs 'count'");
    if (!c_.seeded && countLine_ != 0) return Fail(countLine_, "'count' needs 'seed'");
    // E.g. arrival_ms 1000 with arrival_jitter_ms 1500 fails; equal values pass.
    if (c_.arrivalJitterMs > c_.arrivalMs) {
      return Fail(jitterLine_, "arrival_jitter_ms (" + std::to_string(c_.arrivalJitterMs) +
                                   ") is more than arrival_ms (" + std::to_string(c_.arrivalMs) +
                                   ")");
    }
    (void)lastLine;
    (void)partsLine_;
    return true;
  }

  Config& c_;
  ParseError err_;
  std::string section_;
  std::map<std::string, int32_t> seenSections_;
  std::map<std::string, int32_t> seenKeys_;
  int32_t line_ = 0;
  int32_t gripperLine_ = 0, partsLine_ = 0, seedLine_ = 0, countLine_ = 0, jitterLine_ = 0;
};

}  // namespace

bool ParseConfig(std::string_view text, Config& out, ParseError& err) {
  Config c;
  Parser p(c);
  // On failure out is left as it was and err holds the reason.
  if (!p.Run(text, err)) return false;
  out = std::move(c);
  return true;
}

const char* ConditionName(Condition c) {
  for (const ConditionNameEntry& e : kConditionNames) {
    if (e.condition == c) return e.name;
  }
  // A condition missing from the table is written as "off".
  return "off";
}

// Returns the first timing with that name; the pointer stays valid only while config.timings is
// not changed.
const MacroTiming* TimingOf(const Config& config, std::string_view macro) {
  for (const MacroTiming& m : config.timings) {
    if (m.macro == macro) return &m;
  }
  return nullptr;
}

// With a seed the count is the plan; otherwise the length of the explicit list is.
int32_t PlannedParts(const Config& config) {
  return config.seeded ? config.count : static_cast<int32_t>(config.parts.size());
}

std::string FormatConfig(const Config& c) {
  std::string s = "# Cell configuration, written by the simulated cell.\n";
  // Numbers and short fixed texts go through a bounded buffer; names and
  // paths are appended whole.
  auto add = [&](const char* fmt, auto... args) {
    char line[256];
    // A first try into the stack buffer; n is the full length the text needs.
    int n = std::snprintf(line, sizeof line, fmt, args...);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof line) {
      s.append(line, static_cast<size_t>(n));
      return;
    }
    // Sized n + 1 to leave room for snprintf's terminator, which is not appended.
    std::string longer(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(longer.data(), longer.size(), fmt, args...);
    s.append(longer.data(), static_cast<size_t>(n));
  };
  // Written only when the header was in the source, matching hasEi and hasRobot.
  if (c.hasEi) {
    add("\n[ei]\nlpt = %d\nirq = %d\nscan_ms = %d\ntimeout_ms = %d\n", c.lpt, c.irq, c.scanMs,
        c.eiTimeoutMs);
  }
  if (c.hasRobot) {
    add("\n[robot]\nname = %s\naction_ms = %d\nstep_ms = %d\n", c.robotName.c_str(), c.actionMs,
        c.stepMs);
    for (const ServoConfig& v : c.servos) {
      add("servo = %s min %d max %d home %d speed %d\n", v.name.c_str(), v.minimum, v.maximum,
          v.home, v.speed);
    }
    for (const std::string& a : c.auxNames) add("aux = %s\n", a.c_str());
    add("gripper_aux = %d\n", c.gripperAux);
  }
  // Always written, all seven switches, "off" included.
  s += "\n[switches]\n";
  for (int i = 0; i < CELLSIM_SWITCH_COUNT; ++i)
    add("switch%d = %s\n", i + 1, ConditionName(c.wiring[i]));
  add("\n[cell]\nbuffer_capacity = %d\npallet1_capacity = %d\npallet2_capacity = %d\n"
      "pallet3_capacity = %d\narrival_ms = %d\nreplace_ms = %d\n",
      c.bufferCapacity, c.palletCapacity[0], c.palletCapacity[1], c.palletCapacity[2], c.arrivalMs,
      c.replaceMs);
  if (c.arrivalJitterMs != 0) add("arrival_jitter_ms = %d\n", c.arrivalJitterMs);
  if (c.seeded) {
    add("seed = %llu\ncount = %d\nmix = %d %d %d\n", static_cast<unsigned long long>(c.seed),
        c.count, c.mix[0], c.mix[1], c.mix[2]);
  } else {
    // A mix given without a seed is kept too, so that the saved file reads
    // back the same configuration.
    if (c.mix[0] != 1 || c.mix[1] != 1 || c.mix[2] != 1)
      add("mix = %d %d %d\n", c.mix[0], c.mix[1], c.mix[2]);
    // Thirty-two kinds per line: 70 parts give lines of 32, 32 and 6, which the repeatable parts
    // key joins again; an empty list writes no line.
    for (size_t i = 0; i < c.parts.size(); i += 32) {
      s += "parts =";
      for (size_t j = i; j < c.parts.size() && j < i + 32; ++j) add(" %d", c.parts[j]);
      s += "\n";
    }
  }
  if (!c.timings.empty()) {
    s += "\n[timing]\n";
    for (const MacroTiming& m : c.timings) {
      s += m.macro;
      // A deviation of 0 is left out, so "1200 +- 0" reads back as "1200".
      if (m.sdMs > 0) {
        add(" = %d +- %d\n", m.meanMs, m.sdMs);
      } else {
        add(" = %d\n", m.meanMs);
      }
    }
  }
  // Fixed notation (the parser takes no exponent), shortest digits that read
  // back to the same double.
  char scale[64];
  auto [end, ec] =
      std::to_chars(scale, scale + sizeof scale, c.timeScale, std::chars_format::fixed);
  s += "\n[simulation]\ntime_scale = ";
  // Only the characters to_chars wrote are appended; the buffer holds no terminator.
  s.append(scale, ec == std::errc() ? static_cast<size_t>(end - scale) : 0);
  s += "\n";
  // The section is written only when at least one of its settings is set.
  if (!c.outages.empty() || c.outageRate.meanBetweenMs > 0 || c.inject.set ||
      c.eiDropAfterCalls >= 0) {
    s += "\n[faults]\n";
    for (const Outage& o : c.outages) {
      add("ei_down = %lld %lld\n", static_cast<long long>(o.startMs),
          static_cast<long long>(o.durationMs));
    }
    if (c.outageRate.meanBetweenMs > 0) {
      add("ei_down_rate = %d %d\n", c.outageRate.meanBetweenMs, c.outageRate.meanLengthMs);
    }
    if (c.inject.set) {
      add("inject = %s %d %s\n", c.inject.entry.c_str(), c.inject.afterCalls,
          c.inject.persistent ? "always" : "once");
    }
    if (c.eiDropAfterCalls >= 0) add("ei_drop_after = %d %d\n", c.eiDropAfterCalls, c.eiDropMs);
  }
  if (!c.eventLog.empty()) add("\n[log]\nevents = %s\n", c.eventLog.c_str());
  // Always written, so the saved file states publish and name explicitly.
  add("\n[view]\npublish = %s\nname = %s\n", c.viewPublish ? "on" : "off", c.viewName.c_str());
  return s;
}

}  // namespace cellsim
