// Test access to the main window's private state.
#pragma once

#include "app/main_form.h"

// Hands tests references and pointers straight into a TMainForm's State, so they can read or
// overwrite its last status, message and file-name buffers, macro names, switch number and handles
// in place.
struct MainFormAccess {
  static StatusCode& LastStatus(TMainForm& f) { return f.State.LastStatus; }
  static char* MessageText(TMainForm& f) { return f.State.MessageText; }
  static char* ConfigFileName(TMainForm& f) { return f.State.ConfigFileName; }
  static char* ScriptFileName(TMainForm& f) { return f.State.ScriptFileName; }
  static char (*MacroNames(TMainForm& f))[kMacroNameSize] { return f.State.MacroNames; }
  static int32_t& SwitchNumber(TMainForm& f) { return f.State.SwitchNumber; }
  static KlvHandle& EiHandle(TMainForm& f) { return f.State.EiHandle; }
  static KlvHandle& RobotHandle(TMainForm& f) { return f.State.RobotHandle; }
};
