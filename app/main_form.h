// The panel's one window: two buttons, seven labels and the state that the
// cell-control handlers share.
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
  kLevaPalet1 = 5,  // + pallet - 1
  kLevaBufferPalet1 = 8,  // + pallet - 1
  kSemVaga = 11,
  kVagaPalet1 = 12,  // + pallet - 1
};

// The sort state: one set for the whole process, reset when the window is
// created and changed only by the sort decision.
extern int32_t BufferCount;
extern int32_t BufferedPallet1;
extern int32_t BufferedPallet2;
extern int32_t BufferedPallet3;
extern int32_t WaitState;

class TMainForm : public TForm {
 public:
  explicit TMainForm(TObject* owner);

  // Controls, owned by the form.
  TButton* bnLoadConfiguration;
  TButton* bnReadSwitch;
  TLabel* lbEiInfo;
  TLabel* lbRobotInfo;
  TLabel* lbScriptAssigned;
  TLabel* lbSwitchRead;
  TLabel* lbMacroRunning;
  TLabel* Label1;
  TLabel* Label2;

  // Event handlers; none of them reads the sender.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void bnLoadConfigurationClick(TObject* Sender);  // cell/configuration.cpp
  void bnReadSwitchClick(TObject* Sender);         // cell/sort_cycle.cpp

  // The sort decision: the entry of MacroNames to run next for this sweep's
  // sensor word; updates the sort state (cell/sort_decision.cpp).
  const char* ChooseMacro(int32_t SensorWord);

 private:
  friend struct MainFormAccess;  // tests read and set the window state

  StatusCode LastStatus = 0;
  char MessageText[kMessageTextSize] = {};
  char ConfigFileName[kFileNameSize] = {};
  char ScriptFileName[kFileNameSize] = {};
  char MacroNames[kMacroCount][kMacroNameSize] = {};
  int32_t SwitchNumber = 0;
  KlvHandle EiHandle = 0;
  KlvHandle RobotHandle = 0;
};

extern TMainForm* MainForm;

// The application entry: initialise, create the window, run the message
// loop. The process exit code.
int TrovikMain();
