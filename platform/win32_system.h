// The real Win32 functions behind the names that winapi.h routes through
// the seams, for the Windows desktop and loader, which make the real calls.
#pragma once

#include "platform/winapi.h"

#pragma push_macro("MessageBoxA")
#pragma push_macro("MessageBeep")
#pragma push_macro("Sleep")
#pragma push_macro("GetProcAddress")
#pragma push_macro("FreeLibrary")
#undef MessageBoxA
#undef MessageBeep
#undef Sleep
#undef GetProcAddress
#undef FreeLibrary

namespace win32 {

// The box with UTF-16 texts, so that they read the same under any code page.
inline int SystemMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) {
  return ::MessageBoxW(owner, text, caption, style);
}
inline BOOL SystemBeep(UINT type) {
  return ::MessageBeep(type);
}
inline void SystemSleep(DWORD milliseconds) {
  ::Sleep(milliseconds);
}
// Names only: an ordinal lookup would read a small number as a name.
inline void (*SystemResolve(HMODULE module, const char* name))() {
  return reinterpret_cast<void (*)()>(::GetProcAddress(module, name));
}
inline BOOL SystemRelease(HMODULE module) {
  return ::FreeLibrary(module);
}

}  // namespace win32

#pragma pop_macro("FreeLibrary")
#pragma pop_macro("GetProcAddress")
#pragma pop_macro("Sleep")
#pragma pop_macro("MessageBeep")
#pragma pop_macro("MessageBoxA")
