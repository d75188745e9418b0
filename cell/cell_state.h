// The state that the configuration sequence and the sort cycle work on, and
// the controls they write to. The window owns both and hands them in.
#pragma once

#include <cstdint>

#include "platform/vcl.h"
#include "robotlib/klv_api.h"

inline constexpr int kMacroCount = 15;
inline constexpr int kMacroNameSize = 32;
inline constexpr int kMessageTextSize = 768;
inline constexpr int kFileNameSize = 260;

// Indices into MacroNames.
enum MacroIndex {
  kPegaEsteira = 0,
  kDescansoCarga = 1,
  kDescanso = 2,
  kPegaBuffer = 3,
  kLevaBuffer = 4,
  kLevaPalet1 = 5,        // + pallet - 1
  kLevaBufferPalet1 = 8,  // + pallet - 1
  kSemVaga = 11,
  kVagaPalet1 = 12,  // + pallet - 1
};

// The macros that the script defines, in MacroIndex order: the names the
// window hands to the configuration sequence and the cycle.
inline constexpr const char* kScriptMacroNames[kMacroCount] = {
    "pega_esteira",       "descanso_carga",     "descanso",           "pega_buffer",
    "leva_buffer",        "leva_palet1",        "leva_palet2",        "leva_palet3",
    "leva_buffer_palet1", "leva_buffer_palet2", "leva_buffer_palet3", "sem_vaga",
    "vaga_palet1",        "vaga_palet2",        "vaga_palet3",
};

// What the sort decision remembers between sweeps.
struct SortState {
  int32_t BufferCount = 0;
  int32_t BufferedPallet1 = 0;
  int32_t BufferedPallet2 = 0;
  int32_t BufferedPallet3 = 0;
  int32_t WaitState = 0;
};

// The window's state: the status of the latest library call, the text
// buffer of the configuration sequence, the file and macro names and the
// handles found by the configuration sequence.
struct CellState {
  StatusCode LastStatus = 0;
  char MessageText[kMessageTextSize] = {};
  char ConfigFileName[kFileNameSize] = {};
  char ScriptFileName[kFileNameSize] = {};
  char MacroNames[kMacroCount][kMacroNameSize] = {};
  int32_t SwitchNumber = 0;
  KlvHandle EiHandle = 0;
  KlvHandle RobotHandle = 0;
};

// The window and the labels that the sequences show their results in.
struct CellLabels {
  TForm* Form;  // repainted once per sort iteration; owner of the prompts
  TLabel* lbEiInfo;
  TLabel* lbRobotInfo;
  TLabel* lbScriptAssigned;
  TLabel* lbSwitchRead;
  TLabel* lbMacroRunning;
  TLabel* Label2;  // the running indicator
};
