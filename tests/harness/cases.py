"""Case tables on the command line: --list names the cases, for CMake to make one ctest test of
each at configure time; otherwise the named cases run.

The names are printed on one line, separated by ";", which CMake reads as a list.
"""

import argparse
import os
import unittest


def print_names(names):
    """Prints the names for --list; two of one name would make two tests of one name."""
    names = list(names)
    if len(set(names)) != len(names):
        raise SystemExit("two cases of one name")
    print(";".join(names))


def run_table(description, rows, case_class, options=("program",)):
    """The command line of a table of rows, each run by a `case_class` (a unittest.TestCase
    with a runTest) that finds its row in `row` and each option's path in the attribute of
    that name:

      SCRIPT --list
      SCRIPT --OPTION PATH... CASE...
    """
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--list", action="store_true")
    for option in options:
        parser.add_argument("--" + option)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()

    by_name = {row.name: row for row in rows}
    if len(by_name) != len(rows):
        raise SystemExit("two cases of one name")
    if args.list:
        print_names(row.name for row in rows)
        return 0
    if not all(getattr(args, option) for option in options) or not args.cases:
        parser.error("%s and at least one case are needed"
                     % ", ".join("--" + option for option in options))
    unknown = [name for name in args.cases if name not in by_name]
    if unknown:
        parser.error("no such case: " + ", ".join(unknown))
    suite = unittest.TestSuite()
    for name in args.cases:
        case = case_class()
        for option in options:
            setattr(case, option, os.path.abspath(getattr(args, option)))
        case.row = by_name[name]
        suite.addTest(case)
    return run_suite(suite)


def run_suite(suite):
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A skipped case (missing configuration) must not pass as a success under ctest.
    return 0 if result.wasSuccessful() and not result.skipped else 1


def discover(folder):
    """Short name to unittest id, for every test of the *_cases.py modules in `folder`, which
    must be importable (the folder of the script that runs them). A case is named MODULE.NAME:
    the module without "_cases", the test without "test_"."""
    found = {}
    suites = [unittest.defaultTestLoader.discover(folder, pattern="*_cases.py",
                                                  top_level_dir=folder)]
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
