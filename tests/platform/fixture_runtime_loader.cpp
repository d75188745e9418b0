// A library that loads another DLL by bare name at run time, as a vendor's
// library loads a port driver of its own: with the system's plain
// LoadLibraryA, so the process's default search decides where it is found.
#include <windows.h>

// 1 when the DLL of that name was found and loaded, 0 otherwise.
extern "C" int trovik_fixture_load_by_name(const char* name) {
  HMODULE module = LoadLibraryA(name);
  if (module == nullptr) return 0;
  FreeLibrary(module);
  return 1;
}
