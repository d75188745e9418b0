# Fails unless a Windows program imports each of the named functions by
# name: a call the program must make at start (read back from its import
# table, as the loader sees it).
#   cmake -DOBJDUMP=<objdump> -DFILE=<file> -DFUNCTIONS=<name;name...> -P check_windows_imported_functions.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${FILE}")
endif()
# The import table's lines: "<hint> <name>" under each "DLL Name:".
if(NOT listing MATCHES "DLL Name: KERNEL32.dll")
  message(FATAL_ERROR "${FILE}: no import table listed; nothing was checked")
endif()
foreach(name IN LISTS FUNCTIONS)
  if(NOT listing MATCHES "[ \t][0-9a-fA-F]+[ \t]+${name}\n")
    message(FATAL_ERROR "${FILE} does not import ${name}")
  endif()
  message(STATUS "${FILE} imports ${name}")
endforeach()
