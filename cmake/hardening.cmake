# The distribution's hardening on Linux: the flags that dpkg-buildflags gives
# with every hardening feature on (fortified libc calls, the stack
# protector, format checks, read-only relocations bound at start), on every
# binary of an optimised build, the ones the Debian package ships among
# them. The optimisation and debug flags stay the build type's, and the
# source paths in the debug information stay as they are. Left out: Windows,
# the sanitizer and fuzz builds (their run-time checks instrument the same
# calls), and Debug builds (fortification needs optimisation).
# TROVIK_HARDENED says whether this build has them (the package test reads it).
set(TROVIK_HARDENED OFF)
if(WIN32 OR TROVIK_SANITIZE OR TROVIK_SANITIZE_THREAD OR TROVIK_FUZZ)
  return()
endif()
find_program(TROVIK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TROVIK_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found (dpkg-dev): built without the distribution's hardening flags")
  return()
endif()

function(trovik_buildflags name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${TROVIK_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

trovik_buildflags(CPPFLAGS cppflags)
trovik_buildflags(CFLAGS C_flags)
trovik_buildflags(CXXFLAGS CXX_flags)
trovik_buildflags(LDFLAGS ldflags)
set(optimised "$<NOT:$<CONFIG:Debug>>")
foreach(flag ${cppflags})
  add_compile_options("$<${optimised}:${flag}>")
endforeach()
foreach(lang C CXX)
  foreach(flag ${${lang}_flags})
    add_compile_options("$<$<AND:${optimised},$<COMPILE_LANGUAGE:${lang}>>:${flag}>")
  endforeach()
endforeach()
foreach(flag ${ldflags})
  add_link_options("$<${optimised}:${flag}>")
endforeach()
list(JOIN cppflags " " shown_cpp)
list(JOIN CXX_flags " " shown_cxx)
list(JOIN ldflags " " shown_ld)
message(STATUS "Hardening (dpkg-buildflags, optimised builds): ${shown_cpp} ${shown_cxx} ${shown_ld}")
if(NOT CMAKE_BUILD_TYPE STREQUAL Debug)
  set(TROVIK_HARDENED ON)
endif()
