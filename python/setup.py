"""The package's version, which is the project's: set once, in the project()
of CMakeLists.txt beside this folder. Everything else is in pyproject.toml.

setuptools builds in a temporary folder, removed at the end, rather than in
build/ and zdk.egg-info/ beside this file: the source tree stays as it was."""

import atexit
import re
import shutil
import tempfile
from pathlib import Path

from setuptools import setup

PROJECT = Path(__file__).resolve().parent.parent / "CMakeLists.txt"
VERSION = re.search(r"^project\(zdkmerge VERSION ([0-9.]+)", PROJECT.read_text(), re.MULTILINE)
if VERSION is None:
    raise SystemExit(f"no project version in {PROJECT}")

WORK = tempfile.mkdtemp(prefix="zdk-build-")
atexit.register(shutil.rmtree, WORK, ignore_errors=True)

setup(version=VERSION.group(1),
      options={"build": {"build_base": WORK}, "egg_info": {"egg_base": WORK}})
