// The loader behind LoadLibraryA, GetProcAddress, FreeLibrary and
// GetModuleFileNameA: the one replaceable seam between the panel and the
// system's dynamic loader, as the Desktop is for the window system.
//
// The system loader (dlopen over the checked file, see system_loader.cpp)
// is in use unless another one is installed. A loader reports failures as
// the winapi calls document them, through SetLastError.
#pragma once

#include <cstddef>
#include <string>

#include "platform/winapi.h"

class Loader {
 public:
  virtual ~Loader() = default;

  virtual HMODULE Load(const char* fileName) = 0;
  virtual FARPROC Resolve(HMODULE module, const char* name) = 0;
  virtual BOOL Release(HMODULE module) = 0;
  virtual DWORD ModuleFileName(HMODULE module, char* buffer, DWORD size) = 0;
};

// The loader in use; the system loader unless another was installed.
Loader& CurrentLoader();
// Installs a loader; null puts the system loader back.
void SetLoader(Loader* loader);
// The loader over the system's dlopen.
Loader& SystemLoader();

// Why the latest load through the system loader failed, as the system
// tells it, for diagnostics (the operator's box cannot say why):
// - code: on Windows the system's own error code (GetLastError after
//   LoadLibraryExA: 126 a DLL it needs is missing, 193 not a library for
//   this processor, 5 access denied, 2 no such file, ...); on Linux the code
//   LoadLibraryA reports (ERROR_MOD_NOT_FOUND, ERROR_BAD_EXE_FORMAT);
// - text: the system's description in UTF-8 (Windows: FormatMessage of the
//   code; Linux: dlerror(), the reason of the open or of the file check),
//   cut to fit.
// Code 0 and an empty text before any load, and after one that succeeded.
struct LoadFailure {
  static constexpr size_t kTextSize = 256;
  DWORD code = 0;
  char text[kTextSize] = {};
};
LoadFailure LastLoadFailure();
// Records the outcome of a load; the system loaders call it (code 0 for a
// load that succeeded). text may be null for none.
void NoteLoadFailure(DWORD code, const char* text);

// The whole path of a module (null: the running program) through
// GetModuleFileNameA, its buffer grown until the path fits: no MAX_PATH
// cut. Empty when it cannot be read.
std::string ModuleFilePath(HMODULE module);

// Copies a path out as GetModuleFileNameA does: cut to size - 1 characters
// and NUL-terminated; the number of characters written, 0 when nothing fits.
DWORD CopyModuleFileName(const char* path, size_t length, char* buffer, DWORD size);
