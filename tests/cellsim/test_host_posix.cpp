/*
 * Implements the test host on POSIX with dlopen, dlsym and dlclose; symbols resolve at load
 * (RTLD_NOW), and LoadError gives dlerror's text, or empty.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "tests/cellsim/test_host.h"

namespace cellsim_test {

void* OpenLibrary(const char* path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* FindExport(void* library, const char* name) {
  return dlsym(library, name);
}

void CloseLibrary(void* library) {
  dlclose(library);
}

std::string LoadError() {
  const char* error = dlerror();
  return error ? error : "";
}

int ProcessId() {
  return static_cast<int>(getpid());
}

}  // namespace cellsim_test
