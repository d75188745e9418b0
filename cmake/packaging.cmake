# The packages of an installed panel, built by cpack from the install rules
# (docs/packaging.md):
#   Linux:   a Debian package, everything under /usr (bin/trovik,
#            lib/trovik/VarnelDLL.dll, share/trovik/..., the launcher, the
#            manual pages, share/doc/trovik/), its run-time dependencies
#            found by dpkg-shlibdeps, no maintainer scripts.
#   Windows: an NSIS installer into Trovik in the Program Files folder of
#            the build's kind (the panel and its tools; the simulated cell
#            with its own copy of the panel in "Simulated cell"; the cell's
#            data files in C:\ProgramData\Trovik), with Start-menu entries
#            and an uninstaller registered in Add/Remove programs, and a ZIP
#            of the same program folder. The installer of the 64-bit build
#            is itself a 64-bit program (NSIS's amd64-unicode stubs), so
#            that it sees the 64-bit Program Files and registry. Signed
#            when a certificate is given.
set(CPACK_PACKAGE_NAME trovik)
set(CPACK_PACKAGE_VENDOR Trovik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operator panel of the robotic sorting cell")
set(CPACK_PACKAGE_CONTACT "${TROVIK_CONTACT_NAME} <${TROVIK_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Trovik)
# Packaged binaries carry no debug information (the build is RelWithDebInfo).
set(CPACK_STRIP_FILES ON)
# The values are written into cpack's configuration as they are (quotes and
# backslashes of the installer's texts included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\.git/")

if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  # The installer's script is our own (packaging/windows/NSIS.template.in):
  # the panel and the simulated cell as components in folders of their own,
  # the cell's data files in the data folder.
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
  # The one registry key of the installation, whatever its version: a new
  # installer replaces the installed panel. The key is in the registry view
  # of the build's kind, so a 32-bit and a 64-bit installation have one each.
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Trovik)
  # A 32-bit and a 64-bit installation side by side (on 64-bit Windows) keep
  # apart in the Start menu and in Add/Remove programs: the 32-bit one's
  # folder, entries and name say "32-bit".
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_NSIS_PACKAGE_NAME Trovik)
    set(CPACK_TROVIK_SIMULATED_ENTRY "Trovik (simulated cell)")
    set(CPACK_TROVIK_NSIS_OLD_MENU "")
  else()
    set(CPACK_NSIS_PACKAGE_NAME "Trovik (32-bit)")
    set(CPACK_TROVIK_SIMULATED_ENTRY "Trovik (32-bit, simulated cell)")
    # An earlier 32-bit installation had the names the 64-bit one has now:
    # its entries go unless a 64-bit installation (whose they are then) is
    # registered.
    set(CPACK_TROVIK_NSIS_OLD_MENU [=[
  StrCpy $0 ""
  ${If} ${RunningX64}
    SetRegView 64
    ReadRegStr $0 HKLM "${PRODUCT_KEY}" ""
    SetRegView 32
  ${EndIf}
  ${If} $0 == ""
  ${AndIf} ${FileExists} "$SMPROGRAMS\Trovik\Trovik.lnk"
    Delete "$SMPROGRAMS\Trovik\Trovik.lnk"
    Delete "$SMPROGRAMS\Trovik\Trovik (simulated cell).lnk"
    Delete "$SMPROGRAMS\Trovik\Uninstall.lnk"
    RMDir "$SMPROGRAMS\Trovik"
  ${EndIf}]=])
  endif()
  set(CPACK_NSIS_DISPLAY_NAME "${CPACK_NSIS_PACKAGE_NAME}")
  # The panel's main window is found by its class (a running panel holds
  # its files): the name as the panel's Win32 desktop registers it.
  file(STRINGS ${PROJECT_SOURCE_DIR}/platform/win32_desktop.cpp form_class
    REGEX "kFormClass\\[\\] = L\"[A-Za-z0-9]+\";")
  if(NOT form_class MATCHES "L\"([A-Za-z0-9]+)\"")
    message(FATAL_ERROR "platform/win32_desktop.cpp names no kFormClass")
  endif()
  set(CPACK_TROVIK_FORM_CLASS ${CMAKE_MATCH_1})
  set(CPACK_NSIS_INSTALLED_ICON_NAME trovik.exe)
  # Each build installs where Windows keeps programs of its kind: a 64-bit
  # panel in the 64-bit Program Files ("Program Files"), a 32-bit one in the
  # 32-bit folder ("Program Files (x86)" on 64-bit Windows, "Program Files"
  # on 32-bit Windows). The root is named here, not left to cpack's default,
  # and the installer's own stubs are of the build's kind, so that the
  # 64-bit installer also sees the 64-bit registry. The system folder is
  # where a cell vendor's installer puts the cell's library for a program
  # of that kind.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_TROVIK_NSIS_TARGET amd64-unicode)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(system_folder "C:\\Windows\\System32")
  else()
    set(CPACK_TROVIK_NSIS_TARGET x86-unicode)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES32")
    set(system_folder "C:\\Windows\\SysWOW64 on 64-bit Windows, C:\\Windows\\System32 on 32-bit Windows")
  endif()
  # What the operator reads on the first and the last page.
  set(CPACK_TROVIK_LIBRARY_NOTE "The cell's own robot-control library, VarnelDLL.dll, is not part of this installation: the panel binds it from the system folder, where the cell vendor's installer puts it (${system_folder}), or from beside trovik.exe in the program folder. The simulated cell has its own copy of the panel in the folder $\\\"Simulated cell$\\\" and its own Start-menu entry, $\\\"${CPACK_TROVIK_SIMULATED_ENTRY}$\\\". The cell's configuration and script (config_6an.klc, tarefa3.klv) go in C:\\ProgramData\\Trovik, where both entries start the panel; the installer never overwrites them and the uninstaller leaves them.")

  set(CPACK_TROVIK_ACCESS_NOTE "Who may change the cell's files in C:\\ProgramData\\Trovik (its configuration and script decide what the arm does): administrators only; every other user may read them. To let the operators change them, install with /OPERATORS=GROUP: the members of that local group may then change them too.")

  # The simulated cell's folder: its library and shipped data files (the
  # install rules of cellsim/) beside a copy of the panel.
  set(simulated_dir ${TROVIK_SIMULATED_LIB_INSTALL_DIR})
  install(TARGETS trovik RUNTIME DESTINATION ${simulated_dir})
  # A mark of the simulated cell that no cell's library exports: the first
  # of its own extras.
  include(${PROJECT_SOURCE_DIR}/cellsim/exports.cmake)
  cellsim_export_names(entry_names extra_names)
  list(GET extra_names 0 CPACK_TROVIK_CELLSIM_MARK)

  # The data folder's files: the simulated cell's shipped ones, written only
  # where none exist; an earlier installation's copies in the program folder
  # move there first.
  get_directory_property(data_files DIRECTORY ${PROJECT_SOURCE_DIR}/cellsim DEFINITION CELLSIM_DATA_FILES)
  set(CPACK_TROVIK_NSIS_DATA_FILES "")
  set(CPACK_TROVIK_NSIS_MIGRATE_DATA "")
  # The simulated cell's own files, removed when the component is not chosen.
  set(CPACK_TROVIK_NSIS_REMOVE_SIMULATED "")
  foreach(name trovik.exe VarnelDLL.dll)
    string(APPEND CPACK_TROVIK_NSIS_REMOVE_SIMULATED
      "Delete \"$INSTDIR\\${simulated_dir}\\${name}\"\n    ")
  endforeach()
  foreach(file IN LISTS data_files)
    get_filename_component(name ${file} NAME)
    string(APPEND CPACK_TROVIK_NSIS_REMOVE_SIMULATED
      "Delete \"$INSTDIR\\${simulated_dir}\\${name}\"\n    ")
    string(APPEND CPACK_TROVIK_NSIS_DATA_FILES
      "File \"\${INST_DIR}\\${simulated_dir}\\${name}\"\n  ")
    string(APPEND CPACK_TROVIK_NSIS_MIGRATE_DATA
      "\${If} \${FileExists} \"$INSTDIR\\${name}\"\n  "
      "\${AndIfNot} \${FileExists} \"$APPDATA\\\${DATA_NAME}\\${name}\"\n  "
      "  Rename \"$INSTDIR\\${name}\" \"$APPDATA\\\${DATA_NAME}\\${name}\"\n  "
      "\${EndIf}\n  ")
  endforeach()
  # The identity of the shipped files (version resources, the icon) and of
  # the installer and its Add/Remove programs entry: the same product,
  # version, publisher and icon.
  include(${PROJECT_SOURCE_DIR}/cmake/windows_resources.cmake)
  set(CPACK_TROVIK_NSIS_IDENTITY "
  !define MUI_ICON \"${TROVIK_ICON}\"
  !define MUI_UNICON \"${TROVIK_ICON}\"
  VIProductVersion ${PROJECT_VERSION}.0
  VIFileVersion ${PROJECT_VERSION}.0
  VIAddVersionKey ProductName \"${TROVIK_RC_PRODUCT}\"
  VIAddVersionKey CompanyName \"${CPACK_PACKAGE_VENDOR}\"
  VIAddVersionKey FileDescription \"${TROVIK_RC_PRODUCT} installer\"
  VIAddVersionKey FileVersion ${PROJECT_VERSION}
  VIAddVersionKey ProductVersion ${PROJECT_VERSION}")
  # Signing, when a code-signing certificate is given: every shipped
  # program and library once stripped and staged (cpack's step between
  # staging and packing), the installer and the uninstaller as makensis
  # writes them, each time-stamped when a service is given. cpack -D
  # CPACK_TROVIK_SIGN_CERT=... -D CPACK_TROVIK_SIGN_KEY=... (and -D
  # CPACK_TROVIK_SIGN_TIMESTAMP=...) signs one packing run with another
  # certificate. Without one nothing is signed, and the configuration says
  # so.
  set(TROVIK_SIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate (PEM) for the Windows programs, libraries and installer")
  set(TROVIK_SIGN_KEY "" CACHE FILEPATH "The certificate's private key (PEM)")
  # An RFC 3161 time-stamping service: a signature it stamps still verifies
  # after the certificate has expired.
  set(TROVIK_SIGN_TIMESTAMP "" CACHE STRING
    "RFC 3161 time-stamping service (URL) for every signature")
  find_program(TROVIK_OSSLSIGNCODE osslsigncode)
  # The address goes into makensis' signing command line: an http(s) URL
  # without quotes, dollars, backquotes, backslashes or spaces.
  if(TROVIK_SIGN_TIMESTAMP AND NOT TROVIK_SIGN_TIMESTAMP MATCHES "^https?://[^\"$`\\ ]+$")
    message(FATAL_ERROR "TROVIK_SIGN_TIMESTAMP is not an http or https URL: ${TROVIK_SIGN_TIMESTAMP}")
  endif()
  if(TROVIK_SIGN_CERT)
    if(NOT TROVIK_SIGN_KEY)
      message(FATAL_ERROR "TROVIK_SIGN_CERT is given without its key, TROVIK_SIGN_KEY")
    endif()
    if(NOT TROVIK_OSSLSIGNCODE)
      message(FATAL_ERROR "signing needs osslsigncode: scripts/install-deps.sh")
    endif()
    message(STATUS "Windows packages: signed with ${TROVIK_SIGN_CERT}")
    if(TROVIK_SIGN_TIMESTAMP)
      message(STATUS "Windows packages: signatures time-stamped by ${TROVIK_SIGN_TIMESTAMP}")
    else()
      message(STATUS "Windows packages: signatures not time-stamped (no TROVIK_SIGN_TIMESTAMP given): they stop verifying when the certificate expires")
    endif()
  else()
    message(STATUS "Windows packages: not signed (no TROVIK_SIGN_CERT given)")
  endif()
  set(CPACK_TROVIK_SIGN_CERT "${TROVIK_SIGN_CERT}")
  set(CPACK_TROVIK_SIGN_KEY "${TROVIK_SIGN_KEY}")
  set(CPACK_TROVIK_SIGN_TIMESTAMP "${TROVIK_SIGN_TIMESTAMP}")
  set(CPACK_TROVIK_OSSLSIGNCODE "${TROVIK_OSSLSIGNCODE}")
  set(CPACK_TROVIK_CMAKE "${CMAKE_COMMAND}")
  set(CPACK_TROVIK_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/windows_sign.cmake)
  set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_TROVIK_SIGN_SCRIPT})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
The panel of a small robotic sorting cell. It loads the cell's robot-control\n\
library VarnelDLL.dll at run time. The package ships a simulated cell as that\n\
library, with its configuration and sorting script, and the live view, the\n\
event-log timeline, the trace reader and the throughput study.")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TROVIK_HOMEPAGE})
  # The shared libraries the binaries link, as packages: dpkg-shlibdeps, run
  # on the staged files by deb_staged.cmake, which also strips them as
  # Debian's tools do. cpack's own dpkg-shlibdeps run stays off: it would
  # add ldconfig calls as maintainer scripts for the cell library, which is
  # no system library (it lives in the private /usr/lib/trovik).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/linux/deb_staged.cmake)
endif()

include(CPack)
