# Runs one build of kesto (TOOL, through EMULATOR when given) on COPIES copies of every
# sample, once with `-j 1` and once with `-j JOBS`, each in a scratch folder, and fails
# unless both exit alike, print the same standard output and standard error and write
# the same files into the folder OUTPUT byte for byte: the threads change nothing but the
# time. ARGS are separated by commas, the subcommand first; SAMPLES stands for the
# copies.
#   cmake -DTOOL=... [-DEMULATOR=...] -DARGS=... -DOUTPUT=... -DJOBS=... -DCOPIES=...
#         -DSAMPLES_DIR=... -DWORK_DIR=... -P CompareJobs.cmake
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/SampleRuns.cmake)

# -j goes right after the subcommand.
string(REPLACE "," ";" arguments "${ARGS}")
set(runs one many)
set(runJobs 1 ${JOBS})
foreach(run jobs IN ZIP_LISTS runs runJobs)
    set(withJobs ${arguments})
    list(INSERT withJobs 1 -j ${jobs})
    list(JOIN withJobs "," ARGS)
    run_on_samples(${run} ${EMULATOR} ${TOOL})
endforeach()
# A run that read nothing (a usage error) would agree with the other just as well.
if(NOT one_result MATCHES "^[01]$" OR one_output STREQUAL "")
    message(FATAL_ERROR "exit status ${one_result} and no output on one thread:\n${one_errors}")
endif()
expect_same_runs(one many ERRORS)
