# A throw-away root CA for the HTTPS tests (CVCA_HTTPS_TEST_CA): made once per
# build directory with the openssl command, its key kept beside it so that the
# local event endpoint can issue server certificates from it at test time.
# Never for a release: anyone holding the build directory holds the key.
find_program(CVCA_OPENSSL_PROGRAM openssl REQUIRED)
set(CVCA_HTTPS_TEST_CA_DIR ${CMAKE_BINARY_DIR}/test-ca)
if(NOT EXISTS ${CVCA_HTTPS_TEST_CA_DIR}/ca.pem OR NOT EXISTS ${CVCA_HTTPS_TEST_CA_DIR}/ca-key.pem)
  file(MAKE_DIRECTORY ${CVCA_HTTPS_TEST_CA_DIR})
  execute_process(
    COMMAND ${CVCA_OPENSSL_PROGRAM} req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 3650
            -subj "/CN=cvca throw-away test CA"
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    WORKING_DIRECTORY ${CVCA_HTTPS_TEST_CA_DIR}
    RESULT_VARIABLE _cvca_test_ca_result OUTPUT_QUIET ERROR_VARIABLE _cvca_test_ca_error)
  if(NOT _cvca_test_ca_result EQUAL 0)
    file(REMOVE ${CVCA_HTTPS_TEST_CA_DIR}/ca.pem ${CVCA_HTTPS_TEST_CA_DIR}/ca-key.pem)
    message(FATAL_ERROR "CVCA_HTTPS_TEST_CA: openssl failed: ${_cvca_test_ca_error}")
  endif()
endif()
set(CVCA_HTTPS_ROOT_FILE ${CVCA_HTTPS_TEST_CA_DIR}/ca.pem)
