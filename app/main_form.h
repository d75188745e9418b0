// The panel's one window: two buttons, seven labels and the state that the
// cell-control handlers share. The handlers hand the state and the labels to
// the cell control (cell/).
#pragma once

#include <cstdint>

#include "cell/cell_state.h"
#include "platform/vcl.h"

// The sort state: one set for the whole process, reset when the window is
// created and changed only by the sort decision.
extern SortState PanelSort;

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
  void bnLoadConfigurationClick(TObject* Sender);
  void bnReadSwitchClick(TObject* Sender);

 private:
  friend struct MainFormAccess;  // tests read and set the window state

  CellLabels Labels();

  CellState State;
};

extern TMainForm* MainForm;

// The application entry: initialise, create the window, run the message
// loop. The process exit code.
int TrovikMain();
