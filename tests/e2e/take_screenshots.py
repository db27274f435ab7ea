#!/usr/bin/python3
"""Takes the screenshots of docs/player.md of the real program under Wine: the save-data
warning, the dialog "PATCH", the closing notice and the folder browser, each cropped to its
window.

  PYTHONPATH=tests tests/e2e/take_screenshots.py --template T --windows-x64 DIR --program EXE
                                                 [--out DIR]

T, DIR and EXE are those of run_cases.py (in a build tree: wine/template, windows-x64 and
windows-x86/update_patch/update_patch.exe, the shipped image). The PNGs go to docs/screenshots
unless --out says otherwise. Japanese text needs the font package fonts-ipafont-gothic;
without it Wine draws empty boxes. The close box of the title bars needs Wine's Marlett font
(package fonts-wine), which the prefix template holds.
"""

import argparse
import os
import subprocess
import sys

# Keeps the source tree clean when run by hand.
sys.dont_write_bytecode = True

try:
    from harness import e2e
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness.e2e import SHIPPED, differing
from harness.texts import DATA_PAC, GAME_EXECUTABLE
from harness.windows import IDCANCEL, IDOK, IDYES

HERE = os.path.dirname(os.path.abspath(__file__))

GAME_FOLDER = "ルナフェリオ"
# Long enough for a window to be drawn in full once the driver has found it.
SETTLE = "sleep:500+pause"


def crop(screen, rect, out):
    left, top, right, bottom = rect
    subprocess.run(["convert", screen, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top,
                                                              left, top),
                    "+repage", "-strip", "-define", "png:exclude-chunks=date,time", out],
                   check=True)


def shoot(bench, steps, names, out, **run_options):
    """Runs the program; at each step named in names, saves its window as out/NAME.png."""
    run = bench.run(steps, **run_options)
    if run.errors or not run.completed:
        raise SystemExit("the run went wrong:\n" + run.describe())
    rects = {w.step: w.record["rect"] for w in run.windows}
    for step, name in names.items():
        screen = os.path.join(bench.session.root, "%s.run%d.step%d.png"
                              % (bench.case_name, bench.runs, step))
        crop(screen, rects[step], os.path.join(out, name + ".png"))
        print(os.path.join(out, name + ".png"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--template", required=True)
    parser.add_argument("--windows-x64", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", default=os.path.join(HERE, "..", "..", "docs", "screenshots"))
    args = parser.parse_args()
    os.environ["UPDATE_PATCH_WINE_TEMPLATE"] = os.path.abspath(args.template)
    os.environ["UPDATE_PATCH_WINDOWS_X64_DIR"] = os.path.abspath(args.windows_x64)
    os.environ["UPDATE_PATCH_PROGRAM"] = os.path.abspath(args.program)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)

    # A registered game whose packs need the update: warning, dialog, closing notice.
    with e2e.Bench("screenshots") as registered:
        registered.ship(SHIPPED)
        registered.move_game(os.path.join(registered.games, GAME_FOLDER))
        registered.install(differing(SHIPPED, DATA_PAC))
        registered.register()
        shoot(registered, [SETTLE + "+command:%d" % IDYES, SETTLE + "+click:%d" % IDOK,
                           SETTLE + "+command:%d" % IDOK],
              {1: "save_data_warning", 2: "patch_dialog", 3: "update_finished"}, out)

    # An unregistered game: the browser, with the game folder selected.
    with e2e.Bench("screenshots") as unregistered:
        unregistered.ship(SHIPPED)
        unregistered.move_game(os.path.join(unregistered.games, GAME_FOLDER))
        unregistered.install(dict(SHIPPED, **{GAME_EXECUTABLE: b"MZ"}))
        game = unregistered.windows_path(unregistered.game)
        # Tab gives the tree the focus, so that it shows its selection.
        shoot(unregistered, ["command:%d" % IDYES,
                             "select:%s+key:tab+%s+click:%d" % (game, SETTLE, IDCANCEL)],
              {2: "folder_browser"}, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
