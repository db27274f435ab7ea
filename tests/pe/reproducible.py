#!/usr/bin/python3
"""Two builds of the shipped program from the same sources in two different folders give the
same bytes, and so does a build given the default game file explicitly.

Usage: reproducible.py SOURCE_DIR

The committed state of SOURCE_DIR (git archive HEAD) is unpacked into two temporary folders
whose paths differ in length, each is configured with the i686 toolchain and only the
update_patch target is built. The images must match byte for byte; whether the .debug files
match is reported, not required (they hold the object files' paths). Then the first tree is
configured again with -DUPDATE_PATCH_GAME naming the default game file of the second one, so
that everything written from the game file is written again from another path, and built:
its image must still match.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOOLCHAIN = "cmake/mingw-i686.cmake"
DEFAULT_GAME = "update_patch/resources/game.toml"
IMAGE = "update_patch/update_patch.exe"
SYMBOLS = "update_patch/update_patch.debug"
# The second folder's path is longer, so any path that reaches the bytes moves them.
FOLDERS = ("a", os.path.join("a-second-folder-with-a-much-longer-path", "sources"))


def unpack_committed_sources(source_dir, destination):
    os.makedirs(destination)
    archive = subprocess.run(
        ["git", "-c", "safe.directory=" + os.path.abspath(source_dir), "-C", source_dir,
         "archive", "--format=tar", "HEAD"],
        check=True, stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", destination], input=archive.stdout, check=True)


def build(sources, options=()):
    build_dir = os.path.join(sources, "build")
    subprocess.run(
        ["cmake", "-S", sources, "-B", build_dir, "-G", "Ninja",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(sources, TOOLCHAIN),
         "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
         "-DPython3_EXECUTABLE=" + sys.executable, *options],
        check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "update_patch"],
                   check=True, stdout=subprocess.DEVNULL)
    return build_dir


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def first_differences(one, other, count=8):
    with open(one, "rb") as a, open(other, "rb") as b:
        left, right = a.read(), b.read()
    offsets = [i for i in range(min(len(left), len(right))) if left[i] != right[i]][:count]
    return len(left), len(right), offsets


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    source_dir = argv[1]
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="update_patch-reproducible-")
    try:
        builds = []
        for folder in FOLDERS:
            sources = os.path.join(work, folder)
            unpack_committed_sources(source_dir, sources)
            builds.append(build(sources))
        images = [os.path.join(b, IMAGE) for b in builds]
        image_digests = [digest(path) for path in images]
        symbol_digests = [digest(os.path.join(b, SYMBOLS)) for b in builds]
        for build_dir, image_digest in zip(builds, image_digests):
            print(f"{image_digest}  {os.path.join(build_dir, IMAGE)}")
        print("the .debug files " + ("match" if symbol_digests[0] == symbol_digests[1]
                                     else "differ (allowed)"))
        print(f"two builds in {time.monotonic() - started:.0f} s")
        if image_digests[0] != image_digests[1]:
            sizes = first_differences(*images)
            print(f"FAILED: the images differ: {sizes[0]} and {sizes[1]} bytes, first "
                  f"differing offsets {', '.join(hex(o) for o in sizes[2])}")
            return 1
        print("the images match")

        default_game = os.path.join(work, FOLDERS[1], DEFAULT_GAME)
        with open(images[0], "rb") as image:
            without_option = image.read()
        build(os.path.join(work, FOLDERS[0]), ["-DUPDATE_PATCH_GAME=" + default_game])
        print(f"{digest(images[0])}  {images[0]}, built with -DUPDATE_PATCH_GAME={default_game}")
        with open(images[0], "rb") as image:
            if image.read() != without_option:
                print("FAILED: the image differs from the one built without the option")
                return 1
        print("the image built with the default game file named is the same")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
