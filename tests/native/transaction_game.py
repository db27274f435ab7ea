#!/usr/bin/python3
"""Writes the game that the transaction cases update by deltas: the default game's texts with
the cases' pack list, its new packs to ship and seal, and its old ones as the earlier release
the deltas start from.

  transaction_game.py FOLDER

FOLDER gets game.toml, new/ and old/. The build makes the updater from that game file
(tests/native/CMakeLists.txt), and its release-delta folder is what the cases ship.
"""

import os
import sys

try:
    from harness import texts
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness.transaction import PACKS, new_packs, old_packs

GAME_FILE = """# Made by tests/native/transaction_game.py: the default game, with the transaction cases'
# packs and an earlier release of them.
title = "%s"
brand = "%s"
product = "%s"
packs = [%s]
file_version = "%s"
product_version = "%s"
packs_folder = "new"
previous_packs = ["old"]
"""


def write(path, data):
    """Writes `path` only when its bytes change, so that the build does not seal it anew."""
    if os.path.exists(path):
        with open(path, "rb") as stream:
            if stream.read() == data:
                return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = argv[1]
    names = ", ".join('"%s"' % name for name in PACKS)
    write(os.path.join(folder, "game.toml"),
          (GAME_FILE % (texts.TITLE, texts.BRAND_NAME, texts.PRODUCT_NAME, names,
                        texts.FILE_VERSION, texts.PRODUCT_VERSION)).encode())
    for release, packs in (("new", new_packs()), ("old", old_packs())):
        for name, data in packs.items():
            write(os.path.join(folder, release, name), data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
