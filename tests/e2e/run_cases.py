#!/usr/bin/python3
"""Lists or runs the end-to-end cases (every *_cases.py beside this file).

  run_cases.py --list
  run_cases.py --template T --windows-x64 DIR [--program EXE] [--screenshots DIR] CASE...

DIR is the x86_64 build tree, which holds the driver; EXE is the program under test (ctest
gives the shipped i686 image; without it, the x86_64 build's program).

A case is named MODULE.NAME, for example startup.registered_game_with_current_packs_reaches_
the_next_step: the module without "_cases", the test without "test_". ctest runs one case a
test, as e2e.MODULE.NAME.
"""

import argparse
import os
import sys
import unittest

# The cases live in the source tree; keep it clean.
sys.dont_write_bytecode = True

try:
    from harness import cases
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)

# The case modules are imported from here, the script's own folder.
HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--template")
    parser.add_argument("--windows-x64")
    parser.add_argument("--program")
    parser.add_argument("--screenshots")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()

    found = cases.discover(HERE)
    if args.list:
        cases.print_names(sorted(found))
        return 0
    if not args.template or not args.windows_x64 or not args.cases:
        parser.error("--template, --windows-x64 and at least one case are needed")
    unknown = [c for c in args.cases if c not in found]
    if unknown:
        parser.error("no such case: " + ", ".join(unknown))
    os.environ["UPDATE_PATCH_WINE_TEMPLATE"] = os.path.abspath(args.template)
    os.environ["UPDATE_PATCH_WINDOWS_X64_DIR"] = os.path.abspath(args.windows_x64)
    if args.program:
        os.environ["UPDATE_PATCH_PROGRAM"] = os.path.abspath(args.program)
    if args.screenshots:
        os.environ["UPDATE_PATCH_E2E_SCREENSHOTS"] = os.path.abspath(args.screenshots)
    suite = unittest.defaultTestLoader.loadTestsFromNames([found[c] for c in args.cases])
    return cases.run_suite(suite)


if __name__ == "__main__":
    sys.exit(main())
