"""A game as the tests expect the program made for it to show it: the default game, whose texts
stand spelled out in texts.py, or another one read from its game file.

The texts made from a title follow the rule the program's texts are made by, written here once
more: the title, a blank, and the fixed rest.
"""

import dataclasses
import os
import tomllib

from harness import texts

CAPTION_REST = " 更新プログラム"
BROWSE_PROMPT_REST = " のフォルダーを選択して下さい。"


@dataclasses.dataclass(frozen=True)
class Game:
    title: str
    caption: str
    browse_prompt: str
    brand: str
    product: str
    packs: tuple
    file_version: str
    product_version: str
    icon: object = None  # the picture's path, or None for the drawn icon
    packs_folder: object = None  # the folder of the packs its programs are sealed with, or None
    previous_packs: tuple = ()  # the folders of its earlier releases' packs, whose deltas it ships

    @property
    def settings_file(self):
        return self.product + ".ini"

    @property
    def game_executable(self):
        return self.product + ".exe"

    @property
    def version_product_name(self):
        return self.product + "_update"

    def earlier_copies(self, name):
        """{path: bytes} of the copies of a pack that its earlier releases hold, in their
        order."""
        found = {}
        for previous in self.previous_packs:
            path = os.path.join(previous, name)
            if os.path.exists(path):
                with open(path, "rb") as stream:
                    found[path] = stream.read()
        return found

    def earlier_packs(self, release):
        """{name: bytes} of the packs that the earlier release in the folder `release` holds."""
        found = {}
        for name in self.packs:
            path = os.path.join(release, name)
            if os.path.isfile(path):
                with open(path, "rb") as stream:
                    found[name] = stream.read()
        return found

    def sealed_packs(self):
        """{name: bytes} of the packs its programs are sealed with; none without a seal."""
        if self.packs_folder is None:
            return {}
        found = {}
        for name in self.packs:
            with open(os.path.join(self.packs_folder, name), "rb") as stream:
                found[name] = stream.read()
        return found

    @staticmethod
    def from_file(path):
        """The game of a game file, which must be a good one."""
        with open(path, "rb") as stream:
            values = tomllib.load(stream)
        icon = values.get("icon")
        packs_folder = values.get("packs_folder")
        folder = os.path.dirname(path)
        return Game(title=values["title"], caption=values["title"] + CAPTION_REST,
                    browse_prompt=values["title"] + BROWSE_PROMPT_REST, brand=values["brand"],
                    product=values["product"], packs=tuple(values["packs"]),
                    file_version=values["file_version"],
                    product_version=values["product_version"],
                    icon=os.path.join(folder, icon) if icon else None,
                    packs_folder=os.path.join(folder, packs_folder) if packs_folder else None,
                    previous_packs=tuple(os.path.join(folder, previous)
                                         for previous in values.get("previous_packs", ())))


DEFAULT = Game(title=texts.TITLE, caption=texts.CAPTION, browse_prompt=texts.BROWSE_PROMPT,
               brand=texts.BRAND_NAME, product=texts.PRODUCT_NAME, packs=texts.PACKS,
               file_version=texts.FILE_VERSION, product_version=texts.PRODUCT_VERSION)
