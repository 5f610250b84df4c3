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
include(${CMAKE_CURRENT_LIST_DIR}/SampleRuns.cmake)

run_on_samples(reference ${REFERENCE})
run_on_samples(candidate ${EMULATOR} ${CANDIDATE})
# Standard error passes through, where the test shows it (and wine's crash reports in it
# fail the test).
if(reference_errors OR candidate_errors)
    message("${reference_errors}${candidate_errors}")
endif()
if(PATHS)
    string(REPLACE "\\" "/" candidate_output "${candidate_output}")
endif()
expect_same_runs(reference candidate)
