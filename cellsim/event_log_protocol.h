// The simulated cell's event log: the names of its events, their keys and
// the words some keys take. The cell writes its log with these names and a
// reader looks for them here, so that a name is spelled in one place.
//
// One JSON object per line, its keys in this order:
//
//   {"t":T,"event":"E"[,"key":value]...}\n
//
// T is the simulated time in whole milliseconds since the load, E one of the
// events below; the keys that follow are the event's, in the order listed
// with it. A value is an integer, a text (escaped as JSON, bytes from 0x7F up
// as \uXXXX of the Windows-1252 character) or a word (a plain ASCII word, as
// is, in quotes). The first line of every log is the load event.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace cellsim::event_log {

// The keys every line begins with.
inline constexpr std::string_view kTime = "t";
inline constexpr std::string_view kEvent = "event";

// Events, and the keys each carries in this order.
inline constexpr std::string_view kLoad = "load";          // parts, file
inline constexpr std::string_view kArrive = "arrive";      // kind, part
inline constexpr std::string_view kSwitches = "switches";  // word
// A script was assigned; file only for a script read from a file.
inline constexpr std::string_view kScript = "script";           // [file]
inline constexpr std::string_view kMacroStart = "macro_start";  // macro
inline constexpr std::string_view kMacroEnd = "macro_end";      // macro, how
inline constexpr std::string_view kPick = "pick";               // from, kind
inline constexpr std::string_view kPlace = "place";             // to, [pallet,] kind
inline constexpr std::string_view kPalletFull = "pallet_full";  // pallet
inline constexpr std::string_view kPalletReplaced =
    "pallet_replaced";                                            // pallet, correct, misplaced
inline constexpr std::string_view kEiLost = "ei_lost";            // (none)
inline constexpr std::string_view kEiBack = "ei_back";            // (none)
inline constexpr std::string_view kFault = "fault";               // macro, row, text
inline constexpr std::string_view kSyntaxError = "syntax_error";  // macro, row, col, token
// The library lets go of the log (unloaded, cleared, another configuration
// loaded): the last line, at the cell's time then, so that a reader knows
// how long what was still open (a macro, an Ei outage) lasted.
inline constexpr std::string_view kEnd = "end";  // (none)

// Keys.
inline constexpr std::string_view kParts = "parts";  // load: the parts planned (integer)
// load, script: the file the library read, as an absolute path (text):
// where the name the host passed was found (the current directory, the
// library's data folder), so that a reader knows which file ran.
inline constexpr std::string_view kFile = "file";
inline constexpr std::string_view kKind = "kind";            // the part's kind, 1..3 (integer)
inline constexpr std::string_view kPart = "part";            // arrive: the part's number (integer)
inline constexpr std::string_view kWord = "word";            // switches: bit n-1 = switch n
inline constexpr std::string_view kMacro = "macro";          // the macro's name (text)
inline constexpr std::string_view kHow = "how";              // macro_end: how it ended (word)
inline constexpr std::string_view kFrom = "from";            // pick: where from (word)
inline constexpr std::string_view kTo = "to";                // place: where to (word)
inline constexpr std::string_view kPallet = "pallet";        // the pallet, 1..3 (integer)
inline constexpr std::string_view kCorrect = "correct";      // pallet_replaced: parts shipped right
inline constexpr std::string_view kMisplaced = "misplaced";  // pallet_replaced: parts shipped wrong
inline constexpr std::string_view kRow = "row";              // the script's line (integer)
inline constexpr std::string_view kCol = "col";              // syntax_error: the column (integer)
inline constexpr std::string_view kText = "text";    // fault: the fault's description (text)
inline constexpr std::string_view kToken = "token";  // syntax_error: the token (text)

// Words of how: how a macro ended.
inline constexpr std::string_view kHowDone = "done";                 // it ran to its end
inline constexpr std::string_view kHowHalt = "halt";                 // the host halted the robot
inline constexpr std::string_view kHowRestart = "restart";           // the host restarted the robot
inline constexpr std::string_view kHowFault = "fault";               // a cell fault stopped it
inline constexpr std::string_view kHowSyntaxError = "syntax_error";  // it reached a syntax error
inline constexpr std::string_view kHowScriptAssigned = "script assigned";  // a script replaced it
inline constexpr std::string_view kHowServoStopped = "servo stopped";  // the host stopped its servo

// Words of from and to: the places a part is picked from or placed on.
inline constexpr std::string_view kPlaceConveyor = "conveyor";
inline constexpr std::string_view kPlaceBuffer = "buffer";
inline constexpr std::string_view kPlacePallet = "pallet";

// The first bytes of every log, the start of its load line:
// {"t":0,"event":"load"
struct LogHead {
  char text[64] = {};
  size_t size = 0;
  constexpr std::string_view View() const { return {text, size}; }
};
constexpr LogHead MakeLogHead() {
  LogHead h;
  for (std::string_view piece :
       {std::string_view("{\""), kTime, std::string_view("\":0,\""), kEvent,
        std::string_view("\":\""), kLoad, std::string_view("\"")}) {
    for (char c : piece) h.text[h.size++] = c;
  }
  return h;
}
inline constexpr LogHead kLogHead = MakeLogHead();

}  // namespace cellsim::event_log
