/*
 * Turns script text into macros whose bodies are lists of parsed statements, for the cell
 * simulator. ParseScript reads a whole file: each line is split into tokens, 'macro' and 'end'
 * lines open and close macros, and every other line goes through ParseStatement. Broken layout,
 * such as a nested macro, a missing 'end' or an over-long line, fails the whole parse with a
 * ParseError. A bad statement only becomes an Error statement inside its macro. Once every macro
 * is known, ResolveCalls swaps call names for macro indices. ParseLines does the same for loose
 * lines, and FirstError reports the first stored error.
 */
#include "cellsim/script.h"

#include "cellsim/text_util.h"

namespace cellsim {

namespace {

// Errors are stored as statements rather than returned separately, so one bad line does not stop
// the rest of the macro from parsing.
Stmt ErrorAt(int32_t row, int32_t col, std::string_view token, std::string message) {
  Stmt s;
  s.op = Op::Error;
  s.row = row;
  s.col = col;
  s.token = std::string(token);
  s.message = std::move(message);
  return s;
}

// The column just past the last token, for a missing argument.
int32_t EndColumn(const std::vector<Token>& t) {
  // Expects at least one token. For example, a last token "move" at column 3 gives column 7.
  const Token& last = t.back();
  return last.column + static_cast<int32_t>(last.text.size());
}

// A configured name wins over a number, so a servo named "2" is found by name. Otherwise a 1-based
// number is accepted: with three servos, "2" gives index 1 and "4" gives -1.
int ServoIndex(const Config& c, std::string_view name) {
  for (size_t i = 0; i < c.servos.size(); ++i) {
    if (c.servos[i].name == name) return static_cast<int>(i);
  }
  int64_t n = 0;
  if (ParseInt(name, 1, static_cast<int64_t>(c.servos.size()), n)) return static_cast<int>(n - 1);
  return -1;
}

// Same lookup as ServoIndex: a name match first, then a 1-based number up to the count of aux
// outputs.
int AuxIndex(const Config& c, std::string_view name) {
  for (size_t i = 0; i < c.auxNames.size(); ++i) {
    if (c.auxNames[i] == name) return static_cast<int>(i);
  }
  int64_t n = 0;
  if (ParseInt(name, 1, static_cast<int64_t>(c.auxNames.size()), n)) return static_cast<int>(n - 1);
  return -1;
}

// Keeps the pallet number 1-based (1 to 3), unlike servo and aux indices.
bool PalletNumber(std::string_view s, int32_t& out) {
  int64_t n = 0;
  if (!ParseInt(s, 1, 3, n)) return false;
  out = static_cast<int32_t>(n);
  return true;
}

// One statement line (already split, not empty, not a macro header or end).
Stmt ParseStatement(int32_t row, const std::vector<Token>& t, const Config& c) {
  std::string_view word = t[0].text;
  Stmt s;
  s.row = row;
  auto missing = [&](const char* what) {
    return ErrorAt(row, EndColumn(t), "", std::string("missing ") + what + " after " + Quote(word));
  };
  auto extra = [&](size_t i) {
    return ErrorAt(row, t[i].column, t[i].text, "unexpected " + Quote(t[i].text));
  };
  // Grammar is servo/position pairs with an optional trailing "speed V", which must come last. For
  // example, "move arm 50 grip 10 speed 200" gives two targets and value 200.
  if (word == "move") {
    s.op = Op::Move;
    size_t i = 1;
    if (t.size() == 1) return missing("a servo and a position");
    while (i < t.size()) {
      if (t[i].text == "speed") {
        if (i + 1 >= t.size()) return ErrorAt(row, EndColumn(t), "", "missing speed value");
        int64_t v = 0;
        if (!ParseInt(t[i + 1].text, 1, 100000, v)) {
          return ErrorAt(row, t[i + 1].column, t[i + 1].text,
                         "speed must be a whole number from 1 to 100000");
        }
        s.value = static_cast<int32_t>(v);
        if (i + 2 < t.size()) return extra(i + 2);
        break;
      }
      int servo = ServoIndex(c, t[i].text);
      if (servo < 0)
        return ErrorAt(row, t[i].column, t[i].text, "unknown servo " + Quote(t[i].text));
      // Rejects a servo named twice, also when one mention uses its name and the other its number,
      // since both map to the same index.
      for (int k = 0; k < s.targetCount; ++k) {
        if (s.targets[k].servo == servo) {
          return ErrorAt(row, t[i].column, t[i].text,
                         "servo " + Quote(t[i].text) + " moved twice in one move");
        }
      }
      if (i + 1 >= t.size())
        return ErrorAt(row, EndColumn(t), "", "missing position for servo " + Quote(t[i].text));
      const ServoConfig& sc = c.servos[servo];
      int64_t pos = 0;
      // Each servo is bounded by its own configured minimum and maximum, and the message quotes
      // its configured name.
      if (!ParseInt(t[i + 1].text, sc.minimum, sc.maximum, pos)) {
        return ErrorAt(row, t[i + 1].column, t[i + 1].text,
                       "position of " + Quote(sc.name) + " must be a whole number from " +
                           std::to_string(sc.minimum) + " to " + std::to_string(sc.maximum));
      }
      s.targets[s.targetCount++] = {servo, static_cast<int32_t>(pos)};
      i += 2;
    }
    // Reached by "move speed 10". t[1] exists here because a lone "move" was rejected above.
    if (s.targetCount == 0) return ErrorAt(row, t[1].column, t[1].text, "move names no servo");
    return s;
  }
  if (word == "wait") {
    if (t.size() < 2) return missing("a time in ms");
    int64_t ms = 0;
    if (!ParseInt(t[1].text, 0, 3600000, ms)) {
      return ErrorAt(row, t[1].column, t[1].text,
                     "wait time must be a whole number of ms from 0 to 3600000");
    }
    if (t.size() > 2) return extra(2);
    s.op = Op::Wait;
    s.arg = static_cast<int32_t>(ms);
    return s;
  }
  if (word == "aux") {
    if (t.size() < 2) return missing("an aux output");
    int aux = AuxIndex(c, t[1].text);
    if (aux < 0)
      return ErrorAt(row, t[1].column, t[1].text, "unknown aux output " + Quote(t[1].text));
    if (t.size() < 3) return missing("on or off");
    std::string_view v = t[2].text;
    // Both word and digit forms are accepted; "on" and "1" store 1, "off" and "0" store 0.
    if (v != "on" && v != "off" && v != "1" && v != "0") {
      return ErrorAt(row, t[2].column, v, "aux value must be on, off, 1 or 0");
    }
    if (t.size() > 3) return extra(3);
    s.op = Op::Aux;
    s.arg = aux;
    s.value = (v == "on" || v == "1") ? 1 : 0;
    return s;
  }
  if (word == "pick" || word == "place") {
    bool pick = word == "pick";
    if (t.size() < 2) return missing(pick ? "conveyor or buffer K" : "pallet K or buffer");
    std::string_view where = t[1].text;
    // Counts how many tokens the form consumed, so any token past them is reported as unexpected.
    size_t used = 2;
    if (pick && where == "conveyor") {
      s.op = Op::PickConveyor;
    } else if (!pick && where == "buffer") {
      s.op = Op::PlaceBuffer;
    } else if ((pick && where == "buffer") || (!pick && where == "pallet")) {
      if (t.size() < 3) return missing("a pallet number");
      if (!PalletNumber(t[2].text, s.arg))
        return ErrorAt(row, t[2].column, t[2].text, "pallet number must be 1, 2 or 3");
      s.op = pick ? Op::PickBuffer : Op::PlacePallet;
      used = 3;
    } else {
      return ErrorAt(
          row, t[1].column, where,
          pick ? "pick takes 'conveyor' or 'buffer K'" : "place takes 'pallet K' or 'buffer'");
    }
    if (t.size() > used) return extra(used);
    return s;
  }
  // Only the name's syntax is checked here. The target may be defined later in the file, so lookup
  // waits for ResolveCalls.
  if (word == "call") {
    if (t.size() < 2) return missing("a macro name");
    if (!IsIdentifier(t[1].text, kMaxIdLength)) {
      return ErrorAt(row, t[1].column, t[1].text, "invalid macro name " + Quote(t[1].text));
    }
    if (t.size() > 2) return extra(2);
    s.op = Op::Call;
    s.token = std::string(t[1].text);
    s.col = t[1].column;
    return s;
  }
  return ErrorAt(row, t[0].column, word, "unknown statement " + Quote(word));
}

// Turns calls into macro indices; a call of an undefined macro becomes an
// Error statement, found when the call is reached.
void ResolveCalls(Macro& m, const Script* context) {
  // With a null context, every call becomes an error.
  for (Stmt& s : m.body) {
    if (s.op != Op::Call) continue;
    int index = context ? context->Find(s.token) : -1;
    if (index < 0) {
      s = ErrorAt(s.row, s.col, s.token, "call of undefined macro " + Quote(s.token));
    } else {
      s.arg = index;
    }
  }
}

}  // namespace

int Script::Find(std::string_view macroName) const {
  for (size_t i = 0; i < macros.size(); ++i) {
    if (macros[i].name == macroName) return static_cast<int>(i);
  }
  return -1;
}

// The result is built in a local Script and moved into out only on success, so out is left
// unchanged whenever false is returned.
bool ParseScript(std::string_view text, const Config& config, Script& out, ParseError& err) {
  if (text.size() > kMaxFileSize) {
    err = {0, "file larger than 1 MiB"};
    return false;
  }
  Script script;
  std::vector<std::string_view> lines = SplitLines(text);
  Macro* open = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Rows are 1-based line numbers, used in both ParseError and statement positions.
    int32_t row = static_cast<int32_t>(i + 1);
    if (lines[i].size() > static_cast<size_t>(kMaxLineLength)) {
      err = {row, "line longer than 1024 characters"};
      return false;
    }
    if (lines[i].find('\0') != std::string_view::npos) {
      err = {row, "NUL byte in line"};
      return false;
    }
    std::vector<Token> t = SplitLine(lines[i]);
    if (t.empty()) continue;
    if (t[0].text == "macro") {
      if (open) {
        err = {row, "'macro' inside macro " + Quote(open->name) + " (missing 'end'?)"};
        return false;
      }
      if (t.size() != 2 || !IsIdentifier(t[1].text, kMaxIdLength)) {
        err = {row, "'macro' needs one name (letters, digits, '_', up to 31)"};
        return false;
      }
      if (script.Find(t[1].text) >= 0) {
        err = {row, "macro " + Quote(t[1].text) + " defined twice"};
        return false;
      }
      if (script.macros.size() >= static_cast<size_t>(kMaxMacros)) {
        err = {row, "more than 1000 macros"};
        return false;
      }
      // open points into script.macros. It stays valid because another push_back happens only
      // after 'end' has reset open to null.
      script.macros.push_back({std::string(t[1].text), row, {}});
      open = &script.macros.back();
      continue;
    }
    if (t[0].text == "end") {
      if (!open) {
        err = {row, "'end' without 'macro'"};
        return false;
      }
      if (t.size() != 1) {
        err = {row, "unexpected " + Quote(t[1].text) + " after 'end'"};
        return false;
      }
      open = nullptr;
      continue;
    }
    if (!open) {
      err = {row, "statement " + Quote(t[0].text) + " outside a macro"};
      return false;
    }
    open->body.push_back(ParseStatement(row, t, config));
  }
  if (open) {
    err = {open->row, "macro " + Quote(open->name) + " has no 'end'"};
    return false;
  }
  // Resolution runs after every macro is read, so calls to macros defined further down still
  // resolve.
  for (Macro& m : script.macros) ResolveCalls(m, &script);
  script.text = std::string(text);
  out = std::move(script);
  return true;
}

