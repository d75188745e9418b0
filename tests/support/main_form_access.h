// Test access to the main window's private state.
#pragma once

#include "app/main_form.h"

struct MainFormAccess {
  static StatusCode& LastStatus(TMainForm& f) { return f.LastStatus; }
  static char* MessageText(TMainForm& f) { return f.MessageText; }
  static char* ConfigFileName(TMainForm& f) { return f.ConfigFileName; }
  static char* ScriptFileName(TMainForm& f) { return f.ScriptFileName; }
  static char (*MacroNames(TMainForm& f))[kMacroNameSize] { return f.MacroNames; }
  static int32_t& SwitchNumber(TMainForm& f) { return f.SwitchNumber; }
  static KlvHandle& EiHandle(TMainForm& f) { return f.EiHandle; }
  static KlvHandle& RobotHandle(TMainForm& f) { return f.RobotHandle; }
};
