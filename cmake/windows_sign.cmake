# Signs Windows programs and libraries with osslsigncode (Authenticode,
# SHA-256), with a code-signing certificate and its key in PEM files. One
# home for the signing of every shipped file and of the installer:
#   include()d: trovik_sign_file(<file> <certificate> <key> <timestamp> <osslsigncode>)
#   cpack's step between staging and packing (CPACK_PRE_BUILD_SCRIPTS):
#     signs every .exe and .dll of the staged tree when a certificate is
#     given (CPACK_TROVIK_SIGN_CERT, CPACK_TROVIK_SIGN_KEY,
#     CPACK_TROVIK_SIGN_TIMESTAMP)
#   script: cmake -DFILE=<file> -DCERT=<pem> -DKEY=<pem> [-DTIMESTAMP=<url>]
#     -DOSSLSIGNCODE=<tool> -P windows_sign.cmake (makensis signs the
#     installer and the uninstaller so)
# With a time-stamping service (an RFC 3161 URL, osslsigncode -ts) every
# signature carries the service's countersigned time, and verifies after the
# certificate has expired; without one it verifies only while the
# certificate is valid.
# A file is signed into a copy that then replaces it, so that a failure
# leaves no half-written file.

function(trovik_sign_file file certificate key timestamp tool)
  set(stamp "")
  if(timestamp)
    set(stamp -ts ${timestamp})
  endif()
  execute_process(
    COMMAND ${tool} sign -certs ${certificate} -key ${key} -h sha256 -n Trovik ${stamp}
      -in ${file} -out ${file}.signed
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE ${file}.signed)
    message(FATAL_ERROR "signing ${file} failed: ${output}")
  endif()
  file(RENAME ${file}.signed ${file})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FILE)
  trovik_sign_file(${FILE} ${CERT} ${KEY} "${TIMESTAMP}" ${OSSLSIGNCODE})
elseif(DEFINED CPACK_TEMPORARY_DIRECTORY AND CPACK_TROVIK_SIGN_CERT)
  file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
  foreach(file IN LISTS staged)
    if(file MATCHES "\\.([eE][xX][eE]|[dD][lL][lL])$")
      message(STATUS "Signing ${file}")
      trovik_sign_file(${file} ${CPACK_TROVIK_SIGN_CERT} ${CPACK_TROVIK_SIGN_KEY}
        "${CPACK_TROVIK_SIGN_TIMESTAMP}" ${CPACK_TROVIK_OSSLSIGNCODE})
    endif()
  endforeach()
endif()
