"""Times python3-pefile and the kesto package over the same PE files, each reading every
directory, in one Python process: pefile.PE(path) (a full load: headers, sections and
every directory it knows) against kesto.open(path).to_dict() (headers, sections, every
directory, the entropy of each section and a SHA-256 of each resource's bytes), and
pefile again with that entropy and those hashes added. `kesto dump --json` over the
same files, as one process, is timed beside them.

usage: PYTHONPATH=build/bench/python python3 bench/python_vs_pefile.py KESTO [FOLDER]

FOLDER defaults to Wine's 64-bit Windows folder; its *.dll and *.exe files are read.
"""
import glob
import hashlib
import os
import subprocess
import sys
import time

import pefile

import kesto


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    tool = sys.argv[1]
    folder = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
    files = sorted(p for p in glob.glob(os.path.join(folder, "*"))
                   if p.lower().endswith((".dll", ".exe")) and os.path.isfile(p))
    size = sum(os.path.getsize(p) for p in files)

    def with_pefile():
        for path in files:
            try:
                pefile.PE(path).close()
            except pefile.PEFormatError:
                pass

    def with_pefile_and_extras():
        # What to_dict() gives beyond pefile's load: each section's entropy and the
        # SHA-256 of each resource's bytes.
        for path in files:
            try:
                pe = pefile.PE(path)
            except pefile.PEFormatError:
                continue
            for section in pe.sections:
                section.get_entropy()
            stack = [getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)]
            while stack:
                node = stack.pop()
                if node is None:
                    continue
                for entry in getattr(node, "entries", []):
                    if hasattr(entry, "directory"):
                        stack.append(entry.directory)
                    elif hasattr(entry, "data"):
                        data = entry.data.struct
                        hashlib.sha256(pe.get_data(data.OffsetToData, data.Size)).hexdigest()
            pe.close()

    def with_kesto():
        for path in files:
            try:
                kesto.open(path).to_dict()
            except kesto.NotPeFile:
                pass

    def with_tool():
        subprocess.run([tool, "dump", "--json", *files], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    kesto_time = best_of(5, with_kesto)
    tool_time = best_of(5, with_tool)
    pefile_time = best_of(1, with_pefile)
    extras_time = best_of(1, with_pefile_and_extras)
    print("%d files, %.0f MB, in %s" % (len(files), size / 1e6, folder))
    print("%-32s %9s %12s" % ("", "seconds", "files/s"))
    for name, seconds in (("python3-pefile, pefile.PE", pefile_time),
                          ("pefile.PE, entropy, SHA-256", extras_time),
                          ("kesto module, to_dict()", kesto_time),
                          ("kesto dump --json (1 process)", tool_time)):
        print("%-32s %9.3f %12.0f" % (name, seconds, len(files) / seconds))
    print("kesto module is %.0f times as fast as python3-pefile's load, %.0f times as fast as"
          " pefile giving the same" % (pefile_time / kesto_time, extras_time / kesto_time))


if __name__ == "__main__":
    main()
