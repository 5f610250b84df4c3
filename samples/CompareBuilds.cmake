# Runs two builds of one tool (REFERENCE, and CANDIDATE through EMULATOR when given) with
# the same arguments on copies of the samples, each in a scratch folder, and fails unless
# they exit alike, print the same standard output and write the same files into the
# folder OUTPUT byte for byte. Lines are compared without carriage returns (a Windows
# build writes in text mode) and, with PATHS=ON, the candidate's backslashes as slashes,
# for a tool that prints the paths it joins with its own separator (no sample name holds
# either; JSON output keeps its backslashes, which are escapes). ARGS are separated by
# commas; SAMPLES stands for the sample files.
#   cmake -DREFERENCE=... -DCANDIDATE=... [-DEMULATOR=...] -DARGS=... -DOUTPUT=...
#         -DSAMPLES_DIR=... -DWORK_DIR=... [-DPATHS=ON] -P CompareBuilds.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(GLOB samples RELATIVE ${SAMPLES_DIR} ${SAMPLES_DIR}/*.exe ${SAMPLES_DIR}/*.dll)
list(SORT samples)
list(TRANSFORM samples PREPEND samples/ OUTPUT_VARIABLE samplePaths)
list(TRANSFORM samples PREPEND ${SAMPLES_DIR}/ OUTPUT_VARIABLE sampleFiles)
string(REPLACE "," ";" arguments "${ARGS}")
string(REPLACE "SAMPLES" "${samplePaths}" arguments "${arguments}")

function(run_build name)
    set(dir ${WORK_DIR}/${name})
    file(MAKE_DIRECTORY ${dir}/${OUTPUT})
    file(COPY ${sampleFiles} DESTINATION ${dir}/samples)
    execute_process(COMMAND ${ARGN} ${arguments} WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output)
    string(REPLACE "\r\n" "\n" output "${output}")
    set(${name}_result "${result}" PARENT_SCOPE)
    set(${name}_output "${output}" PARENT_SCOPE)
    file(GLOB_RECURSE files RELATIVE ${dir}/${OUTPUT} ${dir}/${OUTPUT}/*)
    list(SORT files)
    set(${name}_files "${files}" PARENT_SCOPE)
endfunction()

run_build(reference ${REFERENCE})
run_build(candidate ${EMULATOR} ${CANDIDATE})
if(PATHS)
    string(REPLACE "\\" "/" candidate_output "${candidate_output}")
endif()

if(NOT candidate_result STREQUAL reference_result)
    message(FATAL_ERROR "exit status ${reference_result}, and ${candidate_result}")
endif()
if(NOT candidate_output STREQUAL reference_output)
    message(FATAL_ERROR "the outputs differ:\n${reference_output}\n---\n${candidate_output}")
endif()
if(NOT candidate_files STREQUAL reference_files)
    message(FATAL_ERROR "written files differ: [${reference_files}] and [${candidate_files}]")
endif()
foreach(file IN LISTS reference_files)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/reference/${OUTPUT}/${file}
                            ${WORK_DIR}/candidate/${OUTPUT}/${file} RESULT_VARIABLE differs)
    if(differs)
        message(FATAL_ERROR "${OUTPUT}/${file} differs")
    endif()
endforeach()
list(LENGTH reference_files count)
message(STATUS "exit status ${reference_result}, the same output and the same ${count} files")