// Unlike ParseScript, over-long text and lines are cut to the limits rather than rejected. There
// is no NUL check, and every problem becomes an Error statement, so this never fails outright.
void ParseLines(std::string_view text, const Config& config, const Script* context,
                std::string_view name, Macro& out) {
  Macro m;
  m.name = std::string(name);
  m.row = 1;
  std::vector<std::string_view> lines = SplitLines(text.substr(0, kMaxFileSize));
  for (size_t i = 0; i < lines.size(); ++i) {
    int32_t row = static_cast<int32_t>(i + 1);
    std::string_view line = lines[i].substr(0, kMaxLineLength);
    std::vector<Token> t = SplitLine(line);
    if (t.empty()) continue;
    // Loose lines form one implicit macro, so headers inside them are recorded as errors instead
    // of opening or closing macros.
    if (t[0].text == "macro" || t[0].text == "end") {
      m.body.push_back(
          ErrorAt(row, t[0].column, t[0].text, Quote(t[0].text) + " not allowed in loose lines"));
      continue;
    }
    m.body.push_back(ParseStatement(row, t, config));
  }
  // Calls resolve only against context's macros, not against the loose lines themselves.
  ResolveCalls(m, context);
  out = std::move(m);
}

// The returned pointer points into macro.body and is only valid while that body is not modified.
const Stmt* FirstError(const Macro& macro) {
  for (const Stmt& s : macro.body) {
    if (s.op == Op::Error) return &s;
  }
  return nullptr;
}

}  // namespace cellsim
