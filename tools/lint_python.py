#!/usr/bin/python3
"""Checks every Python file of ours with pyflakes: unused imports and variables, undefined
names, and the like.

  tools/lint_python.py

Prints each finding and exits 1 when there is one. The files are those below tools/ and tests/
that end in .py or start with a Python #! line.
"""

import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("tools", "tests")


def is_python(path):
    if path.endswith(".py"):
        return True
    with open(path, "rb") as stream:
        first = stream.readline(200)
    return first.startswith(b"#!") and b"python" in first


def sources():
    for folder in FOLDERS:
        for base, dirs, names in os.walk(os.path.join(ROOT, folder)):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(names):
                path = os.path.join(base, name)
                if is_python(path):
                    yield path


def main():
    pyflakes = shutil.which("pyflakes3")
    if pyflakes is None:
        sys.exit("no pyflakes3 on the PATH (Debian package pyflakes3)")
    paths = [os.path.relpath(path, ROOT) for path in sources()]
    checked = subprocess.run([pyflakes] + paths, cwd=ROOT)
    return 1 if checked.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
