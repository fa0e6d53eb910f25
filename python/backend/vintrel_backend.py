"""Builds vintrel's wheel for the Python that runs pip, by driving CMake.

The build needs nothing from the network: CMake, a C++20 compiler, the Python headers
and pybind11 (Debian: cmake g++ python3-dev pybind11-dev), and the C++ libraries the
fitting library uses. It goes to build/wheel-<tag>/ in the source tree, so a second
install rebuilds only what changed. The build uses every core unless
CMAKE_BUILD_PARALLEL_LEVEL (or JOBS) says how many jobs, and shows CMake's progress on
standard error (pip shows it with -v).
"""

import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
NAME = "vintrel"


def _version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(vintrel VERSION ([0-9.]+)", text).group(1)


def _tag():
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{python}-{platform}"


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {_version()}\n"
        "Summary: Symbolic regression by steady-state genetic programming, "
        "as a scikit-learn estimator\n"
        "License: MIT\n"
        "Classifier: License :: OSI Approved :: MIT License\n"
        "Requires-Python: >=3.9\n"
        "Requires-Dist: numpy\n"
        "Requires-Dist: scikit-learn\n"
    )


def _wheel_file():
    return (
        "Wheel-Version: 1.0\n"
        f"Generator: {NAME} build backend\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {_tag()}\n"
    )


def _check_python():
    """Refuses a Python without NumPy and scikit-learn before anything is built."""
    missing = []
    for module in ("numpy", "sklearn"):
        try:
            __import__(module)
        except ImportError:
            missing.append(module)
    if missing:
        raise RuntimeError(
            f"vintrel needs NumPy and scikit-learn in the Python it is installed for, and "
            f"{sys.executable} cannot import {' or '.join(missing)}: use /usr/bin/python3 "
            f"(Debian: apt-get install python3-numpy python3-sklearn), or a python3 that "
            f"imports numpy and sklearn, e.g. a venv made by /usr/bin/python3 -m venv "
            f"--system-site-packages; and pip install --no-build-isolation")


def _jobs():
    """Build jobs: CMAKE_BUILD_PARALLEL_LEVEL or JOBS, else one per core."""
    for name in ("CMAKE_BUILD_PARALLEL_LEVEL", "JOBS"):
        if os.environ.get(name, "").isdigit():
            return os.environ[name]
    return str(len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
               else os.cpu_count() or 1)


def _cmake(*args):
    # CMake's own lines go to standard error, where pip shows them with -v and a
    # terminal shows them at once.
    subprocess.run(["cmake", *args], check=True, cwd=ROOT, stdout=sys.stderr)


def _build_package(staging):
    """Builds the extension and installs the package's files under `staging`."""
    build = ROOT / "build" / f"wheel-{_tag()}"
    configure = [
        "-S", str(ROOT), "-B", str(build),
        "-DCMAKE_BUILD_TYPE=Release",
        f"-DPython3_EXECUTABLE={sys.executable}",
        "-DVINTREL_BUILD_PYTHON=ON",
        "-DVINTREL_BUILD_TESTS=OFF",
        "-DVINTREL_BUILD_BENCH=OFF",
        "-DVINTREL_BUILD_WINDOW=OFF",
    ]
    try:  # the pybind11 that this Python imports, where it has one
        import pybind11

        configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
    except ImportError:
        pass
    _cmake(*configure)
    print(f"vintrel: building the extension in {build} with {_jobs()} jobs", file=sys.stderr,
          flush=True)
    _cmake("--build", str(build), "--target", "_vintrel", "--parallel", _jobs())
    _cmake("--install", str(build), "--component", "python", "--prefix", str(staging))
    if not list((staging / NAME).glob("_vintrel*")):
        raise RuntimeError("the extension module was not built (are pybind11 and the "
                           "Python headers installed?)")


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    _check_python()
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = pathlib.Path(metadata_directory) / _dist_info()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    (info / "WHEEL").write_text(_wheel_file())
    return info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _check_python()
    staging = pathlib.Path(tempfile.mkdtemp(prefix="vintrel-wheel-"))
    try:
        _build_package(staging)
        files = {p.relative_to(staging).as_posix(): p.read_bytes()
                 for p in sorted(staging.rglob("*")) if p.is_file()}
        info = _dist_info()
        files[f"{info}/METADATA"] = _metadata().encode()
        files[f"{info}/WHEEL"] = _wheel_file().encode()
        files[f"{info}/LICENSE"] = (ROOT / "LICENSE").read_bytes()
        record = [_record_line(path, data) for path, data in files.items()]
        record.append(f"{info}/RECORD,,")
        files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
        name = f"{NAME}-{_version()}-{_tag()}.whl"
        with zipfile.ZipFile(pathlib.Path(wheel_directory) / name, "w",
                             zipfile.ZIP_DEFLATED) as wheel:
            for path, data in files.items():
                wheel.writestr(path, data)
        return name
    finally:
        shutil.rmtree(staging)
