# Reads the built DLL's export table with objdump and fails unless it holds
# exactly the 89 klv entry points and the cell's extras, by their bare names
# (no @N decoration, nothing else), and unless the DLL is for the processor
# of the build.
#   cmake -DDLL=<VarnelDLL.dll> -DOBJDUMP=<objdump> -DFORMAT=<pei-i386|pei-x86-64>
#         -P check_dll_exports.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cellsim/exports.cmake)

foreach(var DLL OBJDUMP FORMAT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${status}): ${dump_error}")
endif()

string(REGEX MATCH "file format ([A-Za-z0-9_-]+)" format_line "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL FORMAT)
  message(FATAL_ERROR "${DLL} is '${CMAKE_MATCH_1}', expected '${FORMAT}'")
endif()

# The names, one a line after the table's heading, up to the blank line
# that ends it: "\t[   0] klvVersionGet".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(FIND "${table}" "\n\n" end)
if(end GREATER 0)
  string(SUBSTRING "${table}" 0 ${end} table)
endif()
string(REPLACE "\n" ";" lines "${table}")
list(REMOVE_AT lines 0)  # the heading
set(exported)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    message(FATAL_ERROR "unexpected line in the export table: '${line}'")
  endif()
  list(APPEND exported "${CMAKE_MATCH_1}")
endforeach()

cellsim_export_names(entries extras)
set(expected ${entries} ${extras})
set(problems)
foreach(name IN LISTS exported)
  if(name MATCHES "@")
    list(APPEND problems "decorated export: ${name}")
  elseif(NOT name IN_LIST expected)
    list(APPEND problems "unexpected export: ${name}")
  endif()
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported)
    list(APPEND problems "missing export: ${name}")
  endif()
endforeach()
list(LENGTH exported exported_count)
list(LENGTH expected expected_count)
if(NOT exported_count EQUAL expected_count)
  list(APPEND problems "${exported_count} exports, expected ${expected_count}")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(LENGTH entries entry_count)
list(LENGTH extras extra_count)
message(STATUS "${DLL} (${FORMAT}): ${entry_count} entry points and ${extra_count} extras, "
  "nothing else")
