# Warnings for the project's own targets only; consumers of the installed package never
# see these flags. Warnings as errors are a developer's and CI's choice (the default and
# asan presets turn them on), never a default for someone building a release.
option(KESTO_WARNINGS_AS_ERRORS "Treat warnings in Kesto's own targets as errors" OFF)

function(kesto_set_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                 -Wsign-conversion -Wnon-virtual-dtor)
        # GCC 12 reports overlapping copies inside its own std::string for
        # "text" + std::to_string(...) once the optimiser inlines them, in code that
        # changed nowhere near (its bug 105651): the report comes and goes with inlining.
        # The sanitizer build checks real overlaps at run time.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
            target_compile_options(${target} PRIVATE -Wno-restrict)
        endif()
        if(KESTO_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()
