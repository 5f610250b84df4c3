"""Builds the Python package kesto, as a wheel or a source archive, for the interpreter
that runs this module: the build backend that pip and `python3 -m build` call (PEP 517).

It needs nothing beyond the standard library, so that `pip install .` works offline in a
fresh virtual environment of any Python 3: such an environment holds no `wheel` package,
and from 3.12 on no setuptools either. CMake stays the one build definition: the backend
configures the source tree with the Python package on, for this interpreter, builds the
extension's target, and puts into the wheel what `cmake --install --component python`
installs. A build from a checkout keeps its CMake folder under build/wheel/, one per
interpreter, so that building again (a wheel, then `pip install .`) only checks it.
"""

import base64
import csv
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

NAME = "kesto"
SUMMARY = "Read, query and change PE32 and PE32+ files (Windows programs and DLLs)"
REQUIRES_PYTHON = ">=3.10"  # the module uses the C API of 3.10
# Dask runs `python3 -m kesto.scan`; the rest of the package needs nothing.
EXTRAS = {"scan": ["distributed"]}


def _source_dir() -> Path:
    return Path.cwd()  # PEP 517 runs every hook in the source tree


def _version() -> str:
    """The project's version, from the project() call of the top CMakeLists.txt."""
    text = (_source_dir() / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*Kesto\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project(Kesto VERSION ...) in CMakeLists.txt")
    return match.group(1)


def _metadata() -> str:
    lines = ["Metadata-Version: 2.1", "Name: " + NAME, "Version: " + _version(),
             "Summary: " + SUMMARY, "Requires-Python: " + REQUIRES_PYTHON]
    for extra, requirements in EXTRAS.items():
        lines.append("Provides-Extra: " + extra)
        lines += ['Requires-Dist: %s; extra == "%s"' % (r, extra) for r in requirements]
    return "\n".join(lines) + "\n"


def _wheel_tag() -> str:
    """python-abi-platform of this interpreter, as pip reckons it: cp311-cp311-linux_x86_64."""
    implementation = sys.implementation.name
    short = {"cpython": "cp", "pypy": "pp"}.get(implementation, implementation)
    python = "%s%d%d" % (short, sys.version_info[0], sys.version_info[1])
    soabi = sysconfig.get_config_var("SOABI") or ""
    if implementation == "cpython" and soabi.startswith("cpython-"):
        abi = "cp" + soabi.split("-")[1]  # cp311, cp311d, cp313t
    else:
        abi = re.sub(r"[-.]", "_", soabi) or "none"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "-".join((python, abi, platform))


def _dist_info() -> str:
    return "%s-%s.dist-info" % (NAME, _version())


def _wheel_text() -> str:
    return ("Wheel-Version: 1.0\nGenerator: kesto_build\nRoot-Is-Purelib: false\n"
            "Tag: %s\n" % _wheel_tag())


def _cmake() -> str:
    cmake = shutil.which("cmake")
    if not cmake:
        raise RuntimeError("building kesto needs CMake 3.25 or later and a C++20 compiler "
                           "(on Debian, tools/setup.sh installs what is missing)")
    return cmake


def _interpreter() -> str:
    """This interpreter, through any virtual environment's link: the one whose headers
    and ABI the extension is built for, the same for every environment made from it."""
    return os.path.realpath(sys.executable)


def _cores() -> int:
    """The cores this process may run on (a CPU affinity mask counts, as for nproc)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def _build_dir(scratch: Path) -> Path:
    source = _source_dir()
    if not os.access(source, os.W_OK):
        return scratch / "cmake"
    key = hashlib.sha256(_interpreter().encode()).hexdigest()[:8]
    return source / "build" / "wheel" / ("%s-%s" % (_wheel_tag(), key))


def _run(step: str, command) -> None:
    """Runs a CMake step; its own output above says what went wrong."""
    try:
        subprocess.run(command, check=True)
    except subprocess.CalledProcessError as error:
        raise SystemExit("kesto: %s with CMake failed (status %d); on Debian, tools/setup.sh "
                         "installs what the build needs" % (step, error.returncode))


def _build_package(scratch: Path) -> Path:
    """Builds the extension and installs the package below `scratch`; returns the folder
    that holds `kesto/`."""
    cmake = _cmake()
    build = _build_dir(scratch)
    _run("configuring", [cmake, "-S", str(_source_dir()), "-B", str(build),
                         "-DCMAKE_BUILD_TYPE=Release", "-DKESTO_BUILD_PYTHON=ON",
                         "-DKESTO_BUILD_APPS=OFF", "-DKESTO_BUILD_TESTS=OFF",
                         "-DKESTO_INSTALL=OFF", "-DBUILD_SHARED_LIBS=OFF",
                         "-DPython_EXECUTABLE=" + _interpreter(), "-DKESTO_PYTHON_INSTALL_DIR=."])
    jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(_cores())]
    _run("building", [cmake, "--build", str(build), "--target", "kesto_python"] + jobs)
    staging = scratch / "package"
    _run("installing", [cmake, "--install", str(build), "--component", "python",
                        "--prefix", str(staging)])
    if not (staging / NAME / "__init__.py").is_file():
        raise RuntimeError("cmake --install --component python installed no kesto package")
    return staging


def _zip_time():
    """SOURCE_DATE_EPOCH when set, so that a rebuild gives the same bytes; else 1980."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        return time.gmtime(max(int(epoch), 315532800))[:6]
    return (1980, 1, 1, 0, 0, 0)


def _record_hash(data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode()


def _write_wheel(wheel_directory: str, files) -> str:
    """Writes the wheel of `files`, (name in the wheel, bytes, executable) in order, with
    the dist-info and its RECORD last; returns the wheel's file name."""
    dist_info = _dist_info()
    files = list(files) + [(dist_info + "/METADATA", _metadata().encode(), False),
                           (dist_info + "/WHEEL", _wheel_text().encode(), False)]
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for name, data, _ in files:
        writer.writerow([name, _record_hash(data), len(data)])
    writer.writerow([dist_info + "/RECORD", "", ""])
    files.append((dist_info + "/RECORD", record.getvalue().encode(), False))

    wheel_name = "%s-%s-%s.whl" % (NAME, _version(), _wheel_tag())
    stamp = _zip_time()
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w") as wheel:
        for name, data, executable in files:
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return wheel_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = Path(metadata_directory) / _dist_info()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_text(_metadata(), encoding="utf-8")
    (folder / "WHEEL").write_text(_wheel_text(), encoding="utf-8")
    return folder.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory(prefix="kesto-wheel-") as scratch:
        staging = _build_package(Path(scratch))
        paths = sorted(p for p in staging.rglob("*") if p.is_file())
        files = [(p.relative_to(staging).as_posix(), p.read_bytes(), os.access(p, os.X_OK))
                 for p in paths]
        return _write_wheel(wheel_directory, files)


def _source_files():
    """The files of the source archive: in a checkout, those git tracks and the new ones
    it does not ignore; else (in an unpacked source archive) every file but the build
    folder's."""
    source = _source_dir()
    try:
        top = subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=source,
                             capture_output=True, text=True, check=True).stdout.strip()
        if Path(top).resolve() == source.resolve():
            listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                                     "--exclude-standard"], cwd=source, capture_output=True,
                                    check=True).stdout.decode().split("\0")
            return sorted(name for name in listed if name and "__pycache__/" not in name
                          and (source / name).is_file())
    except (OSError, subprocess.CalledProcessError):
        pass
    names = []
    for folder, subfolders, files in os.walk(source):
        relative = Path(folder).relative_to(source)
        subfolders[:] = [d for d in subfolders if not (relative == Path(".") and d == "build")
                         and d != "__pycache__"]
        names += [(relative / f).as_posix() for f in files
                  if not (relative == Path(".") and f == "PKG-INFO")]
    return sorted(names)


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, _version())
    archive = os.path.join(sdist_directory, base + ".tar.gz")
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))

    def add(tar, name, data, mode=0o644):
        entry = tarfile.TarInfo(base + "/" + name)
        entry.size, entry.mode, entry.mtime = len(data), mode, epoch
        tar.addfile(entry, io.BytesIO(data))

    with open(archive, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=epoch) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as tar:
            add(tar, "PKG-INFO", _metadata().encode())
            for name in _source_files():
                path = _source_dir() / name
                add(tar, name, path.read_bytes(), 0o755 if os.access(path, os.X_OK) else 0o644)
    return os.path.basename(archive)
