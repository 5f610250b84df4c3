"""Scan folders of PE files on a Dask cluster into one JSON line per file.

    python3 -m kesto.scan PATH... -o OUT.jsonl [--workers N] [--scheduler ADDRESS]

Each line is the object `kesto dump --json` prints for the file, also for a file that
cannot be read as a PE file (its "errors" then hold "input", with a message that says
why; a file whose read runs out of memory gives {"file": PATH, "error": WHY}). Folders
are searched recursively; links to folders are not followed. Files go to the workers in
batches, and every input appears in the output exactly once, in the order the batches finish:
a batch whose worker dies is run again by the scheduler, and its lines are written only
when it completes.

Without --scheduler a local cluster of --workers processes (one thread each) runs the
scan; with it, an existing cluster does (`dask scheduler` and `dask worker` on other
machines), which must see the files at the same paths.
"""

import argparse
import contextlib
import json
import logging
import os
import sys
import time
from typing import Iterable, Iterator, List, Optional, Sequence

from . import _kesto

#: Files per task: one task per file would cost the scheduler more than the parse.
DEFAULT_BATCH_SIZE = 64


def error_line(path: str, error: str) -> bytes:
    return (json.dumps({"file": path, "error": error}) + "\n").encode()


def scan_file(path: str) -> bytes:
    """The output line of one file, newline included."""
    try:
        # As bytes: a file name need not be valid UTF-8.
        return _kesto.dump_record(os.fsencode(path))
    except Exception as error:  # out of memory
        return error_line(path, "read failed: %s: %s" % (type(error).__name__, error))


def scan_batch(paths: Sequence[str]) -> bytes:
    """The output lines of a batch of files (the task a worker runs)."""
    return b"".join(scan_file(path) for path in paths)


def input_files(paths: Iterable[str]) -> Iterator[str]:
    """The files named, and the files below the folders named, in sorted order."""
    for path in paths:
        if os.path.isdir(path):
            for folder, subfolders, files in os.walk(path):
                subfolders.sort()
                for name in sorted(files):
                    yield os.path.join(folder, name)
        else:
            yield path


def batches(files: Sequence[str], size: int) -> List[List[str]]:
    return [list(files[i : i + size]) for i in range(0, len(files), size)]


def scan(client, files: Sequence[str], out, batch_size: int = DEFAULT_BATCH_SIZE,
         progress=None) -> int:
    """Scans `files` on the cluster of `client`, writing each batch's lines to the binary
    stream `out` as the batch finishes. Returns the number of lines written.

    A batch that fails as a whole (its workers died more often than the scheduler's
    allowed-failures setting lets it retry) is written as one error line per file.
    """
    from distributed import as_completed

    work = batches(files, batch_size)
    # pure=False: a batch listed twice is still two tasks, and no key meets another scan's.
    futures = client.map(scan_batch, work, pure=False)
    batch_of = {future.key: batch for future, batch in zip(futures, work)}
    written = 0
    for future in as_completed(futures):
        batch = batch_of[future.key]
        try:
            lines = future.result()
        except Exception as error:  # the task was lost for good: say so for each file
            reason = "scan failed: %s: %s" % (type(error).__name__, error)
            lines = b"".join(error_line(path, reason) for path in batch)
        out.write(lines)
        written += len(batch)
        future.release()
        if progress is not None:
            progress(written, len(files))
    out.flush()
    return written


def _progress(stream):
    last = [0.0]

    def report(done, total):
        now = time.monotonic()
        if done == total or now - last[0] >= 1.0:
            last[0] = now
            stream.write("\rkesto.scan: %d of %d files" % (done, total))
            if done == total:
                stream.write("\n")
            stream.flush()

    return report


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m kesto.scan",
        description="Dump PE files to JSON lines on a Dask cluster, one line per file.",
    )
    parser.add_argument("paths", nargs="+", metavar="PATH", help="files and folders to scan")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.jsonl",
                        help="the file the lines go to ('-' for standard output)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="processes of the local cluster (default: one per core)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="use the cluster of this scheduler (tcp://host:8786) instead")
    parser.add_argument("--batch-size", type=int, default=DEFAULT_BATCH_SIZE, metavar="B",
                        help="files per task (default %(default)s)")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    args = parser.parse_args(argv)
    if args.workers < 1 or args.batch_size < 1:
        parser.error("--workers and --batch-size take a number of at least 1")

    try:
        from distributed import Client, LocalCluster
    except ImportError as error:
        if (error.name or "").partition(".")[0] not in ("distributed", "dask"):
            raise  # Dask is there but broken: its own error says more
        sys.stderr.write('kesto.scan needs Dask, which %s lacks: pip install "kesto[scan]", '
                         "or apt-get install python3-distributed for Debian's python3 (which "
                         "a virtual environment sees when made with --system-site-packages)\n"
                         % sys.executable)
        return 1

    started = time.monotonic()
    files = list(input_files(args.paths))
    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            cluster = stack.enter_context(
                LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                             dashboard_address=None, silence_logs=logging.CRITICAL))
            client = stack.enter_context(Client(cluster))
        if args.output == "-":
            out = sys.stdout.buffer
        else:
            out = stack.enter_context(open(args.output, "wb"))
        progress = None if args.quiet or not sys.stderr.isatty() else _progress(sys.stderr)
        ready = time.monotonic()
        scan(client, files, out, args.batch_size, progress)
        finished = time.monotonic()
        workers = len(client.scheduler_info()["workers"])
    if not args.quiet:
        sys.stderr.write("kesto.scan: %d files in %.2f s on %d workers (%.2f s of it to set up)\n"
                         % (len(files), finished - started, workers, ready - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
