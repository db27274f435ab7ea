"""Checks of the icon: its group and images, and its pixels against the game file's picture."""

import subprocess

import pe_expected
from pe_checks import check, expect
from pe_expected import ICON_GROUP_ID, ICON_SIZES
from pe_image import (LANG_JAPANESE, RT_GROUP_ICON, RT_ICON, Fields, Truncated, png_header,
                      resources_of_type)


def _icon_image_problems(size, data):
    what = f"the {size} px image"
    if size == 256:
        header = png_header(data)
        if isinstance(header, str):
            return [f"{what}: {header}"]
        problems = []
        expect(problems, f"{what} PNG width height bit depth colour type", header,
               (size, size, 8, 6))  # 6: RGBA
        return problems
    problems = []
    fields = Fields(data, what)
    try:
        header = [fields.u32("biSize"), fields.u32("biWidth"), fields.u32("biHeight"),
                  fields.u16("biPlanes"), fields.u16("biBitCount"), fields.u32("biCompression")]
    except Truncated as error:
        return [str(error)]
    expect(problems, f"{what} bitmap header (size, width, height, planes, bits, compression)",
           header, [40, size, 2 * size, 1, 32, 0])
    # Colour rows of 4 bytes a pixel, then the AND mask's rows of 1 bit a pixel padded to
    # 32 bits.
    expected_size = 40 + 4 * size * size + (size + 31) // 32 * 4 * size
    expect(problems, f"{what} size", len(data), expected_size)
    return problems


@check("icon")
def check_icon(pe):
    """Icon group 101, the only one: seven 32-bit images, 256 px as PNG, the rest as DIBs."""
    problems = []
    groups = resources_of_type(pe, RT_GROUP_ICON)
    for r in groups:
        if (r.name, r.lang) != (ICON_GROUP_ID, LANG_JAPANESE):
            problems.append(f"unexpected RT_GROUP_ICON {r.name!r} in language {r.lang:#06x}")
    icons = {}
    for r in resources_of_type(pe, RT_ICON):
        if r.lang != LANG_JAPANESE or r.name not in range(1, len(ICON_SIZES) + 1):
            problems.append(f"unexpected RT_ICON {r.name!r} in language {r.lang:#06x}")
        else:
            icons[r.name] = r.data
    ours = [r for r in groups if (r.name, r.lang) == (ICON_GROUP_ID, LANG_JAPANESE)]
    if not ours:
        return problems + [f"no RT_GROUP_ICON {ICON_GROUP_ID} in language {LANG_JAPANESE:#06x}"]
    fields = Fields(ours[0].data, f"icon group {ICON_GROUP_ID}")
    try:
        expect(problems, "icon group reserved word", fields.u16("idReserved"), 0)
        expect(problems, "icon group type", fields.u16("idType"), 1)
        count = fields.u16("idCount")
        expect(problems, "icon group entry count", count, len(ICON_SIZES))
        for index in range(count):
            what = f"icon group entry {index + 1}"
            entry = (fields.u8("bWidth"), fields.u8("bHeight"), fields.u8("bColorCount"),
                     fields.u8("bReserved"), fields.u16("wPlanes"), fields.u16("wBitCount"))
            size_in_group = fields.u32("dwBytesInRes")
            icon_id = fields.u16("nId")
            if index >= len(ICON_SIZES):
                problems.append(f"unexpected {what}: RT_ICON {icon_id}")
                continue
            size = ICON_SIZES[index]
            recorded = size % 256  # 256 is recorded as 0
            for name, found, expected in zip(
                    ("width", "height", "colour count", "reserved byte", "planes", "bit count"),
                    entry, (recorded, recorded, 0, 0, 1, 32)):
                expect(problems, f"{what} {name}", found, expected)
            expect(problems, f"{what} RT_ICON id", icon_id, index + 1)
            if icon_id not in icons:
                problems.append(f"{what} names RT_ICON {icon_id}, which is missing")
                continue
            if size_in_group != len(icons[icon_id]):
                problems.append(f"{what} byte count {size_in_group}, but RT_ICON {icon_id} "
                                f"holds {len(icons[icon_id])} bytes")
            problems += _icon_image_problems(size, icons[icon_id])
        if fields.rest().strip(b"\0") or len(fields.rest()) >= 4:  # at most padding
            problems.append(f"icon group has bytes behind its entries: {fields.rest().hex()}")
    except Truncated as error:
        problems.append(str(error))
    return problems


