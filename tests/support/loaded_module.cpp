/*
 * Lets tests inspect libraries already in the process without loading them: whether a file is
 * mapped, one of its exports, and a reference of their own that keeps it mapped. Windows uses the
 * module list, other systems dlopen with RTLD_NOLOAD. MakeTempDirectory retries random names under
 * the system temporary folder.
 */
#include "tests/support/loaded_module.h"

#include <filesystem>
#include <random>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#endif

#if defined(_WIN32)

bool IsLoaded(const std::string& path) {
  return GetModuleHandleA(LoaderPathForm(path).c_str()) != nullptr;
}

// GetModuleHandleA takes no reference, so nothing needs releasing here.
void* LoadedSymbol(const std::string& path, const char* name) {
  HMODULE module = GetModuleHandleA(LoaderPathForm(path).c_str());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

void* HoldReference(const std::string& path) {
  HMODULE module = nullptr;
  // Flags 0 makes GetModuleHandleExA raise the reference count, which DropReference's FreeLibrary
  // balances.
  if (!GetModuleHandleExA(0, LoaderPathForm(path).c_str(), &module)) return nullptr;
  return module;
}

void DropReference(void* reference) {
  if (reference != nullptr) FreeLibrary(static_cast<HMODULE>(reference));
}

std::string LoaderPathForm(const std::string& path) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  // A failure, or a length of MAX_PATH or more (the size the call would need), falls back to the
  // path as given.
  return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

#else

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD returns a handle only for an already loaded file and counts a reference, so
  // dlclose balances it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

void* LoadedSymbol(const std::string& path, const char* name) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  // Dropping only this reference leaves the file loaded by its other holders.
  dlclose(handle);
  return symbol;
}

void* HoldReference(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

void DropReference(void* reference) {
  if (reference != nullptr) dlclose(reference);
}

std::string LoaderPathForm(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath resolves symbolic links; on failure the path is returned as given.
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

#endif

std::string MakeTempDirectory(const char* prefix) {
  namespace fs = std::filesystem;
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (;;) {
    const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(random()));
    std::error_code error;
    // An existing name returns false without an error and the loop tries another number; any other
    // error gives an empty string.
    if (fs::create_directory(dir, error)) return dir.string();
    if (error) return {};
  }
}
