#!/usr/bin/python3
"""The build's PNG reader and its scaling for the icon (tools/png_image.py).

Usage: picture_test.py [unittest options]

Every form of PNG that ImageMagick writes (grey, RGB, palette, with alpha or a tRNS
transparency, 1 to 16 bits, interlaced) must read as ImageMagick itself reads it; damaged files
are refused with what is wrong; a picture scaled down is the mean of the area each new pixel
covers, colours weighted by alpha.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "tools"))
import png_image  # noqa: E402

CONVERT = "convert"
SIDE = 37  # odd, so that no row of a pass of low bit depth ends on a byte


def source_picture():
    """Every channel moves; some pixels are wholly or partly transparent."""
    return [[((x * 7) & 0xFF, (y * 11) & 0xFF, (x * y) & 0xFF,
              0 if (x + y) % 9 == 0 else (128 if x % 5 == 0 else 255))
             for x in range(SIDE)] for y in range(SIDE)]


def imagemagick_pixels(path):
    raw = subprocess.run([CONVERT, path, "-depth", "8", "rgba:-"], capture_output=True,
                         check=True).stdout
    return [[tuple(raw[4 * (y * SIDE + x):4 * (y * SIDE + x) + 4]) for x in range(SIDE)]
            for y in range(SIDE)]


def differences(found, expected, tolerance=0):
    """Pixels that differ by more than `tolerance` in a channel, but for the colour of wholly
    transparent ones."""
    return [(x, y, f, e) for y, (fr, er) in enumerate(zip(found, expected))
            for x, (f, e) in enumerate(zip(fr, er))
            if max(abs(a - b) for a, b in zip(f, e)) > tolerance and (f[3] or e[3])]


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(ihdr, raw, extra=b""):
    return (png_image.SIGNATURE + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ihdr(width, height, depth, colour, interlace=0):
    return struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)


class ReadsWhatImageMagickWrites(unittest.TestCase):
    # (what, ImageMagick's options and output) for each form of PNG.
    FORMS = [
        ("RGBA 8", ["PNG32:out.png"]),
        ("RGBA 16", ["PNG64:out.png"]),
        ("RGB 8 with tRNS", ["-background", "black", "-alpha", "remove", "-fill", "#010203",
                             "-draw", "point 3,3", "-transparent", "#010203", "PNG24:out.png"]),
        ("RGB 16", ["-alpha", "off", "PNG48:out.png"]),
        ("palette 8 with tRNS", ["PNG8:out.png"]),
        ("palette 4", ["-alpha", "off", "-colors", "12", "-define", "png:bit-depth=4",
                       "-define", "png:color-type=3", "out.png"]),
        ("palette 2", ["-alpha", "off", "-colors", "4", "-define", "png:bit-depth=2",
                       "PNG8:out.png"]),
        ("grey 8", ["-alpha", "off", "-colorspace", "Gray", "-define", "png:color-type=0",
                    "out.png"]),
        ("grey 4", ["-alpha", "off", "-colorspace", "Gray", "-depth", "4", "-type",
                    "Grayscale", "out.png"]),
        ("grey 1", ["-alpha", "off", "-colorspace", "Gray", "-threshold", "50%", "-define",
                    "png:bit-depth=1", "-define", "png:color-type=0", "out.png"]),
        ("grey 16", ["-alpha", "off", "-colorspace", "Gray", "-depth", "16", "-define",
                     "png:color-type=0", "out.png"]),
        ("grey with alpha 8", ["-colorspace", "Gray", "-define", "png:color-type=4",
                               "out.png"]),
        ("grey with alpha 16", ["-colorspace", "Gray", "-depth", "16", "-define",
                                "png:color-type=4", "out.png"]),
        ("RGBA 8 interlaced", ["-interlace", "PNG", "PNG32:out.png"]),
        ("palette 4 interlaced", ["-alpha", "off", "-colors", "12", "-define",
                                  "png:bit-depth=4", "-define", "png:color-type=3",
                                  "-interlace", "PNG", "out.png"]),
        ("grey 1 interlaced", ["-alpha", "off", "-colorspace", "Gray", "-threshold", "50%",
                               "-define", "png:bit-depth=1", "-define", "png:color-type=0",
                               "-interlace", "PNG", "out.png"]),
        ("every filter", ["-define", "png:compression-filter=5", "PNG32:out.png"]),
    ]

    def setUp(self):
        if shutil.which(CONVERT) is None:
            self.fail("ImageMagick's convert is missing (Debian: imagemagick)")
        self.folder = tempfile.mkdtemp(prefix="update_patch-picture.")
        self.addCleanup(shutil.rmtree, self.folder)
        with open(os.path.join(self.folder, "source.png"), "wb") as stream:
            stream.write(png_image.write(source_picture()))

    def test_every_form(self):
        seen = set()
        for what, options in self.FORMS:
            with self.subTest(what):
                out = os.path.join(self.folder, "out.png")
                subprocess.run([CONVERT, "source.png", *options], cwd=self.folder, check=True)
                with open(out, "rb") as stream:
                    data = stream.read()
                _, _, depth, colour, interlace = png_image.header(data)
                seen.add((depth, colour, interlace))
                # A 16-bit sample becomes 8 bits by rounding, which ImageMagick does its own
                # way for grey: one step apart at most.
                tolerance = 1 if depth == 16 else 0
                self.assertEqual(differences(png_image.read(data), imagemagick_pixels(out),
                                             tolerance), [])
                os.remove(out)
        # The table really reached the forms it names.
        for form in [(8, 6, 0), (16, 6, 0), (8, 2, 0), (16, 2, 0), (8, 3, 0), (4, 3, 0),
                     (2, 3, 0), (8, 0, 0), (4, 0, 0), (1, 0, 0), (16, 0, 0), (8, 4, 0),
                     (16, 4, 0), (8, 6, 1), (4, 3, 1), (1, 0, 1)]:
            self.assertIn(form, seen)

    def test_written_picture_reads_back(self):
        picture = source_picture()
        self.assertEqual(png_image.read(png_image.write(picture)), picture)
        self.assertEqual(png_image.header(png_image.write(picture))[:4], (SIDE, SIDE, 8, 6))


class RefusesDamagedFiles(unittest.TestCase):
    def test_each_fault_is_named(self):
        good_ihdr = ihdr(2, 2, 8, png_image.RGBA)
        good_raw = b"\0" + b"\x10" * 8 + b"\0" + b"\x20" * 8
        good = png(good_ihdr, good_raw)
        cases = [
            ("no signature", b"GIF89a" + good[6:], "not a PNG file (no PNG signature)"),
            ("IHDR not first", png_image.SIGNATURE + chunk(b"tEXt", b"a\0b") + good[8:],
             "no IHDR chunk first"),
            ("no pixels", png(ihdr(0, 2, 8, png_image.RGBA), good_raw), "a PNG of no pixels"),
            ("a depth no PNG has", png(ihdr(2, 2, 4, png_image.RGB), good_raw),
             "colour type 2 and bit depth 4"),
            ("cut short", good[:-20], "cut short"),
            ("checksum", good[:41] + bytes([good[41] ^ 1]) + good[42:],
             "the CRC of its 'IDAT' chunk does not match"),
            ("too little image data", png(good_ihdr, good_raw[:-1]),
             "its image data has 17 bytes, its size needs 18"),
            ("unknown filter", png(good_ihdr, b"\x05" + good_raw[1:]), "filter type 5"),
            ("no palette", png(ihdr(2, 2, 8, png_image.PALETTE), b"\0\0\0\0\0\0"),
             "palette colours but no palette"),
            ("beyond the palette", png(ihdr(2, 2, 8, png_image.PALETTE), b"\0\0\1\0\0\1",
                                       chunk(b"PLTE", b"\xff\0\0")),
             "a colour beyond its palette"),
            ("no image data", png_image.SIGNATURE + chunk(b"IHDR", good_ihdr) +
             chunk(b"IEND", b""), "no IDAT chunk"),
            ("unknown critical chunk", png(good_ihdr, good_raw, chunk(b"ABCD", b"")),
             "'ABCD', which is unknown here"),
            ("data that does not unpack", png_image.SIGNATURE + chunk(b"IHDR", good_ihdr) +
             chunk(b"IDAT", b"x" * 10) + chunk(b"IEND", b""), "cannot be unpacked"),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                with self.assertRaises(png_image.PngError) as raised:
                    png_image.read(data)
                self.assertIn(expected, str(raised.exception))

    def test_ancillary_chunks_are_passed_over(self):
        data = png(ihdr(1, 1, 8, png_image.RGBA), b"\0\1\2\3\4",
                   chunk(b"gAMA", b"\0\0\xb1\x8f") + chunk(b"tEXt", b"a\0b"))
        self.assertEqual(png_image.read(data), [[(1, 2, 3, 4)]])


class ScalesDown(unittest.TestCase):
    def test_by_a_whole_factor_each_pixel_is_the_mean_of_its_block(self):
        picture = [[(x * 16, y * 16, 200, 255) for x in range(4)] for y in range(4)]
        self.assertEqual(png_image.scale_down(picture, 2),
                         [[(8, 8, 200, 255), (40, 8, 200, 255)],
                          [(8, 40, 200, 255), (40, 40, 200, 255)]])

    def test_transparent_pixels_lend_no_colour(self):
        picture = [[(255, 0, 0, 255), (0, 255, 0, 0)], [(0, 0, 255, 0), (255, 0, 0, 255)]]
        self.assertEqual(png_image.scale_down(picture, 1), [[(255, 0, 0, 128)]])

    def test_half_transparent_pixels_count_by_their_alpha(self):
        picture = [[(200, 0, 0, 255), (0, 0, 200, 85)]]
        picture.append(list(picture[0]))
        # Red weighs three times as much as blue: (3 * 200 + 0) / 4, (0 + 200) / 4.
        self.assertEqual(png_image.scale_down(picture, 1), [[(150, 0, 50, 170)]])

    def test_by_a_fraction_each_pixel_covers_its_share(self):
        # Three columns into two: the middle one is split between both halves.
        picture = [[(0, 0, 0, 255), (90, 90, 90, 255), (180, 180, 180, 255)]] * 3
        self.assertEqual(png_image.scale_down(picture, 2),
                         [[(30, 30, 30, 255), (150, 150, 150, 255)]] * 2)

    def test_the_same_size_is_the_picture_itself(self):
        picture = source_picture()
        self.assertEqual(png_image.scale_down(picture, SIDE), picture)

    def test_a_plain_picture_stays_plain_at_every_icon_size(self):
        picture = [[(12, 34, 56, 78)] * 300 for _ in range(300)]
        for size in (256, 128, 96, 48, 32, 24, 16):
            with self.subTest(size):
                self.assertEqual(png_image.scale_down(picture, size),
                                 [[(12, 34, 56, 78)] * size for _ in range(size)])


if __name__ == "__main__":
    unittest.main()
