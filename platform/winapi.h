// The system calls the panel makes, with the values its code relies on.
//
// Message boxes, beeps and sleeps go through the current Desktop (see
// desktop.h), so tests answer boxes and run a virtual clock. Dynamic loading
// goes through the current Loader (loader.h): the system's own loader
// unless a test installs another.
//
// On Windows the types, constants and the last error are <windows.h>'s own.
// The seven calls that the desktop and the loader stand behind keep their
// names in the panel's code and are routed through the seams as on Linux;
// the Windows desktop and loader then make the real calls. A name is routed
// by a macro, as <windows.h> itself maps its generic names, and
// GetProcAddress hands out a plain function pointer, which the panel casts
// to each entry point's own type.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#include <windows.h>

// The desktop has a method of this name; the generic-text macro is not used.
#undef MessageBox

#define MessageBoxA TrovikMessageBoxA
#define MessageBeep TrovikMessageBeep
#define Sleep TrovikSleep
#define LoadLibraryA TrovikLoadLibraryA
#define GetProcAddress TrovikGetProcAddress
#define FreeLibrary TrovikFreeLibrary
#define GetModuleFileNameA TrovikGetModuleFileNameA
#define FARPROC TrovikProc
using TrovikProc = void (*)();

#else

struct HWND__;
struct HMODULE__;
using HWND = HWND__*;        // a window; null means none
using HMODULE = HMODULE__*;  // a loaded library
using FARPROC = void (*)();
using UINT = unsigned int;
using DWORD = uint32_t;
using BOOL = int;

// Message box styles: buttons, icon, modality.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_TASKMODAL = 0x2000;

// Message box answers; 0 means the box could not be shown.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The calling thread's last error.
DWORD GetLastError();
// Sets the calling thread's last error (the loaders use it).
void SetLastError(DWORD code);

// Codes that GetLastError gives after a failure of the calls above.
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;   // no such file in the search
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;  // the library lacks the name
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;  // found, but the loader refused it

#endif

// The calls behind the desktop (boxes, beeps, sleeps) and the loader.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style);
BOOL MessageBeep(UINT type);
void Sleep(DWORD milliseconds);

// Loads a library by file name; null on failure, with GetLastError set.
// A bare name is searched where the system loader looks (docs/platform.md):
// on Linux the executable's own directory, then <exe dir>/../lib/trovik,
// then the absolute entries of LD_LIBRARY_PATH and the system's library
// directories; on Windows the application's directory, then System32
// (SysWOW64 for a 32-bit program on 64-bit Windows). Never the current
// directory for being the current directory, nor PATH. A name with a path is
// used as it stands, made absolute against the current directory (on
// Windows the DLLs it imports are searched beside it first).
HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// The absolute path of the loaded file, cut to size - 1 characters; the
// number of characters written, or 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
