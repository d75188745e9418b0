// A test seam in dynamic loading: an in-process library registered under a
// file name is "loaded" by LoadLibraryA instead of a file, and its entry
// points are resolved by the given function. Registering installs the
// testing library's loader, which serves registered names and passes every
// other call on to the system loader. Only tests link it.
#pragma once

#include "platform/winapi.h"

using InProcessResolver = FARPROC (*)(const char* name);

// Registers (or, with a null resolver, removes) the in-process library for
// fileName. LoadLibraryA(fileName) then returns a handle to it without any
// file search; GetModuleFileNameA reports "/in-process/<fileName>".
void RegisterInProcessLibrary(const char* fileName, InProcessResolver resolver);

// How many times FreeLibrary has released an in-process library handle.
int InProcessLibraryReleaseCount();
