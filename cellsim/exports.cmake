# The names the simulated cell library exports, from the one list of each:
# the 89 klv entry points as robotlib/klv_api.h lists them (KLV_ENTRY_POINTS),
# then the extras that cellsim/cellsim_api.h declares with CELLSIM_CALL.
# Used by the build (the Windows module definition file) and by the check of
# the built DLL's export table, also in script mode (cmake -P).
#   cellsim_export_names(<entry points var> <extras var>)
include(${CMAKE_CURRENT_LIST_DIR}/../robotlib/entry_points.cmake)
set(CELLSIM_EXPORT_SOURCES ${KLV_ENTRY_POINTS_HEADER} ${CMAKE_CURRENT_LIST_DIR}/cellsim_api.h)

function(cellsim_export_names entries_var extras_var)
  list(GET CELLSIM_EXPORT_SOURCES 0 klv_api)
  list(GET CELLSIM_EXPORT_SOURCES 1 cellsim_api)
  klv_entry_point_names(entries)
  list(LENGTH entries entry_count)

  file(READ ${cellsim_api} extras_text)
  string(REGEX MATCHALL "CELLSIM_CALL cellsim[A-Za-z]+\\(" extra_matches "${extras_text}")
  set(extras)
  foreach(match IN LISTS extra_matches)
    string(REGEX REPLACE "CELLSIM_CALL (cellsim[A-Za-z]+)\\(" "\\1" name "${match}")
    list(APPEND extras ${name})
  endforeach()
  if(NOT extras)
    message(FATAL_ERROR "no CELLSIM_CALL declarations in ${cellsim_api}")
  endif()

  set(all ${entries} ${extras})
  list(REMOVE_DUPLICATES all)
  list(LENGTH all unique_count)
  list(LENGTH extras extra_count)
  math(EXPR total "${entry_count} + ${extra_count}")
  if(NOT unique_count EQUAL total)
    message(FATAL_ERROR "an export is listed twice in ${klv_api} and ${cellsim_api}")
  endif()
  set(${entries_var} ${entries} PARENT_SCOPE)
  set(${extras_var} ${extras} PARENT_SCOPE)
endfunction()
