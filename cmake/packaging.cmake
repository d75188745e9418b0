# The packages of an installed panel, built by cpack from the install rules
# (docs/packaging.md):
#   Linux:   a Debian package, everything under /usr (bin/trovik,
#            lib/trovik/VarnelDLL.dll, share/trovik/..., the launcher, the
#            manual pages, share/doc/trovik/), its run-time dependencies
#            found by dpkg-shlibdeps, no maintainer scripts.
#   Windows: an NSIS installer into "Program Files\Trovik", with a Start-menu
#            entry and an uninstaller registered in Add/Remove programs, and a
#            ZIP of the same program folder. The installer of the 64-bit
#            build is itself a 64-bit program (NSIS's amd64-unicode stubs),
#            so that it sees the 64-bit Program Files and registry.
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
  # The one registry key of the installation, whatever its version: a new
  # installer replaces the installed panel.
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Trovik)
  set(CPACK_NSIS_PACKAGE_NAME Trovik)
  set(CPACK_NSIS_DISPLAY_NAME Trovik)
  set(CPACK_NSIS_INSTALLED_ICON_NAME trovik.exe)
  set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
  # The Start-menu entry, beside the uninstaller's: the panel in the program
  # folder, started there.
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Trovik.lnk\" \"$INSTDIR\\trovik.exe\"")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete \"$SMPROGRAMS\\$MUI_TEMP\\Trovik.lnk\"")
  # CPack's install root is $PROGRAMFILES64 for a 64-bit build, $PROGRAMFILES
  # otherwise; the installer's own stubs are chosen to match.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(nsis_target amd64-unicode)
  else()
    set(nsis_target x86-unicode)
  endif()
  # What the operator reads first and last: the program folder is where a
  # cell's own robot-control library goes.
  set(library_note
    "The program folder holds VarnelDLL.dll, the simulated cell. On a cell's PC, copy the cell's own VarnelDLL.dll into the program folder, replacing the simulated one: the panel loads the library beside trovik.exe.")
  # A new installation over an old one keeps a cell's own library: the
  # installer records the size and time of the simulated cell it installs;
  # a VarnelDLL.dll in the folder that differs from that record is the
  # cell's, set aside while the files are copied and put back after them.
  set(CPACK_NSIS_DEFINES "
  Target ${nsis_target}
  !define MUI_WELCOMEPAGE_TEXT \"This installs the Trovik operator panel in the program folder you choose.$\\r$\\n$\\r$\\n${library_note}\"
  !define MUI_FINISHPAGE_TEXT \"Trovik is installed.$\\r$\\n$\\r$\\n${library_note}\"
  Var TrovikCellKept
  Var TrovikStamp
  Var TrovikHigh
  Var TrovikLow
  Var TrovikFile
  Var TrovikSize
  !macro TrovikLibraryStamp
    GetFileTime \"$INSTDIR\\VarnelDLL.dll\" $TrovikHigh $TrovikLow
    FileOpen $TrovikFile \"$INSTDIR\\VarnelDLL.dll\" r
    FileSeek $TrovikFile 0 END $TrovikSize
    FileClose $TrovikFile
    StrCpy $TrovikStamp \"$TrovikHigh.$TrovikLow.$TrovikSize\"
  !macroend")
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "
  StrCpy $TrovikCellKept 0
  IfFileExists \"$INSTDIR\\VarnelDLL.dll\" 0 trovik_no_library
  ReadRegStr $0 SHCTX \"Software\\Trovik\\Trovik\" \"SimulatedCell\"
  !insertmacro TrovikLibraryStamp
  StrCmp $TrovikStamp $0 trovik_no_library
  Delete \"$INSTDIR\\VarnelDLL.dll.cell\"
  Rename \"$INSTDIR\\VarnelDLL.dll\" \"$INSTDIR\\VarnelDLL.dll.cell\"
  StrCpy $TrovikCellKept 1
  trovik_no_library:")
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  !insertmacro TrovikLibraryStamp
  WriteRegStr SHCTX \"Software\\Trovik\\Trovik\" \"SimulatedCell\" $TrovikStamp
  StrCmp $TrovikCellKept 1 0 trovik_cell_done
  Delete \"$INSTDIR\\VarnelDLL.dll\"
  Rename \"$INSTDIR\\VarnelDLL.dll.cell\" \"$INSTDIR\\VarnelDLL.dll\"
  trovik_cell_done:")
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
