# Regenerates the samples into WORK_DIR and fails unless the committed .exe and .dll
# files in SAMPLES_DIR are the same set of files with the same bytes.
#   cmake -DGENERATOR=... -DSAMPLES_DIR=... -DWORK_DIR=... -P check_samples.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_samples failed: ${result}")
endif()

file(GLOB generated RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
file(GLOB committed RELATIVE ${SAMPLES_DIR} ${SAMPLES_DIR}/*.exe ${SAMPLES_DIR}/*.dll)
list(SORT generated)
list(SORT committed)
if(NOT generated STREQUAL committed)
    message(FATAL_ERROR "samples/ holds [${committed}], make_samples writes [${generated}]")
endif()

set(stale "")
foreach(name IN LISTS generated)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SAMPLES_DIR}/${name}
                            ${WORK_DIR}/${name} RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        list(APPEND stale ${name})
    endif()
endforeach()
if(stale)
    message(FATAL_ERROR "samples/ differs from make_samples for: ${stale}; "
                        "regenerate with: build/<preset>/samples/make_samples samples")
endif()
message(STATUS "samples/ matches make_samples: ${generated}")
