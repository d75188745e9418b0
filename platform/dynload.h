// The library search behind LoadLibraryA, exposed so that tests and
// diagnostics can see where a name is looked for.
#pragma once

#include <string>
#include <vector>

#include "platform/winapi.h"

// The directories searched for a bare library name, in order: the
// executable's own directory, <exe dir>/../lib/trovik, the absolute entries of
// LD_LIBRARY_PATH, the directories of /etc/ld.so.conf (and its includes),
// then the multiarch and plain system directories. Every entry is absolute;
// duplicates are dropped. The current directory is never added for being
// the current directory.
std::vector<std::string> LibrarySearchDirectories();

// The directory of the running executable, without a trailing '/'; empty if
// it cannot be read.
std::string ExecutableDirectory();

// Appends the absolute directories named by an ld.so.conf-style file and the
// files it includes.
void AppendLdConfDirectories(const std::string& confPath, std::vector<std::string>& dirs);

// The file LoadLibraryA takes for fileName: for a bare name the first entry
// of that name in the search directories that is not a directory (found, it
// is the library, whether or not it loads); a name with a '/' as it stands,
// made absolute against the current directory. Returns 0 with the absolute
// path, or ERROR_INVALID_PARAMETER (null or empty name) or
// ERROR_MOD_NOT_FOUND.
DWORD LocateLibrary(const char* fileName, std::string& path);
