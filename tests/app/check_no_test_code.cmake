# Fails when the shipped panel binary holds code of the test seam: the
# headless test desktop, the in-process library registry or a test fake.
#   cmake -DBINARY=<path to trovik> -DNM=<nm> -P check_no_test_code.cmake
execute_process(COMMAND ${NM} -C ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${BINARY}")
endif()
# The real loader must be there, or the listing was not of the panel.
if(NOT symbols MATCHES "SystemLoader")
  message(FATAL_ERROR "${BINARY} does not list the panel's symbols: nothing was checked")
endif()
string(REGEX MATCHALL "[^\n]*(TestDesktop|InProcessLibrar|FakeRobot|HostileControl|testing::)[^\n]*"
  found "${symbols}")
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "test code in the shipped binary:\n${lines}")
endif()
message(STATUS "no test code in ${BINARY}")
