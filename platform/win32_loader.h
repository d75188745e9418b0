// The Windows system loader's search, exposed so that tests can run it
// against a stand-in for the system call (the fallback for a system without
// the safe-search flags cannot be seen on a system that has them).
#pragma once

#include "platform/winapi.h"

// One call of the system's LoadLibraryExW: the file and the flags; the
// module, or null with GetLastError set.
using LoadLibraryExCall = HMODULE (*)(const wchar_t* fileName, DWORD flags);
// Whether a file is there at a full path (the fallback's one question to
// the file system).
using FileExistsCall = bool (*)(const wchar_t* path);

// Loads name (a bare file name, or an absolute path when hasPath) as the
// system loader does, each attempt through call:
// - a bare name with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS (the application's
//   directory, then System32, which for a 32-bit program on 64-bit Windows
//   is SysWOW64);
// - an absolute path with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
//   LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, so that the DLLs it imports are found
//   beside it (then in the application's directory and System32).
// A system that does not know these flags refuses them with
// ERROR_INVALID_PARAMETER; on that error only, the loader falls back to
// LOAD_WITH_ALTERED_SEARCH_PATH with a full path: the path as given, or for
// a bare name the file beside the executable and, when exists finds no such
// file, the one in the system folder. The first file that is there is the
// library: when it does not load (126 for a DLL it imports that is missing,
// 193, 5, ...), that is the result, and no other copy is tried. A bare name
// is never handed to the system, so the current directory is never searched
// for it. GetLastError is the system's own code of the last attempt
// (ERROR_MOD_NOT_FOUND when no folder has the file).
HMODULE LoadThroughSearch(const wchar_t* name, bool hasPath, LoadLibraryExCall call,
                          FileExistsCall exists);
