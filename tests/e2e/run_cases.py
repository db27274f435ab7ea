#!/usr/bin/python3
"""Lists or runs the end-to-end cases (every *_cases.py beside this file).

  run_cases.py --list
  run_cases.py --template T --windows-x64 DIR [--screenshots DIR] CASE...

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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def all_cases():
    """Short name to unittest id, for every case."""
    found = {}
    suites = [unittest.defaultTestLoader.discover(HERE, pattern="*_cases.py", top_level_dir=HERE)]
    while suites:
        suite = suites.pop()
        for item in suite:
            if isinstance(item, unittest.TestSuite):
                suites.append(item)
            elif isinstance(item, unittest.TestCase):
                module, _, method = item.id().split(".")
                name = module[:-len("_cases")] + "." + method[len("test_"):]
                if name in found:
                    raise SystemExit("two cases named " + name)
                found[name] = item.id()
            else:
                raise SystemExit("cannot load %r" % item)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--template")
    parser.add_argument("--windows-x64")
    parser.add_argument("--screenshots")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()

    cases = all_cases()
    if args.list:
        print(";".join(sorted(cases)))
        return 0
    if not args.template or not args.windows_x64 or not args.cases:
        parser.error("--template, --windows-x64 and at least one case are needed")
    unknown = [c for c in args.cases if c not in cases]
    if unknown:
        parser.error("no such case: " + ", ".join(unknown))
    os.environ["UPDATE_PATCH_WINE_TEMPLATE"] = os.path.abspath(args.template)
    os.environ["UPDATE_PATCH_WINDOWS_X64_DIR"] = os.path.abspath(args.windows_x64)
    if args.screenshots:
        os.environ["UPDATE_PATCH_E2E_SCREENSHOTS"] = os.path.abspath(args.screenshots)
    suite = unittest.defaultTestLoader.loadTestsFromNames([cases[c] for c in args.cases])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A skipped case (missing configuration) must not pass as a success under ctest.
    return 0 if result.wasSuccessful() and not result.skipped else 1


if __name__ == "__main__":
    sys.exit(main())
