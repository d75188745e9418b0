# Run by cpack on the staged files of the Debian package, before it packs
# them (CPACK_PRE_BUILD_SCRIPTS). Every ELF file is stripped of what
# Debian's tools strip besides the symbols (the compiler's .comment and
# .note sections), and dpkg-shlibdeps works out the packages of the shared
# libraries they link, which become the Depends field.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY})
find_program(shlibdeps dpkg-shlibdeps REQUIRED)
find_program(strip_tool strip REQUIRED)

file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
set(elf_files)
foreach(file ${staged})
  if(IS_SYMLINK ${root}/${file})
    continue()
  endif()
  file(READ ${root}/${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND elf_files ${file})
  endif()
endforeach()
if(NOT elf_files)
  message(FATAL_ERROR "deb_staged: no ELF file staged in ${root}")
endif()

foreach(file ${elf_files})
  execute_process(COMMAND ${strip_tool} --remove-section=.comment --remove-section=.note ${file}
    WORKING_DIRECTORY ${root} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# dpkg-shlibdeps reads debian/control of the current directory: an empty
# one, made for it and removed after.
file(WRITE ${root}/debian/control "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${shlibdeps} --ignore-missing-info -O
    ${elf_files}
  WORKING_DIRECTORY ${root}
  OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE status)
file(REMOVE_RECURSE ${root}/debian)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "deb_staged: dpkg-shlibdeps failed (${status}):\n${errors}")
endif()
if(NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "deb_staged: dpkg-shlibdeps gave no Depends:\n${substvars}${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
