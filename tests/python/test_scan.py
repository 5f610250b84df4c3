# python3 -m kesto.scan: every input exactly once, as the tool's JSON line or an error,
# also when a worker process is killed in the middle of a scan.
import collections
import json
import logging
import os
import shutil
import signal
import subprocess
import sys
import threading

import pytest

from kesto import scan
from conftest import FULL_IMAGES, SAMPLES, cli_dump

try:
    import distributed
except ImportError:  # the package's extra `scan`; only the first test runs without it
    distributed = None
needs_dask = pytest.mark.skipif(distributed is None, reason="Dask (distributed) is not installed")


def test_without_dask_the_command_says_in_one_line_what_to_install(tmp_path):
    # None in sys.modules makes `import distributed` fail as in an environment without it.
    run = ("import runpy, sys; sys.modules['distributed'] = None; "
           "runpy.run_module('kesto.scan', run_name='__main__')")
    out = tmp_path / "out.jsonl"
    result = subprocess.run([sys.executable, "-c", run, str(SAMPLES), "-o", str(out)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.count("\n") == 1 and 'pip install "kesto[scan]"' in result.stderr
    assert not out.exists()


def files_of(lines):
    return collections.Counter(json.loads(line)["file"] for line in lines)


@needs_dask
def test_the_command_writes_one_line_per_input(tmp_path):
    inputs = tmp_path / "in"
    (inputs / "deeper").mkdir(parents=True)
    for sample in SAMPLES.glob("*.*"):
        if sample.suffix in (".exe", ".dll"):
            shutil.copy(sample, inputs / sample.name)
    shutil.copy(FULL_IMAGES[64], inputs / "deeper" / "full.dll")
    # A name that is no UTF-8: the line gives its bytes as Latin-1, as the tool does.
    shutil.copy(FULL_IMAGES[32], os.fsdecode(bytes(inputs / "deeper") + b"/odd\xff.dll"))
    missing = str(tmp_path / "missing.exe")
    out = tmp_path / "out.jsonl"
    subprocess.run([sys.executable, "-m", "kesto.scan", str(inputs), missing, "-o", str(out),
                    "--workers", "2", "--batch-size", "2"], check=True, timeout=120)

    lines = out.read_bytes().splitlines(keepends=True)
    paths = [str(p) for p in sorted(inputs.rglob("*")) if p.is_file()] + [missing]
    expected = [os.fsencode(p).decode("latin-1") for p in paths]
    assert files_of(lines) == collections.Counter(expected)
    by_file = {json.loads(line)["file"]: line for line in lines}
    dumps = cli_dump(paths)
    assert "%s/deeper/odd\xff.dll" % inputs in dumps
    for path in expected:
        assert json.loads(by_file[path]) == dumps[path]
    assert json.loads(by_file[missing])["errors"]["input"]["message"] == "no such file"
    notes = json.loads(by_file[str(inputs / "notes.exe")])
    assert notes["errors"]["input"]["message"].startswith("not a PE image")


class SignallingOutput:
    """A binary stream that collects what is written and says when the first batch came."""

    def __init__(self):
        self.chunks = []
        self.first = threading.Event()

    def write(self, data):
        self.chunks.append(data)
        self.first.set()

    def flush(self):
        pass


@needs_dask
def test_a_killed_worker_loses_no_file_and_repeats_none(tmp_path):
    # Enough files that the scan is still running when the first batch is in.
    seed = FULL_IMAGES[32].read_bytes()
    files = []
    for i in range(3000):
        path = tmp_path / ("f%04d.dll" % i)
        path.write_bytes(seed)
        files.append(str(path))

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        victim = next(iter(client.run(os.getpid).values()))
        out = SignallingOutput()
        done = []
        runner = threading.Thread(target=lambda: done.append(scan.scan(client, files, out, 5)))
        runner.start()
        assert out.first.wait(60)
        written_before_kill = sum(chunk.count(b"\n") for chunk in out.chunks)
        os.kill(victim, signal.SIGKILL)
        runner.join(120)
        assert not runner.is_alive()

    assert written_before_kill < len(files), "the scan ended before the kill"
    lines = b"".join(out.chunks).splitlines()
    assert done == [len(files)]
    assert files_of(lines) == collections.Counter(files)
    expected = json.loads(lines[0])
    expected.pop("file")
    for line in lines:
        record = json.loads(line)
        record.pop("file")
        assert record == expected  # each a full dump, none an error
