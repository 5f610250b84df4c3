# Under wine, the first program to start creates the wine prefix. Test programs that
# start at once into a prefix that does not exist yet race for it, and one of them fails
# before it runs ("chdir to /tmp/wine-.../server-...: No such file or directory"). So
# one test creates the prefix, and every test of a folder that runs programs under wine
# waits for it (a CTest fixture: `ctest -L` or `-R` brings the set-up test along).
if(KESTO_WINE AND KESTO_BUILD_TESTS)
    add_test(NAME Wine.PrefixReady COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
    set_tests_properties(Wine.PrefixReady PROPERTIES FIXTURES_SETUP wine-prefix)
endif()

# Makes every test added so far in the calling folder wait for the wine prefix, and fail
# when wine reports a crash: wine ends a thread that crashes and lets the others go on,
# so a program whose worker thread crashed at its exit still exits with 0, and wine's
# report on standard error ("wine: Unhandled page fault on ...") is what shows it.
function(kesto_tests_wait_for_emulator)
    if(NOT KESTO_WINE)
        return()
    endif()
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(tests)
        set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine-prefix
                                                 FAIL_REGULAR_EXPRESSION "wine: Unhandled")
    endif()
endfunction()
