# to_dict() against `kesto dump --json` on real PE files: programs and DLLs built here
# with mingw-w64, its runtime DLLs, and Wine's Windows folders when installed. Skipped
# when none of these is on the machine.
import glob
import shutil
import subprocess

import pytest

import kesto
from conftest import cli_dump, same_json

FOLDERS = [
    "/usr/lib/gcc/i686-w64-mingw32/*/*.dll",
    "/usr/lib/gcc/x86_64-w64-mingw32/*/*.dll",
    "/usr/i686-w64-mingw32/lib/*.dll",
    "/usr/x86_64-w64-mingw32/lib/*.dll",
    "/usr/lib/i386-linux-gnu/wine/i386-windows/*",
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*",
]

PROGRAM = r"""
#include <windows.h>
__declspec(dllexport) int exported(int x) { return x + 1; }
__thread int counter = 5;
int main(int argc, char** argv) { (void)argv; counter += argc; return (int)GetTickCount(); }
"""


def mingw_builds(folder):
    built = []
    source = folder / "prog.c"
    source.write_text(PROGRAM)
    for target in ("i686", "x86_64"):
        compiler = shutil.which(target + "-w64-mingw32-gcc")
        if compiler is None:
            continue
        for name, flags in (("prog.exe", []), ("prog.dll", ["-shared"])):
            output = folder / (target + "-" + name)
            subprocess.run([compiler, "-O1", "-g", *flags, "-o", str(output), str(source)],
                           check=True)
            built.append(str(output))
    return built


def test_to_dict_is_the_tools_json_on_real_files(tmp_path):
    files = mingw_builds(tmp_path)
    for pattern in FOLDERS:
        files += sorted(glob.glob(pattern))
    if not files:
        pytest.skip("no mingw-w64 and no Wine on this machine")
    dumps = cli_dump(files)
    compared = 0
    for path in files:
        if path not in dumps:  # no PE file the tool reads; the module says so too
            with pytest.raises(kesto.NotPeFile):
                kesto.open(path)
            continue
        assert same_json(kesto.open(path).to_dict(), dumps[path]), path
        compared += 1
    assert compared > 0
