// What the tests of the simulated cell need from the system, in one small
// interface so that the tests themselves are the same on Linux and Windows:
// loading the built library by path and finding its exports (dlopen and
// dlsym; LoadLibraryA and GetProcAddress), and an id that keeps the scratch
// names of concurrent test programs apart.
#pragma once

#include <string>

namespace cellsim_test {

// Null when the library cannot be loaded; LoadError then says why.
void* OpenLibrary(const char* path);
void* FindExport(void* library, const char* name);
void CloseLibrary(void* library);
std::string LoadError();

int ProcessId();

}  // namespace cellsim_test
