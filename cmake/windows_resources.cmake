# The identity of the shipped Windows files: a version resource in every
# program and library that the packages ship (product, the project's one
# version, what the file is), and the project's icon, made at build time
# from packaging/trovik.svg, in the panel. Included by cmake/packaging.cmake
# on Windows, after every shipped target exists.
#
# The shipped targets are the programs and libraries of the folders whose
# files the packages hold, found by their type, so that a target renamed in
# its folder keeps its resource. Each folder says what its files are.
# Sets TROVIK_WINDOWS_SHIPPED_TARGETS and TROVIK_ICON (the .ico, also the
# global property TROVIK_ICON).

set(TROVIK_RC_PRODUCT Trovik)
set(TROVIK_RC_COMPANY Trovik)
set(TROVIK_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(shipped_folders app cellsim trace timeline)
set(description_app "Trovik operator panel")
set(description_cellsim "Trovik simulated cell (robot-control library)")
set(description_trace "Trovik flight recorder trace reader")
set(description_timeline "Trovik event-log timeline")

# The icon: the SVG drawn at the sizes Windows shows (16 to 48 pixels for
# lists, menus and the taskbar, 256 for large views, stored as PNG).
find_program(TROVIK_RSVG_CONVERT rsvg-convert)
find_program(TROVIK_ICOTOOL icotool)
if(NOT TROVIK_RSVG_CONVERT OR NOT TROVIK_ICOTOOL)
  message(FATAL_ERROR "the Windows icon needs rsvg-convert (librsvg2-bin) and icotool (icoutils): "
    "scripts/install-deps.sh")
endif()
set(svg ${PROJECT_SOURCE_DIR}/packaging/trovik.svg)
set(icon_dir ${PROJECT_BINARY_DIR}/packaging/icon)
set(TROVIK_ICON ${icon_dir}/trovik.ico)
set(icon_commands)
set(icon_images)
foreach(size 16 24 32 48 256)
  set(png ${icon_dir}/trovik-${size}.png)
  list(APPEND icon_commands COMMAND ${TROVIK_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
  if(size EQUAL 256)
    list(APPEND icon_images --raw=${png})
  else()
    list(APPEND icon_images ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${TROVIK_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  ${icon_commands}
  COMMAND ${TROVIK_ICOTOOL} -c -o ${TROVIK_ICON} ${icon_images}
  DEPENDS ${svg}
  COMMENT "Making the Windows icon from trovik.svg"
  VERBATIM)
add_custom_target(trovik_icon DEPENDS ${TROVIK_ICON})
# For a test program that shows the panel's windows with the panel's icon.
set_property(GLOBAL PROPERTY TROVIK_ICON ${TROVIK_ICON})

set(TROVIK_WINDOWS_SHIPPED_TARGETS)
file(READ ${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in version_template)
foreach(folder IN LISTS shipped_folders)
  get_directory_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(TROVIK_RC_FILETYPE VFT_APP)
    elseif(type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
      set(TROVIK_RC_FILETYPE VFT_DLL)
    else()
      continue()
    endif()
    list(APPEND TROVIK_WINDOWS_SHIPPED_TARGETS ${target})
    set(TROVIK_RC_TARGET ${target})
    set(TROVIK_RC_DESCRIPTION "${description_${folder}}")
    string(CONFIGURE "${version_template}" version_rc @ONLY)
    # The file's names come from the target ($<TARGET_FILE_NAME:...>).
    set(rc ${PROJECT_BINARY_DIR}/packaging/resources/${target}.version.rc)
    file(GENERATE OUTPUT ${rc} CONTENT "${version_rc}")
    target_sources(${target} PRIVATE ${rc})
    if(folder STREQUAL "app" AND type STREQUAL "EXECUTABLE")
      set(icon_rc ${PROJECT_BINARY_DIR}/packaging/resources/${target}.icon.rc)
      configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/icon.rc.in ${icon_rc} @ONLY)
      set_source_files_properties(${icon_rc} TARGET_DIRECTORY ${target} PROPERTIES
        OBJECT_DEPENDS ${TROVIK_ICON})
      target_sources(${target} PRIVATE ${icon_rc})
      add_dependencies(${target} trovik_icon)
    endif()
  endforeach()
endforeach()
