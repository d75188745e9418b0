# Fails unless a Windows program carries the application manifest as its
# resource 1 of type RT_MANIFEST (24), byte for byte the source file, and
# that manifest asks for what the panel needs: the user's own rights, the
# Windows versions 7 to 11, the Common Controls 6 and per-monitor DPI
# awareness. Reads the built file on the build host (no Windows needed).
#   cmake -DFILE=<exe> -DMANIFEST=<source manifest> -P check_windows_manifest.cmake
cmake_minimum_required(VERSION 3.25)

# The resource read back with wrestool (Debian's icoutils), among the
# program's other resources (its version, its icon).
find_program(WRESTOOL wrestool REQUIRED)
execute_process(COMMAND ${WRESTOOL} -x --raw --type=24 --name=1 ${FILE}
  OUTPUT_VARIABLE embedded RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR embedded STREQUAL "")
  message(FATAL_ERROR "${FILE}: no resource 1 of type 24 (RT_MANIFEST) in its resource directory")
endif()
file(READ ${MANIFEST} source)
if(NOT embedded STREQUAL source)
  message(FATAL_ERROR "${FILE}: the embedded manifest is not ${MANIFEST} as it stands")
endif()

set(required
  "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
  "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"  # Windows 7
  "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"  # Windows 8
  "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"  # Windows 8.1
  "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"  # Windows 10 and 11
  "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
  "publicKeyToken=\"6595b64144ccf1df\""
  "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
  "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>"
)
foreach(fragment IN LISTS required)
  string(FIND "${embedded}" "${fragment}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${FILE}: the embedded manifest lacks ${fragment}")
  endif()
endforeach()
message(STATUS "${FILE}: the application manifest is embedded as resource 1 of type 24")
