# Runs two builds of quarvel (REFERENCE, and CANDIDATE through EMULATOR when given) on
# copies of the samples, each in a scratch folder with an icons/ folder, and fails unless
# they print the same lines and write the same icon files byte for byte. Line ends are
# compared without carriage returns: a Windows build writes its lines in text mode.
#   cmake -DREFERENCE=... -DCANDIDATE=... [-DEMULATOR=...] -DSAMPLES_DIR=... -DWORK_DIR=...
#         -P CompareQuarvel.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(GLOB samples ${SAMPLES_DIR}/*.exe ${SAMPLES_DIR}/*.dll)

function(run_quarvel name)
    set(dir ${WORK_DIR}/${name})
    file(MAKE_DIRECTORY ${dir}/icons)
    file(COPY ${samples} DESTINATION ${dir}/samples)
    execute_process(COMMAND ${ARGN} -d samples WORKING_DIRECTORY ${dir} RESULT_VARIABLE result
                    OUTPUT_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${name} quarvel failed: ${result}")
    endif()
    string(REPLACE "\r\n" "\n" output "${output}")
    set(${name}_output "${output}" PARENT_SCOPE)
    file(GLOB icons RELATIVE ${dir}/icons ${dir}/icons/*)
    list(SORT icons)
    set(${name}_icons "${icons}" PARENT_SCOPE)
endfunction()

run_quarvel(reference ${REFERENCE})
run_quarvel(candidate ${EMULATOR} ${CANDIDATE})

if(NOT candidate_output STREQUAL reference_output)
    message(FATAL_ERROR "the outputs differ:\n${reference_output}\n---\n${candidate_output}")
endif()
if(NOT candidate_icons STREQUAL reference_icons OR NOT reference_icons)
    message(FATAL_ERROR "icon files differ: [${reference_icons}] and [${candidate_icons}]")
endif()
foreach(icon IN LISTS reference_icons)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/reference/icons/${icon}
                            ${WORK_DIR}/candidate/icons/${icon} RESULT_VARIABLE differs)
    if(differs)
        message(FATAL_ERROR "icons/${icon} differs")
    endif()
endforeach()
list(LENGTH reference_icons count)
message(STATUS "same output and the same ${count} icon files")
