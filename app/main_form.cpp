#include "app/main_form.h"

#include <cstdio>
#include <cstdlib>

#include "app/panel_end.h"
#include "cell/configuration.h"
#include "cell/sort_cycle.h"
#include "platform/panel_names.h"
#include "recorder/recorder.h"
#include "report/report.h"
#include "robotlib/robot_api.h"

SortState PanelSort;

TMainForm* MainForm = nullptr;

namespace {

const char kConfigFileName[] = "config_6an.klc";
const char kScriptFileName[] = "tarefa3.klv";

TButton* MakeButton(TForm* form, const char* name, const char* caption, int left, int top,
                    int width, int height, int tabOrder) {
  TButton* button = new TButton(form);
  button->SetName(name);
  button->SetCaption(caption);
  button->SetBounds(left, top, width, height);
  button->TabOrder = tabOrder;
  return button;
}

// The caption first: an auto-sized label fits it, and the design bounds
// that follow are the ones shown at start.
TLabel* MakeLabel(TForm* form, const char* name, const char* caption, int left, int top, int width,
                  int height) {
  TLabel* label = new TLabel(form);
  label->SetName(name);
  label->SetCaption(caption);
  label->SetBounds(left, top, width, height);
  return label;
}

}  // namespace

TMainForm::TMainForm(TObject* owner) : TForm(owner) {
  // The form description. Controls take the form's font, so it comes first.
  SetCaption("Trovik");
  Width = 570;
  Height = 235;
  ClientWidth = 562;
  ClientHeight = 208;
  Position = TPosition::poScreenCenter;
  Color = clBtnFace;
  Font.Name = "MS Sans Serif";
  Font.Height = 11;
  Font.Color = clWindowText;

  bnLoadConfiguration = MakeButton(this, kLoadConfigurationButtonName,
                                   "Carregar Configura\xE7\xE3o", 8, 16, 153, 25, 0);
  bnReadSwitch =
      MakeButton(this, kReadSwitchButtonName, "Ler Sensores e Executar", 328, 16, 153, 25, 1);
  lbEiInfo = MakeLabel(this, kEiInfoLabelName, "Ei not enabled.", 16, 45, 71, 13);
  lbRobotInfo = MakeLabel(this, kRobotInfoLabelName, "Robot not built.", 16, 64, 72, 13);
  lbScriptAssigned =
      MakeLabel(this, kScriptAssignedLabelName, "Script not assigned.", 16, 128, 93, 13);
  lbSwitchRead = MakeLabel(this, "lbSwitchRead", "Switch not read.", 336, 45, 77, 13);
  lbMacroRunning = MakeLabel(this, "lbMacroRunning", "Macro not running.", 336, 96, 89, 13);
  Label1 = MakeLabel(this, "Label1", "Label1", 192, 88, 32, 13);

  // The running indicator: yellow, with the form's font in red.
  Label2 = new TLabel(this);
  Label2->SetName("Label2");
  Label2->SetColor(clYellow);
  TFont red = Font;
  red.Color = clRed;
  Label2->SetFont(red);
  Label2->SetCaption("Rodando...");
  Label2->SetBounds(336, 136, 53, 13);

  bnLoadConfiguration->OnClick = [this](TObject* sender) { bnLoadConfigurationClick(sender); };
  bnReadSwitch->OnClick = [this](TObject* sender) { bnReadSwitchClick(sender); };
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnDestroy = [this](TObject* sender) { FormDestroy(sender); };

  // The form creates in the old order: FormCreate runs before construction
  // is complete, then the sort state starts from zero.
  DoCreate();

  PanelSort = SortState{};
}

void TMainForm::FormCreate(TObject*) {
  snprintf(State.ConfigFileName, sizeof State.ConfigFileName, "%s", kConfigFileName);
  snprintf(State.ScriptFileName, sizeof State.ScriptFileName, "%s", kScriptFileName);
  for (int i = 0; i < kMacroCount; ++i) {
    snprintf(State.MacroNames[i], sizeof State.MacroNames[i], "%s", kScriptMacroNames[i]);
  }

  State.LastStatus = BindRobotLibrary();
  if (State.LastStatus != 0) {
    ReportLibraryError("Error initializing DLL.", State.LastStatus);
    // The panel's failed start: the trace ends with the exit code the
    // process ends with.
    std::exit(PanelEndFailed());
  }
  // The trace keeps the bind even when the panel is killed while it waits.
  RecorderFlush();
}

void TMainForm::FormDestroy(TObject*) {
  State.LastStatus = UnbindRobotLibrary();
  if (State.LastStatus != 0) ReportLibraryError("Error freeing DLL.", State.LastStatus);
}

CellLabels TMainForm::Labels() {
  return {this, lbEiInfo, lbRobotInfo, lbScriptAssigned, lbSwitchRead, lbMacroRunning, Label2};
}

void TMainForm::bnLoadConfigurationClick(TObject* /*Sender*/) {
  RecorderPress(kLoadConfigurationButtonName);
  LoadConfiguration(State, Labels());
  RecorderFlush();
}

void TMainForm::bnReadSwitchClick(TObject* /*Sender*/) {
  RecorderPress(kReadSwitchButtonName);
  RunSortCycle(State, PanelSort, Labels());
  RecorderFlush();
}
