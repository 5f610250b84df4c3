# Runs a generator into WORK_DIR and fails unless the committed files in COMMITTED_DIR
# that match PATTERNS (globs, comma-separated, relative to COMMITTED_DIR) are the same set
# of files with the same bytes. Keeps committed generated files honest.
#   cmake -DGENERATOR=... -DCOMMITTED_DIR=... -DPATTERNS=... -DWORK_DIR=... -P CheckGenerated.cmake
# EMULATOR (optional) runs a cross-built generator: wine for the Windows build.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()

string(REPLACE "," ";" patterns "${PATTERNS}")
set(committedGlobs "")
foreach(pattern IN LISTS patterns)
    list(APPEND committedGlobs ${COMMITTED_DIR}/${pattern})
endforeach()
file(GLOB_RECURSE generated RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
file(GLOB_RECURSE committed RELATIVE ${COMMITTED_DIR} ${committedGlobs})
list(SORT generated)
list(SORT committed)
if(NOT generated STREQUAL committed)
    message(FATAL_ERROR "${COMMITTED_DIR} holds [${committed}], the generator writes [${generated}]")
endif()

set(stale "")
foreach(name IN LISTS generated)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED_DIR}/${name}
                            ${WORK_DIR}/${name} RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        list(APPEND stale ${name})
    endif()
endforeach()
if(stale)
    message(FATAL_ERROR "${COMMITTED_DIR} differs from what ${GENERATOR} writes for: ${stale}; "
                        "regenerate with: ${GENERATOR} ${COMMITTED_DIR}")
endif()
message(STATUS "${COMMITTED_DIR} matches its generator")
