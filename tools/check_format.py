#!/usr/bin/python3
"""Checks that every C and C++ file of ours is as the repository's .clang-format writes it.

  tools/check_format.py [--fix]

Lists each file that clang-format would change and exits 1; with --fix, formats them in place.
The files are those below update_patch/, tests/ and bench/ (build trees excluded).
"""

import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("update_patch", "tests", "bench")
SUFFIXES = (".c", ".cpp", ".h")


def sources():
    for folder in FOLDERS:
        for base, dirs, names in os.walk(os.path.join(ROOT, folder)):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.join(base, name)


def main(argv):
    fix = "--fix" in argv[1:]
    clang_format = shutil.which("clang-format")
    if clang_format is None:
        sys.exit("no clang-format on the PATH (Debian package clang-format)")
    unformatted = []
    for path in sources():
        if fix:
            subprocess.run([clang_format, "-i", "--style=file", path], check=True)
            continue
        checked = subprocess.run([clang_format, "--dry-run", "--Werror", "--style=file", path],
                                 capture_output=True, text=True)
        if checked.returncode != 0:
            unformatted.append(os.path.relpath(path, ROOT))
    for path in unformatted:
        print("not formatted: %s (tools/check_format.py --fix)" % path)
    return 1 if unformatted else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
