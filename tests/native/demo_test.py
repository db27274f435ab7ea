#!/usr/bin/python3
"""The demo of the README after a publisher built their own game: tools/demo.sh builds and
runs the default game's updater in a tree of its own, whatever build-native holds, updates its
demo install and ends with the updater's status.

  demo_test.py --source SOURCE_DIR

The source tree is copied to a scratch folder (its build trees left out), where the second
game is built natively as the README tells a publisher to, and the demo is run there without a
terminal, as CI runs it.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PACKS = ("csv.pac", "data.pac", "patch.pac")


class DemoAfterASecondGame(unittest.TestCase):
    source = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="update_patch-demo.")
        self.addCleanup(shutil.rmtree, self.folder)
        self.tree = os.path.join(self.folder, "source")
        shutil.copytree(self.source, self.tree, symlinks=True,
                        ignore=lambda folder, names: [
                            name for name in names if folder == self.source and
                            (name.startswith("build") or name == ".git")])

    def run_in_tree(self, *command, **kwargs):
        return subprocess.run(list(command), cwd=self.tree, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=900, **kwargs)

    def test_the_demo_updates_the_default_game(self):
        game = os.path.join(self.tree, "tests", "game", "second_game", "game.toml")
        for command in (["cmake", "--preset", "native", "-DUPDATE_PATCH_GAME=" + game,
                         "-DBUILD_TESTING=OFF"],
                        ["cmake", "--build", "--preset", "native", "--target", "update_patch"]):
            built = self.run_in_tree(*command)
            self.assertEqual(built.returncode, 0, built.stdout + built.stderr)

        demo = self.run_in_tree("tools/demo.sh")
        self.assertEqual(demo.returncode, 0, demo.stdout + demo.stderr)
        self.assertIn("The updater ended with exit status 0", demo.stdout)
        # The default game's texts, not the second game's.
        self.assertIn("ルナフェリオ 更新プログラム", demo.stdout)
        self.assertNotIn("蒼穹", demo.stdout)
        folder = os.path.join(self.tree, "build-demo", "demo")
        for name in PACKS:
            with open(os.path.join(folder, "game", name), "rb") as installed, \
                    open(os.path.join(folder, "updater", name), "rb") as shipped:
                self.assertTrue(installed.read() == shipped.read(), name + " was not updated")
        with open(os.path.join(folder, "game", "Setup.dat"), "rb") as record:
            self.assertEqual(record.read(), b"F larkvane.exe;\r\nF csv.pac;\r\nF data.pac;\r\n"
                                            b"F patch.pac;\r\n")

    def test_the_demo_ends_with_the_updaters_status(self):
        # The updater folder lacks a pack: the update fails, and so does the demo, with 4.
        script = os.path.join(self.tree, "tools", "demo.sh")
        with open(script, encoding="utf-8") as stream:
            text = stream.read()
        marker = 'echo "Demo install in $demo"'
        self.assertIn(marker, text)
        with open(script, "w", encoding="utf-8") as stream:
            stream.write(text.replace(marker, 'rm "$demo/updater/data.pac"\n' + marker))
        demo = self.run_in_tree("tools/demo.sh")
        self.assertEqual(demo.returncode, 4, demo.stdout + demo.stderr)
        self.assertIn("The updater ended with exit status 4", demo.stdout)

    def __str__(self):
        return "demo." + self._testMethodName[len("test_"):]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    DemoAfterASecondGame.source = os.path.abspath(args.source)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
