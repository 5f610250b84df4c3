# Header-only libraries in a cross-build. Debian installs CLI11 and nlohmann-json for
# the build machine only, and their packages point at /usr/include, which must not
# reach a cross-compiler (its C library headers would shadow the target's). The one
# folder of headers each needs is linked into a folder of its own in the build tree,
# and an interface target of the package's name points there.
#   kesto_host_header_library(CLI11::CLI11 CLI)
function(kesto_host_header_library target folder)
    if(TARGET ${target})
        return()
    endif()
    string(MAKE_C_IDENTIFIER ${target} name)
    find_path(KESTO_HOST_${name}_DIR ${folder} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
              NO_DEFAULT_PATH REQUIRED)
    set(staged ${CMAKE_BINARY_DIR}/host-headers/${name})
    file(MAKE_DIRECTORY ${staged})
    file(CREATE_LINK ${KESTO_HOST_${name}_DIR}/${folder} ${staged}/${folder} SYMBOLIC)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${target} SYSTEM INTERFACE ${staged})
endfunction()
