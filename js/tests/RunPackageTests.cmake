# Installs the package from its tarball into a fresh scratch folder, offline, as a user
# would, and runs its node --test tests there against the kesto tool.
#   cmake -DTARBALL=... -DNPM=... -DNODE=... -DTESTS_DIR=... -DWORK_DIR=... -DKESTO_TOOL=...
#         -DSAMPLES_DIR=... -P RunPackageTests.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/package.json "{\"name\": \"kesto-package-tests\", \"private\": true}\n")
execute_process(
    COMMAND ${NPM} install --offline --no-audit --no-fund --cache ${WORK_DIR}/npm-cache ${TARBALL}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm install of ${TARBALL} failed")
endif()
# The tests sit beside node_modules, so that require('kesto') finds the installed package.
file(GLOB tests ${TESTS_DIR}/*.test.js ${TESTS_DIR}/*.js)
file(COPY ${tests} DESTINATION ${WORK_DIR})
file(GLOB copied RELATIVE ${WORK_DIR} ${WORK_DIR}/*.test.js)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env KESTO_TOOL=${KESTO_TOOL} KESTO_SAMPLES=${SAMPLES_DIR}
            ${NODE} --test ${copied}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the package's tests failed")
endif()
