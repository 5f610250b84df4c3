# The steps the sample comparisons share: a tool run on copies of the samples in a
# scratch folder, and the check that two such runs agree. Included by the comparison
# scripts, which take SAMPLES_DIR, WORK_DIR, ARGS (separated by commas; SAMPLES stands
# for the copies of the samples) and OUTPUT (the folder, in the scratch folder, whose
# files are compared).

file(GLOB kesto_samples RELATIVE ${SAMPLES_DIR} ${SAMPLES_DIR}/*.exe ${SAMPLES_DIR}/*.dll)
list(SORT kesto_samples)

# Runs the command ARGN followed by ARGS in WORK_DIR/<name> on COPIES copies of every
# sample (samples/1_icons32.exe, samples/2_icons32.exe, ...; the samples themselves
# under their own names when COPIES is not given) and sets <name>_result, <name>_output
# and <name>_errors (standard output and standard error, without carriage returns: a
# Windows build writes in text mode) and <name>_files (what OUTPUT holds, sorted).
function(run_on_samples name)
    set(dir ${WORK_DIR}/${name})
    file(MAKE_DIRECTORY ${dir}/${OUTPUT} ${dir}/samples)
    set(paths "")
    foreach(sample IN LISTS kesto_samples)
        if(NOT COPIES)
            file(COPY ${SAMPLES_DIR}/${sample} DESTINATION ${dir}/samples)
            list(APPEND paths samples/${sample})
            continue()
        endif()
        foreach(copy RANGE 1 ${COPIES})
            file(COPY_FILE ${SAMPLES_DIR}/${sample} ${dir}/samples/${copy}_${sample})
            list(APPEND paths samples/${copy}_${sample})
        endforeach()
    endforeach()
    list(SORT paths)
    string(REPLACE "," ";" arguments "${ARGS}")
    string(REPLACE "SAMPLES" "${paths}" arguments "${arguments}")
    execute_process(COMMAND ${ARGN} ${arguments} WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    string(REPLACE "\r\n" "\n" output "${output}")
    string(REPLACE "\r\n" "\n" errors "${errors}")
    set(${name}_result "${result}" PARENT_SCOPE)
    set(${name}_output "${output}" PARENT_SCOPE)
    set(${name}_errors "${errors}" PARENT_SCOPE)
    file(GLOB_RECURSE files RELATIVE ${dir}/${OUTPUT} ${dir}/${OUTPUT}/*)
    list(SORT files)
    set(${name}_files "${files}" PARENT_SCOPE)
endfunction()

# Fails unless runs `a` and `b` exited alike, printed the same standard output (and the
# same standard error, with ERRORS) and wrote the same files byte for byte.
function(expect_same_runs a b)
    cmake_parse_arguments(PARSE_ARGV 2 expect "ERRORS" "" "")
    if(NOT ${b}_result STREQUAL ${a}_result)
        message(FATAL_ERROR "exit status ${${a}_result}, and ${${b}_result}\n${${b}_errors}")
    endif()
    if(NOT ${b}_output STREQUAL ${a}_output)
        message(FATAL_ERROR "the outputs differ:\n${${a}_output}\n---\n${${b}_output}")
    endif()
    if(expect_ERRORS AND NOT ${b}_errors STREQUAL ${a}_errors)
        message(FATAL_ERROR "standard error differs:\n${${a}_errors}\n---\n${${b}_errors}")
    endif()
    if(NOT ${b}_files STREQUAL ${a}_files)
        message(FATAL_ERROR "written files differ: [${${a}_files}] and [${${b}_files}]")
    endif()
    foreach(file IN LISTS ${a}_files)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${a}/${OUTPUT}/${file}
                                ${WORK_DIR}/${b}/${OUTPUT}/${file} RESULT_VARIABLE differs)
        if(differs)
            message(FATAL_ERROR "${OUTPUT}/${file} differs")
        endif()
    endforeach()
    list(LENGTH ${a}_files count)
    message(STATUS "exit status ${${a}_result}, the same output and the same ${count} files")
endfunction()
