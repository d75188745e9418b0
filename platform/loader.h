// The loader behind LoadLibraryA, GetProcAddress, FreeLibrary and
// GetModuleFileNameA: the one replaceable seam between the panel and the
// system's dynamic loader, as the Desktop is for the window system.
//
// The system loader (dlopen over the checked file, see system_loader.cpp)
// is in use unless another one is installed. A loader reports failures as
// the winapi calls document them, through SetLastError.
#pragma once

#include <cstddef>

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

// Copies a path out as GetModuleFileNameA does: cut to size - 1 characters
// and NUL-terminated; the number of characters written, 0 when nothing fits.
DWORD CopyModuleFileName(const char* path, size_t length, char* buffer, DWORD size);