def rgba_of_png(data, what):
    """The pixels of a PNG as rows of (r, g, b, a), read by ImageMagick, which has nothing in
    common with the build's own reader."""
    try:
        result = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=data,
                                capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise Truncated(f"ImageMagick's convert cannot read {what}: {error}") from None
    size = round((len(result.stdout) // 4) ** 0.5)
    raw = result.stdout
    return [[tuple(raw[4 * (y * size + x):4 * (y * size + x) + 4]) for x in range(size)]
            for y in range(size)]


def rgba_of_dib(data, size):
    """The pixels of an icon's 32-bit bitmap as rows of (r, g, b, a), top row first, and its
    AND mask as rows of booleans (True: transparent)."""
    colours = data[40:40 + 4 * size * size]
    rows = []
    for y in range(size - 1, -1, -1):
        line = colours[4 * size * y:4 * size * (y + 1)]
        rows.append([(line[4 * x + 2], line[4 * x + 1], line[4 * x], line[4 * x + 3])
                     for x in range(size)])
    stride = (size + 31) // 32 * 4
    mask_bytes = data[40 + 4 * size * size:]
    mask = []
    for y in range(size - 1, -1, -1):
        line = mask_bytes[stride * y:stride * (y + 1)]
        mask.append([bool(line[x // 8] & 0x80 >> x % 8) for x in range(size)])
    return rows, mask


def block_means(picture, size):
    """The picture reduced to `size` by the mean of each square block of pixels, colours
    weighted by their alpha; the picture's side must be a whole multiple of `size`."""
    block = len(picture) // size
    result = []
    for by in range(size):
        line = []
        for bx in range(size):
            pixels = [picture[y][x] for y in range(by * block, (by + 1) * block)
                      for x in range(bx * block, (bx + 1) * block)]
            alpha = sum(p[3] for p in pixels)
            colour = tuple(round(sum(p[c] * p[3] for p in pixels) / alpha) if alpha else 0
                           for c in range(3))
            line.append(colour + (round(alpha / len(pixels)),))
        result.append(line)
    return result


def picture_problems(what, found, expected):
    """Where two images differ by more than one step in a channel; colour is not compared
    where both are wholly transparent."""
    problems = []
    for y, (found_row, expected_row) in enumerate(zip(found, expected)):
        for x, (f, e) in enumerate(zip(found_row, expected_row)):
            if (f[3] or e[3]) and max(abs(a - b) for a, b in zip(f, e)) > 1:
                problems.append(f"{what}: pixel ({x}, {y}) is {f}, the picture gives {e}")
    if len(problems) > 4:
        problems = problems[:4] + [f"{what}: and {len(problems) - 4} pixels more"]
    return problems


@check("icon_picture", picture=True)
def check_icon_picture(pe):
    """Every image of the icon is the game file's picture scaled down: where the picture's side
    is a whole multiple of the image's, each pixel is the mean of its block of the picture
    (colours weighted by alpha) within one step, and a bitmap's AND mask marks exactly its
    transparent pixels."""
    icon = pe_expected.GAME.icon
    with open(icon, "rb") as stream:
        picture = rgba_of_png(stream.read(), icon)
    icons = {r.name: r.data for r in resources_of_type(pe, RT_ICON) if r.lang == LANG_JAPANESE}
    problems = []
    compared = 0
    for icon_id, size in enumerate(ICON_SIZES, start=1):
        data = icons.get(icon_id)
        if data is None:
            problems.append(f"RT_ICON {icon_id} is missing")
            continue
        what = f"the {size} px image"
        try:
            if size == 256:
                rows, mask = rgba_of_png(data, what), None
            else:
                rows, mask = rgba_of_dib(data, size)
        except Truncated as error:
            problems.append(str(error))
            continue
        if len(rows) != size:
            problems.append(f"{what} is {len(rows)} px")
            continue
        if mask is not None:
            for y in range(size):
                for x in range(size):
                    if mask[y][x] != (rows[y][x][3] == 0):
                        problems.append(f"{what}: the AND mask at ({x}, {y}) is {mask[y][x]}, "
                                        f"its alpha {rows[y][x][3]}")
                        break
                else:
                    continue
                break
        if len(picture) % size == 0:
            compared += 1
            problems += picture_problems(what, rows, block_means(picture, size))
    if not compared:
        problems.append(f"the picture's side, {len(picture)} px, is a multiple of no icon size, "
                        f"so nothing could be compared")
    return problems
