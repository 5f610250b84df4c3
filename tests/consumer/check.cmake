# Installs the built library (and the tools, when built) into a scratch prefix, then
# builds the consumer program outside the tree twice, through find_package and through
# pkg-config, and runs each on its own binary. SHARED says whether the library was
# built shared: the consumer must then run against the installed libkesto.so.0.
#   cmake -DKESTO_BINARY_DIR=... -DCONSUMER_SOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=...
#         -DCMAKE_CXX_COMPILER=... -DCXX_FLAGS=... -DLINKER_FLAGS=... -DSHARED=ON|OFF
#         -DTOOLS=ON|OFF -DREPORT=ON|OFF -DPE_SAMPLE=... -P check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(result)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

run("installing" ${CMAKE_COMMAND} --install ${KESTO_BINARY_DIR} --prefix ${prefix})

# What the library's kind leaves in the prefix.
set(libraryDir ${prefix}/${LIBDIR})
if(SHARED)
    set(expected ${libraryDir}/libkesto.so ${libraryDir}/libkesto.so.0
                 ${libraryDir}/libkesto_edit.so.0)
    set(unexpected ${libraryDir}/libkesto.a)
else()
    set(expected ${libraryDir}/libkesto.a ${libraryDir}/libkesto_edit.a)
    set(unexpected ${libraryDir}/libkesto.so)
endif()
if(REPORT)
    string(REPLACE "libkesto." "libkesto_report." reportLibraries "${expected}")
    list(FILTER reportLibraries INCLUDE REGEX "libkesto_report")
    list(APPEND expected ${reportLibraries} ${libraryDir}/pkgconfig/kesto-report.pc
         ${prefix}/include/kesto/report/DumpJson.h)
endif()
foreach(file ${expected} ${libraryDir}/pkgconfig/kesto.pc ${libraryDir}/pkgconfig/kesto-edit.pc
        ${prefix}/include/kesto/Kesto.h ${prefix}/include/kesto/FileEdit.h)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
if(EXISTS ${unexpected})
    message(FATAL_ERROR "installed, but not built: ${unexpected}")
endif()

# The internal helpers stay out of the installed headers.
foreach(internal FileIo.h FileWindow.h)
    if(EXISTS ${prefix}/include/kesto/${internal})
        message(FATAL_ERROR "internal header installed: ${internal}")
    endif()
endforeach()

# Runs a consumer binary on itself (any file of 64 bytes or more reads as a DOS header),
# and has it edit the PE sample into the work folder. The shared library is found
# through the library path the user would set.
function(check_consumer binary how)
    set(edited ${WORK_DIR}/edited-${how}.exe)
    run("running the ${how} consumer" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libraryDir}
        ${binary} ${binary} ${PE_SAMPLE} ${edited})
    if(NOT output MATCHES "^e_lfanew.*\nedited .*: 3 bytes\n$")
        message(FATAL_ERROR "the ${how} consumer printed: ${output}")
    endif()
    # The report's record of a file that is no PE image.
    if(REPORT AND NOT output MATCHES "\nreport {\"file\":\"self\",.*\"input\":{\"class\":\"InvalidFormat\"")
        message(FATAL_ERROR "the ${how} consumer printed no report: ${output}")
    endif()
    if(SHARED)
        run("listing the ${how} consumer's libraries" ${CMAKE_COMMAND} -E env
            LD_LIBRARY_PATH=${libraryDir} ldd ${binary})
        if(NOT output MATCHES "libkesto\\.so\\.0 => ${libraryDir}")
            message(FATAL_ERROR "the ${how} consumer does not load the installed libkesto.so.0:\n${output}")
        endif()
    endif()
endfunction()

# CMake: find_package(Kesto) and Kesto::kesto.
run("configuring the CMake consumer" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR}
    -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run("building the CMake consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
check_consumer(${WORK_DIR}/build/consumer CMake)

# pkg-config: the compiler called by hand with what `pkg-config kesto` gives.
set(ENV{PKG_CONFIG_PATH} ${libraryDir}/pkgconfig)
set(static "")
if(NOT SHARED)
    set(static --static)
endif()
set(pkgModule kesto-edit)
set(pkgDefines)
if(REPORT)
    list(APPEND pkgModule kesto-report)
    set(pkgDefines -DKESTO_CONSUMER_REPORT)
endif()
run("asking pkg-config" pkg-config ${static} --cflags --libs ${pkgModule})
separate_arguments(pkgFlags UNIX_COMMAND "${output}")
separate_arguments(compilerFlags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linkerFlags UNIX_COMMAND "${LINKER_FLAGS}")
run("building the pkg-config consumer" ${CMAKE_CXX_COMPILER} -std=c++20 ${compilerFlags}
    ${pkgDefines} ${CONSUMER_SOURCE_DIR}/main.cpp -o ${WORK_DIR}/consumer-pkg-config ${pkgFlags} ${linkerFlags})
check_consumer(${WORK_DIR}/consumer-pkg-config pkg-config)

# The tools go to bin/ and run from there as installed, without a library path.
if(TOOLS)
    run("running the installed quarvel" ${prefix}/bin/quarvel -f ${prefix}/bin/quarvel)
    run("running the installed kesto" ${prefix}/bin/kesto --version)
endif()
