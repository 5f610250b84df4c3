# Paths for kesto.pc that follow the package when it is installed under another prefix.

# `out` becomes ${pcfiledir} followed by the way up from `installDir` (relative to the
# prefix) to the prefix, or the configured prefix when `installDir` is absolute.
function(kesto_prefix_from installDir out)
    if(IS_ABSOLUTE "${installDir}")
        set(${out} "${CMAKE_INSTALL_PREFIX}" PARENT_SCOPE)
        return()
    endif()
    file(RELATIVE_PATH up "/prefix/${installDir}" "/prefix")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(${out} "\${pcfiledir}/${up}" PARENT_SCOPE)
endfunction()

# `out` becomes `dir` as seen from the .pc file: below ${prefix} when relative.
function(kesto_path_below_prefix dir out)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
