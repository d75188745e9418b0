// The robot script: named macros of statements, and its parser. The format
// is described in docs/cell-script.md.
//
// A statement that does not parse is kept in its macro as an Error statement
// with its row, column, token and problem: running the macro stops there and
// raises the syntax-error flag. Only faults in the file's structure (text
// outside a macro, a macro without end, a name given twice) fail the parse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellsim/config.h"

namespace cellsim {

enum class Op : uint8_t {
  Move,          // servos to positions
  Wait,          // arg ms
  Aux,           // output arg (0-based) to value
  PickConveyor,  // take the present part from the conveyor
  PickBuffer,    // take a part of kind arg from the buffer
  PlacePallet,   // put the held part on pallet arg
  PlaceBuffer,   // put the held part into the buffer
  Call,          // run macro arg of the script, then go on
  Error,         // did not parse
};

struct MoveTarget {
  int32_t servo;  // 0-based
  int32_t position;
};

struct Stmt {
  Op op = Op::Error;
  int32_t row = 0;    // line in the file (1-based)
  int32_t arg = 0;    // see Op
  int32_t value = 0;  // Aux: 0 or 1; Move: speed for all its servos, 0 = each servo's own
  int32_t targetCount = 0;
  MoveTarget targets[kMaxServos] = {};
  int32_t col = 0;      // Error: column of the token (1-based)
  std::string token;    // Error: the token at fault; Call: the callee's name
  std::string message;  // Error: what is wrong
};

struct Macro {
  std::string name;
  int32_t row = 0;  // line of its "macro" header
  std::vector<Stmt> body;
};

struct Script {
  std::string name;  // file name as assigned, or "(text)"
  std::string file;  // the file read, an absolute path; empty for a script given as text
  std::string text;
  std::vector<Macro> macros;

  // Index of the macro, or -1.
  int Find(std::string_view macroName) const;
};

inline constexpr int kMaxMacros = 1000;

// Parses a whole script against the robot the configuration declares (servo
// and aux names and ranges). On failure out is untouched.
bool ParseScript(std::string_view text, const Config& config, Script& out, ParseError& err);

// Parses loose statement lines (no macro headers) into one macro named name;
// calls resolve against context, which may be null. Errors stay in the body.
void ParseLines(std::string_view text, const Config& config, const Script* context,
                std::string_view name, Macro& out);

// The first Error statement of a macro, or null.
const Stmt* FirstError(const Macro& macro);

}  // namespace cellsim
