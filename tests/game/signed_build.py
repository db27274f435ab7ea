#!/usr/bin/python3
"""Builds a tree of a game as a publisher who signs builds it: the program and the target
release, with UPDATE_PATCH_SIGN set to a template that signs with throwaway keys, made in KEYS
when they are not there (harness.keys), and UPDATE_PATCH_SIGN_CAFILE to their CA. The
template, which holds the key's password, is made here, so no build file holds it.

  signed_build.py CMAKE KEYS TREE      (CMAKE: the cmake that builds the tree)
"""

import subprocess
import sys

try:
    from harness.keys import Keys
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    keys = Keys(argv[2]).make()
    return subprocess.run([argv[1], "--build", argv[3], "--target", "update_patch", "release"],
                          env=keys.environment()).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
