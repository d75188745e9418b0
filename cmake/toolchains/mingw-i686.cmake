# 32-bit Windows, the panel's home platform: a cell's robot-control library
# is a 32-bit DLL and loads only into a 32-bit process.
set(TROVIK_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
