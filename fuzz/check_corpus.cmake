# Regenerates the seed corpus into WORK_DIR and fails unless the committed CORPUS_DIR
# holds the same files with the same bytes.
#   cmake -DGENERATOR=... -DCORPUS_DIR=... -DWORK_DIR=... -P check_corpus.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_fuzz_corpus failed: ${result}")
endif()

file(GLOB_RECURSE generated RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
file(GLOB_RECURSE committed RELATIVE ${CORPUS_DIR} ${CORPUS_DIR}/*)
list(SORT generated)
list(SORT committed)
if(NOT generated STREQUAL committed)
    message(FATAL_ERROR "fuzz/corpus/ holds [${committed}], make_fuzz_corpus writes [${generated}]")
endif()

set(stale "")
foreach(name IN LISTS generated)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CORPUS_DIR}/${name}
                            ${WORK_DIR}/${name} RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        list(APPEND stale ${name})
    endif()
endforeach()
if(stale)
    message(FATAL_ERROR "fuzz/corpus/ differs from make_fuzz_corpus for: ${stale}; "
                        "regenerate with: build/<preset>/fuzz/make_fuzz_corpus fuzz/corpus")
endif()
message(STATUS "fuzz/corpus/ matches make_fuzz_corpus")
