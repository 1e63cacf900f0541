"""Builds and installs the Python package engine_render.

The compiled module is the CMake target _engine of this very source tree, built with the
same flags and objects as engine-render itself, so a job renders the same bytes from Python
as from the command line. Offline, with Debian's packages:

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation --no-index .
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, find_packages, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Kept apart from build/, which is the CMake build of tools/run-tests.
BUILD_BASE = "build-python"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(engine_render VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures this tree with CMake for the interpreter that runs the build and builds the
    module straight into the place the package is assembled."""

    def build_extension(self, ext):
        module = Path(self.get_ext_fullpath(ext.name)).resolve()
        cmake_dir = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(cmake_dir), "-DCMAKE_BUILD_TYPE=Release",
                        "-DENGINE_RENDER_TESTS=OFF", "-DENGINE_RENDER_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}",
                        f"-DENGINE_RENDER_PYTHON_OUTPUT_DIR={module.parent}"], check=True)
        subprocess.run(["cmake", "--build", str(cmake_dir), "--target", "_engine", "-j", jobs], check=True)
        if not module.exists():
            raise RuntimeError(f"the CMake build did not write {module}")


os.makedirs(ROOT / BUILD_BASE, exist_ok=True)
setup(
    name="engine_render",
    version=project_version(),
    description="Offline renders of an eight-voice synthesizer and drum-voice engine into numpy arrays",
    python_requires=">=3.8",
    install_requires=["numpy"],
    package_dir={"": "python"},
    packages=find_packages("python"),
    package_data={"engine_render": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("engine_render._engine")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
