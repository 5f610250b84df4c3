#!/usr/bin/env bash
# Compares what Kesto reads from the base relocation, debug, TLS and CLR runtime header
# directories with what python3-pefile reads, over PE32 and PE32+ programs and DLLs
# built here with mingw-w64, the .NET assemblies found on the machine, crafted images
# and any further PE files named on the command line.
#
# usage: check_directories.sh PRINTER FIXTURE_MAKER WORK_DIR [PE_FILE...]
# Exits 77 (skipped) when mingw-w64 or python3-pefile is not installed.
set -euo pipefail

python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pefile' 2>/dev/null; then
        python=$candidate
        break
    fi
done
for tool in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool not found (Debian package mingw-w64)"
        exit 77
    fi
done
if [ -z "$python" ]; then
    echo "skipped: python3 with pefile not found (Debian package python3-pefile)"
    exit 77
fi

printer=$(realpath "$1")
fixtures=$(realpath "$2")
work=$(realpath -m "$3")
shift 3
extra=()
for file in "$@"; do
    extra+=("$(realpath "$file")")
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# A program with relocations (mingw links with --dynamicbase), a CodeView build-id
# debug entry (-g with --build-id), a __thread variable and a TLS callback.
cat >prog.c <<'EOF'
#include <windows.h>
static void NTAPI on_tls(PVOID module, DWORD reason, PVOID reserved) {
    (void)module; (void)reason; (void)reserved;
}
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK tls_callback = on_tls;
__thread int counter = 5;
static const char* names[] = {"a", "b", "c"};
__declspec(dllexport) const char* pick(int i) { counter++; return names[i % 3]; }
int main(int argc, char** argv) { (void)argv; return pick(argc)[0]; }
EOF
files=()
for target in i686 x86_64; do
    "$target-w64-mingw32-gcc" -g -O1 -Wl,--build-id -o "prog-$target.exe" prog.c
    "$target-w64-mingw32-gcc" -g -O1 -shared -Wl,--build-id -o "prog-$target.dll" prog.c
    files+=("$work/prog-$target.exe" "$work/prog-$target.dll")
done
"$fixtures" "$work"
files+=("$work/crafted32.dll" "$work/crafted64.dll")
# .NET assemblies that Debian's CLI packages install, when there are any.
for dir in /usr/lib/cli /usr/lib/mono /usr/lib/mono-cecil; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' assembly; do
        files+=("$assembly")
    done < <(find "$dir" -name '*.dll' -size -4M -print0 | sort -z | head -z -n 20)
done
files+=("${extra[@]}")

cat >reference.py <<'EOF'
# The same lines as print_directories, read by pefile.
import struct
import sys

import pefile

CLR_FORMAT = ("IMAGE_COR20_HEADER", (
    "I,cb", "H,MajorRuntimeVersion", "H,MinorRuntimeVersion",
    "I,MetaDataRva", "I,MetaDataSize", "I,Flags", "I,EntryPointToken",
    "I,ResourcesRva", "I,ResourcesSize",
    "I,StrongNameSignatureRva", "I,StrongNameSignatureSize",
    "I,CodeManagerTableRva", "I,CodeManagerTableSize",
    "I,VTableFixupsRva", "I,VTableFixupsSize",
    "I,ExportAddressTableJumpsRva", "I,ExportAddressTableJumpsSize",
    "I,ManagedNativeHeaderRva", "I,ManagedNativeHeaderSize"))

pe = pefile.PE(sys.argv[1])
for i, block in enumerate(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])):
    words = [e.struct.Data for e in block.entries]
    print("reloc %d va=%x sizeofblock=%x count=%d:%s" % (
        i, block.struct.VirtualAddress, block.struct.SizeOfBlock, len(words),
        "".join(" %04x" % w for w in words)))
for i, entry in enumerate(getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])):
    s = entry.struct
    # Through the address where the data is mapped; through the file offset otherwise.
    if s.AddressOfRawData:
        data = pe.get_data(s.AddressOfRawData, s.SizeOfData)
    else:
        data = pe.__data__[s.PointerToRawData:s.PointerToRawData + s.SizeOfData]
    print("debug %d characteristics=%x timedatestamp=%x version=%d.%d type=%x sizeofdata=%x "
          "addressofrawdata=%x pointertorawdata=%x data=%s" % (
              i, s.Characteristics, s.TimeDateStamp, s.MajorVersion, s.MinorVersion, s.Type,
              s.SizeOfData, s.AddressOfRawData, s.PointerToRawData, bytes(data).hex()))
if hasattr(pe, "DIRECTORY_ENTRY_TLS"):
    t = pe.DIRECTORY_ENTRY_TLS.struct
    print("tls start=%x end=%x index=%x callbacks=%x zerofill=%x characteristics=%x" % (
        t.StartAddressOfRawData, t.EndAddressOfRawData, t.AddressOfIndex,
        t.AddressOfCallBacks, t.SizeOfZeroFill, t.Characteristics))
entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[14]
if entry.VirtualAddress and entry.Size:
    c = pefile.Structure(CLR_FORMAT)
    c.__unpack__(pe.get_data(entry.VirtualAddress, c.sizeof()))
    print("clr cb=%x runtime=%d.%d metadata=%x/%x flags=%x entrypoint=%x resources=%x/%x "
          "strongname=%x/%x codemanager=%x/%x vtablefixups=%x/%x exportjumps=%x/%x "
          "nativeheader=%x/%x" % (
              c.cb, c.MajorRuntimeVersion, c.MinorRuntimeVersion, c.MetaDataRva,
              c.MetaDataSize, c.Flags, c.EntryPointToken, c.ResourcesRva, c.ResourcesSize,
              c.StrongNameSignatureRva, c.StrongNameSignatureSize, c.CodeManagerTableRva,
              c.CodeManagerTableSize, c.VTableFixupsRva, c.VTableFixupsSize,
              c.ExportAddressTableJumpsRva, c.ExportAddressTableJumpsSize,
              c.ManagedNativeHeaderRva, c.ManagedNativeHeaderSize))
EOF

passed=0
failed=0
seen=""
for file in "${files[@]}"; do
    name=$(basename "$file")
    "$printer" "$file" >"$name.kesto" || true
    "$python" reference.py "$file" >"$name.pefile"
    if diff -u "$name.pefile" "$name.kesto" >"$name.diff"; then
        passed=$((passed + 1))
        echo "match: $file ($(cut -d' ' -f1 "$name.kesto" | sort | uniq -c | xargs))"
        seen="$seen $(cut -d' ' -f1 "$name.kesto" | sort -u | xargs)"
    else
        failed=$((failed + 1))
        echo "MISMATCH: $file (pefile first, then Kesto)"
        cat "$name.diff"
    fi
done

# The comparison means something only when every directory kind was there to compare.
for kind in reloc debug tls clr; do
    if ! grep -qw "$kind" <<<"$seen"; then
        echo "no matching file had a $kind directory"
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
