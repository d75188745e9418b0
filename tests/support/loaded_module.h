// The tests' own view of the process's loaded libraries, beside the loader
// under test: whether a file is loaded, what it exports, a reference of the
// test's own. dlopen with RTLD_NOLOAD on Linux, the module list on Windows.
#pragma once

#include <string>

// Whether the file is mapped in the process, without loading it.
bool IsLoaded(const std::string& path);
// The address the loaded file exports under name; null if it is not loaded
// or has no such name.
void* LoadedSymbol(const std::string& path, const char* name);
// A reference of the test's own to a loaded file (null if it is not
// loaded), which keeps it loaded until DropReference.
void* HoldReference(const std::string& path);
void DropReference(void* reference);
// The path as the system's loader reports a loaded file: symbolic links
// resolved on Linux, the full Windows form on Windows.
std::string LoaderPathForm(const std::string& path);
// A new empty directory under the system's temporary folder.
std::string MakeTempDirectory(const char* prefix);
