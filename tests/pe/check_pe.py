#!/usr/bin/python3
"""Checks of the shipped PE32: header fields, imports, the resources whose bytes are fixed,
and what a stripped image leaves out (symbols, debug sections, TLS callbacks).

Usage: check_pe.py [--game GAME.toml] [--signed SYMBOLS] EXE CHECK...
       check_pe.py [--game GAME.toml] --list      (names the checks, for CMake)

The symbols are read from the file beside EXE with the suffix .debug in place of .exe; with
--signed, EXE is the signed image of a release folder, whose symbols are those of the image
it was signed from, SYMBOLS, and its certificate table and checksum are those of a signed
image. The
game's texts, pack list, versions and icon are those of the default game (harness/texts.py),
or of the game file given, for a program built from it; so is its seal, which only a game file
with packs_folder gives, computed from the packs in that folder, and with previous_packs from
the earlier releases' packs and the deltas in release-delta/ of EXE's tree (the folder above
update_patch/), which the target release makes.

Each check is a function registered with @check (pe_checks.py): those of the headers, the
symbols and the imports (header_checks.py), of the resources (resource_checks.py) and of the
icon (icon_checks.py). It reads the parsed image (pe_image.py) and returns the problems it
found against what the image must hold (pe_expected.py), each saying what was found; no
problems means the check passed. Runs with a Python that has pefile (Debian's python3-pefile),
and harness on PYTHONPATH.
"""

import importlib
import sys

try:
    from harness import cases, game
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from pe_checks import applicable_checks, run
from pe_expected import use_game, use_image, use_signed
from pe_image import load_symbols

# Each module registers its checks as it is imported.
for module in ("header_checks", "resource_checks", "icon_checks"):
    importlib.import_module(module)


def main(argv):
    argv = list(argv)
    if argv[1:2] == ["--game"] and len(argv) > 2:
        use_game(game.Game.from_file(argv[2]))
        del argv[1:3]
    symbols = None
    if argv[1:2] == ["--signed"] and len(argv) > 2:
        use_signed(True)
        symbols = argv[2]
        del argv[1:3]
    if argv[1:] == ["--list"]:
        cases.print_names(applicable_checks())
        return 0
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, names = argv[1], argv[2:]
    use_image(path)
    unknown = [n for n in names if n not in applicable_checks()]
    if unknown:
        print(f"unknown checks: {', '.join(unknown)}; known: {', '.join(applicable_checks())}",
              file=sys.stderr)
        return 2

    import pefile
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        print(f"{path}: cannot be read as a PE image: {error}")
        return 1
    pe.symbols = load_symbols(pefile, path, symbols)

    failed = False
    for name, problems in run(pe, names).items():
        if problems:
            failed = True
            print(f"{name}: FAILED for {path}")
            for problem in problems:
                print(f"  {problem}")
        else:
            print(f"{name}: ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

