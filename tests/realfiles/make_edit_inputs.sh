#!/usr/bin/env bash
# Writes the inputs of the kesto edit checks into WORK: in/ the PE files to edit
# (MinGW-w64 builds, PE32 and PE32+, with and without their COFF symbol table, of a
# console program without resources and of the same program with an icon and version
# information, and, when Wine is installed, its
# regedit.exe and comdlg32.dll; when Go is installed, Go programs for AMD64, i386 and
# ARM64 without resources and with a .syso of resources, each with a payload appended
# that the program checks itself; when mcs is installed, .NET assemblies for x86 and
# x64), src/ the files the edits take (.ico files, app.manifest, data.bin), and
# edit_checker.exe, the MinGW-w64 build of fixtures/edit_checker.c.
#
#   make_edit_inputs.sh INPUTS WORK
#
# With KESTO_EDIT_GIVEN_ONLY=1, in/ stays empty: only src/ and edit_checker.exe are made.
#
# INPUTS is the check_icons_inputs program that writes the .ico files. The caller has
# checked that the cross compilers and windres are installed.
set -euo pipefail
inputs=$1
work=$2
here=$(dirname "$(realpath "$0")")
mkdir -p "$work/src" "$work/in"
programs=1
[ "${KESTO_EDIT_GIVEN_ONLY:-0}" = 1 ] && programs=0
"$inputs" "$work/src"

cat >"$work/src/iconver.rc" <<'EOF'
1 ICON "green.ico"
1 VERSIONINFO
FILEVERSION 1, 0, 0, 0
PRODUCTVERSION 1, 0, 0, 0
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904B0"
        BEGIN
            VALUE "CompanyName", "Original Company"
            VALUE "FileDescription", "Original description"
            VALUE "FileVersion", "1.0.0.0"
            VALUE "ProductVersion", "1.0.0.0"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200
    END
END
EOF
if [ "$programs" = 1 ]; then
    for bits in 32 64; do
        case $bits in
            32) cc=i686-w64-mingw32-gcc windres=i686-w64-mingw32-windres ;;
            64) cc=x86_64-w64-mingw32-gcc windres=x86_64-w64-mingw32-windres ;;
        esac
        "$cc" -O1 -o "$work/in/hello$bits.exe" "$here/fixtures/hello.c"
        (cd "$work/src" && "$windres" iconver.rc -O coff -o "iconver$bits.res")
        "$cc" -O1 -o "$work/in/iconver$bits.exe" "$here/fixtures/hello.c" "$work/src/iconver$bits.res"
        # Stripped too: without the COFF symbol table some editors refuse them.
        for program in hello iconver; do
            "$cc" -s -O1 -o "$work/in/$program$bits-stripped.exe" "$here/fixtures/hello.c" \
                $([ $program = iconver ] && echo "$work/src/iconver$bits.res")
        done
    done
fi
x86_64-w64-mingw32-gcc -municode -O1 -o "$work/edit_checker.exe" "$here/fixtures/edit_checker.c" \
    -lversion -lshell32 -lgdi32
if [ "$programs" = 1 ]; then
    for wineDir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows; do
        if [ -f "$wineDir/regedit.exe" ] && [ -f "$wineDir/comdlg32.dll" ]; then
            cp "$wineDir/regedit.exe" "$work/in/wine-regedit.exe"
            cp "$wineDir/comdlg32.dll" "$work/in/wine-comdlg32.dll"
            break
        fi
    done

    # Go's own linker lays programs out unlike MinGW-w64's: .reloc and a .symtab section
    # sit before the COFF symbol table, and a .syso's resources become the last section.
    # llvm-windres writes the .syso for every machine (windres knows no ARM64).
    llvmWindres=$(command -v llvm-windres || command -v llvm-windres-14 || true)
    if command -v go >/dev/null && [ -n "$llvmWindres" ]; then
        export GOCACHE="$work/go/cache" GOPATH="$work/go/path" GOPROXY=off GOFLAGS=-mod=mod CGO_ENABLED=0
        # The payload: 3000 bytes, the marker and its length, 0x0BB8.
        head -c 3000 < <(yes kesto-payload) >"$work/src/payload"
        printf 'KESTOPAYLOAD\xb8\x0b\x00\x00' >>"$work/src/payload"
        for arch in amd64 386 arm64; do
            case $arch in
                amd64) target=x86_64-w64-mingw32 ;;
                386) target=i686-w64-mingw32 ;;
                arm64) target=aarch64-w64-mingw32 ;;
            esac
            for kind in plain rsrc; do
                build="$work/go/$arch-$kind"
                mkdir -p "$build"
                cp "$here/fixtures/gopayload/main.go" "$here/fixtures/gopayload/go.mod" "$build/"
                if [ $kind = rsrc ]; then
                    (cd "$work/src" && "$llvmWindres" --target=$target -O coff -i iconver.rc \
                        -o "$build/rsrc_windows_$arch.syso")
                fi
                name=go-$arch.exe
                [ $kind = plain ] || name=go-$arch-$kind.exe
                (cd "$build" && GOOS=windows GOARCH=$arch go build -o "$work/in/$name" .)
                cat "$work/src/payload" >>"$work/in/$name"
            done
        done
    fi
    # mcs writes headers of 0x200 bytes that end 16 bytes behind the section table of .text,
    # .rsrc and .reloc: no room for another section header.
    if command -v mcs >/dev/null; then
        for platform in x86 x64; do
            mcs -nologo -platform:$platform -out:"$work/in/dotnet-$platform.exe" "$here/fixtures/hello.cs"
        done
    fi
fi

cat >"$work/src/app.manifest" <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Kesto.EditCheck" version="1.0.0.0"/>
</assembly>
EOF
printf 'data for the edit check\0\1\2\3' >"$work/src/data.bin"
# 100 KB of pseudo-random bytes, the same each time: no byte value stands out, which
# python3-pefile would report.
python3 -c 'import random, sys; r = random.Random(19); sys.stdout.buffer.write(r.randbytes(102400))' \
    >"$work/src/large.bin"
