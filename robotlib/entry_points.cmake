# The names of the 89 entry points, read from the one list of them
# (KLV_ENTRY_POINTS in klv_api.h beside this file), in its order. For the
# build (the simulated cell's module definition file, one binding fixture
# per missing name) and for checks in script mode (cmake -P).
#   klv_entry_point_names(<var>)
set(KLV_ENTRY_POINTS_HEADER ${CMAKE_CURRENT_LIST_DIR}/klv_api.h)

function(klv_entry_point_names var)
  file(READ ${KLV_ENTRY_POINTS_HEADER} text)
  string(REGEX MATCHALL "X\\(klv[A-Za-z]+," matches "${text}")
  set(names)
  foreach(match IN LISTS matches)
    string(REGEX REPLACE "X\\((klv[A-Za-z]+)," "\\1" name "${match}")
    list(APPEND names ${name})
  endforeach()
  list(LENGTH names count)
  if(NOT count EQUAL 89)
    message(FATAL_ERROR "expected 89 entry points in ${KLV_ENTRY_POINTS_HEADER}, found ${count}")
  endif()
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# A Windows library of the robot-control library's kind: its module
# definition file "VarnelDLL.def", which exports exactly the names given
# (the entry points, then the library's own extras), undecorated, added to
# the target with the link options that bind each bare name to its 32-bit
# __stdcall symbol (stdcall fixup).
#   klv_module_definition(<target> <name>...)
function(klv_module_definition target)
  list(JOIN ARGN "\n  " exports)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/VarnelDLL.def)
  file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY VarnelDLL.dll\nEXPORTS\n  ${exports}\n")
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--enable-stdcall-fixup)
endfunction()
