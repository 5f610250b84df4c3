/* Real-file check, built with MinGW-w64 and run under Wine: what the Windows API reads
 * from a file's resources: the version API (GetFileVersionInfoW, VerQueryValueW),
 * LoadStringW and LoadImageW.
 *
 *   resource_query.exe FILE TABLE KEY...
 *
 * Prints the fixed file and product versions ("1.2.3.4 5.6.7.8"), then the value of each
 * KEY in the string table TABLE ("040904b0"), or "(missing)", then string 42 of the
 * file's string tables, or "(no string 42)", then for 16 and 48 pixels the icon that
 * LoadImageW makes of the file's first icon group: "icon 16: 16x16 #rrggbb", its size
 * and the colour of its centre pixel, or "icon 16: none". One line each, in UTF-8.
 * Exits 1 when the file has no version information. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static BOOL CALLBACK takeFirst(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR out) {
    (void)module;
    (void)type;
    *(LPWSTR*)out = IS_INTRESOURCE(name) ? name : _wcsdup(name);
    return FALSE;
}

static void printIcon(HMODULE module, LPCWSTR group, int size) {
    HICON icon = group ? (HICON)LoadImageW(module, group, IMAGE_ICON, size, size, 0) : NULL;
    ICONINFO info;
    BITMAP bitmap;
    if (!icon || !GetIconInfo(icon, &info) ||
        !GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
        printf("icon %d: none\n", size);
        return;
    }
    BITMAPINFO format = {0};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = bitmap.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    DWORD* pixels = malloc((size_t)bitmap.bmWidth * (size_t)bitmap.bmHeight * 4);
    HDC screen = GetDC(NULL);
    GetDIBits(screen, info.hbmColor, 0, (UINT)bitmap.bmHeight, pixels, &format, DIB_RGB_COLORS);
    const DWORD centre = pixels[(bitmap.bmHeight / 2) * bitmap.bmWidth + bitmap.bmWidth / 2];
    printf("icon %d: %ldx%ld #%06lx\n", size, bitmap.bmWidth, bitmap.bmHeight,
           (unsigned long)(centre & 0xFFFFFF));
}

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
    LPWSTR group = NULL;
    if (module) {
        EnumResourceNamesW(module, (LPCWSTR)RT_GROUP_ICON, takeFirst, (LONG_PTR)&group);
    }
    printIcon(module, group, 16);
    printIcon(module, group, 48);
    return 0;
}
