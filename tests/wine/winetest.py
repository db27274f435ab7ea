#!/usr/bin/python3
"""Makes the Wine prefix template, or runs a console program of ours in a fresh copy of it.

Command line:
  winetest.py make-template TEMPLATE      create the template unless it is complete
  winetest.py run TEMPLATE PROGRAM [ARGS]  run a console program in a fresh session; exit code
                                           and output are passed through
  winetest.py gtest TEMPLATE PROGRAM [ARGS]  the same for a GoogleTest program, which must also
                                           print its closing summary

The work is done by harness.wine; ctest puts the package on PYTHONPATH.
"""

import sys

try:
    from harness import wine
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)


def main(argv):
    if len(argv) >= 3 and argv[1] == "make-template":
        wine.make_template(argv[2])
        return 0
    if len(argv) >= 4 and argv[1] == "run":
        with wine.Session(argv[2], display=False) as session:
            return session.run(argv[3], argv[4:], timeout=600).returncode
    if len(argv) >= 4 and argv[1] == "gtest":
        with wine.Session(argv[2], display=False) as session:
            return session.run_gtest(argv[3], argv[4:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
