/* Real-file check, built with MinGW-w64 and run under Wine: what the Windows version
 * API (GetFileVersionInfoW, VerQueryValueW) and LoadStringW read from a file.
 *
 *   version_query.exe FILE TABLE KEY...
 *
 * Prints the fixed file and product versions ("1.2.3.4 5.6.7.8"), then the value of each
 * KEY in the string table TABLE ("040904b0"), or "(missing)", then string 42 of the
 * file's string tables, or "(no string 42)"; one line each, in UTF-8. Exits 1 when the
 * file has no version information. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static void printLine(const wchar_t* text) {
    char out[2048];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    fwrite(out, 1, n > 0 ? (size_t)(n - 1) : 0, stdout);
    fputc('\n', stdout);
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        return 2;
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &handle);
    void* data = size ? malloc(size) : NULL;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (!data || !GetFileVersionInfoW(argv[1], 0, size, data) ||
        !VerQueryValueW(data, L"\\", (void**)&fixed, &length)) {
        puts("no version information");
        return 1;
    }
    printf("%u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
           LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
           LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
           LOWORD(fixed->dwProductVersionLS));
    for (int i = 3; i < argc; ++i) {
        wchar_t query[512];
        wchar_t* value = NULL;
        swprintf(query, 512, L"\\StringFileInfo\\%ls\\%ls", argv[2], argv[i]);
        if (VerQueryValueW(data, query, (void**)&value, &length)) {
            printLine(value);
        } else {
            puts("(missing)");
        }
    }
    HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    wchar_t text[512];
    if (module && LoadStringW(module, 42, text, 512) > 0) {
        printLine(text);
    } else {
        puts("(no string 42)");
    }
    return 0;
}
