"""PNG images read and written with the standard library alone, and scaled down for an icon.

An image is a list of rows, top row first, each a list of (red, green, blue, alpha) tuples of
0 to 255. Every form of PNG is read: grey, RGB, palette, grey with alpha and RGBA, at any bit
depth, interlaced or not, with a tRNS transparency; colour-management chunks are not applied.
"""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"

GREY, RGB, PALETTE, GREY_ALPHA, RGBA = 0, 2, 3, 4, 6
# Samples a pixel, and the bit depths allowed, by colour type.
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGBA: 4}
DEPTHS = {GREY: (1, 2, 4, 8, 16), RGB: (8, 16), PALETTE: (1, 2, 4, 8), GREY_ALPHA: (8, 16),
          RGBA: (8, 16)}
# Adam7: (first column, first row, column step, row step) of each pass.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))


class PngError(ValueError):
    """The bytes are no PNG that can be read; the text says why."""


def header(data):
    """(width, height, bit depth, colour type, interlace) from the IHDR of a PNG, checked."""
    if data[:8] != SIGNATURE:
        raise PngError("not a PNG file (no PNG signature)")
    if len(data) < 33 or data[12:16] != b"IHDR" or struct.unpack(">I", data[8:12])[0] != 13:
        raise PngError("not a PNG file (no IHDR chunk first)")
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(
        ">IIBBBBB", data[16:29])
    if width == 0 or height == 0:
        raise PngError("a PNG of no pixels")
    if colour not in DEPTHS or depth not in DEPTHS[colour]:
        raise PngError(f"a PNG of colour type {colour} and bit depth {depth}, which no PNG has")
    if compression != 0 or filtering != 0 or interlace not in (0, 1):
        raise PngError("a PNG of an unknown compression, filter or interlace method")
    return width, height, depth, colour, interlace


def _chunks(data):
    """(type, data) of every chunk up to IEND, each checked against its CRC."""
    at = 8
    while True:
        if at + 12 > len(data):
            raise PngError("the PNG is cut short (no IEND chunk)")
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        end = at + 8 + length
        if end + 4 > len(data):
            raise PngError(f"the PNG is cut short (inside its {kind!r} chunk)")
        body = data[at + 8:end]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[end:end + 4])[0]:
            raise PngError(f"the PNG is damaged (the CRC of its {kind.decode('latin-1')!r} "
                           f"chunk does not match)")
        yield kind, body
        if kind == b"IEND":
            return
        at = end + 4


def _passes(width, height, interlace):
    """(first column, first row, column step, row step, columns, rows) of each pass."""
    if not interlace:
        return [(0, 0, 1, 1, width, height)]
    passes = []
    for x0, y0, dx, dy in ADAM7:
        columns = (width - x0 + dx - 1) // dx if width > x0 else 0
        rows = (height - y0 + dy - 1) // dy if height > y0 else 0
        passes.append((x0, y0, dx, dy, columns, rows))
    return passes


def _unfilter(raw, at, rows, stride, step):
    """The rows of one pass with their filters undone, and where the next pass starts."""
    prior = bytearray(stride)
    result = []
    for _ in range(rows):
        kind = raw[at]
        row = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        if kind == 1:
            for i in range(step, stride):
                row[i] = (row[i] + row[i - step]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prior[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = row[i - step] if i >= step else 0
                row[i] = (row[i] + ((left + prior[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = row[i - step] if i >= step else 0
                b = prior[i]
                c = prior[i - step] if i >= step else 0
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        elif kind != 0:
            raise PngError(f"the PNG is damaged (a row of filter type {kind})")
        result.append(row)
        prior = row
    return result, at


def _samples(row, count, depth):
    """The first `count` samples of a row as integers at the file's depth."""
    if depth == 8:
        return list(row[:count])
    if depth == 16:
        return [row[2 * i] << 8 | row[2 * i + 1] for i in range(count)]
    per_byte = 8 // depth
    mask = (1 << depth) - 1
    return [row[i // per_byte] >> (8 - depth - depth * (i % per_byte)) & mask
            for i in range(count)]


def _to_8_bits(value, depth):
    if depth == 16:
        return (value * 255 + 32767) // 65535
    return value * 255 // ((1 << depth) - 1)


def read(data):
    """The pixels of a PNG file's bytes. Raises PngError for anything that is not a PNG that
    can be read whole."""
    width, height, depth, colour, interlace = header(data)
    palette, transparency, compressed, seen = None, None, [], []
    for kind, body in _chunks(data):
        seen.append(kind)
        if kind == b"PLTE":
            if len(body) % 3 or not body or len(body) > 768:
                raise PngError("the PNG is damaged (a palette of a size no palette has)")
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            transparency = body
        elif kind == b"IDAT":
            if compressed and seen[-2] != b"IDAT":
                raise PngError("the PNG is damaged (its IDAT chunks are not one after another)")
            compressed.append(body)
        elif kind not in (b"IHDR", b"IEND") and not kind[0] & 0x20:
            raise PngError(f"the PNG holds a chunk it must be understood by, "
                           f"{kind.decode('latin-1')!r}, which is unknown here")
    if not compressed:
        raise PngError("the PNG holds no image data (no IDAT chunk)")
    if colour == PALETTE and palette is None:
        raise PngError("the PNG has palette colours but no palette")
    try:
        raw = zlib.decompress(b"".join(compressed))
    except zlib.error as error:
        raise PngError(f"the PNG's image data cannot be unpacked ({error})") from None

    channels = CHANNELS[colour]
    bits = channels * depth
    step = max(1, bits // 8)
    passes = _passes(width, height, interlace)
    needed = sum(rows * (1 + (columns * bits + 7) // 8)
                 for _, _, _, _, columns, rows in passes if columns)
    if len(raw) != needed:
        raise PngError(f"the PNG is damaged (its image data has {len(raw)} bytes, its size "
                       f"needs {needed})")

    alphas = None
    key = None
    if transparency is not None:
        if colour == PALETTE:
            alphas = list(transparency[:len(palette)]) + [255] * (len(palette) -
                                                                  len(transparency))
        elif colour in (GREY, RGB) and len(transparency) == 2 * channels:
            key = tuple(struct.unpack(f">{channels}H", transparency))

    pixels = [[None] * width for _ in range(height)]
    at = 0
    for x0, y0, dx, dy, columns, rows in passes:
        if not columns:
            continue
        stride = (columns * bits + 7) // 8
        unfiltered, at = _unfilter(raw, at, rows, stride, step)
        for index, row in enumerate(unfiltered):
            values = _samples(row, columns * channels, depth)
            line = pixels[y0 + index * dy]
            for column in range(columns):
                sample = values[column * channels:(column + 1) * channels]
                if colour == PALETTE:
                    if sample[0] >= len(palette):
                        raise PngError("the PNG is damaged (a colour beyond its palette)")
                    r, g, b = palette[sample[0]]
                    a = alphas[sample[0]] if alphas else 255
                else:
                    eight = [_to_8_bits(v, depth) for v in sample]
                    if colour in (GREY, GREY_ALPHA):
                        r = g = b = eight[0]
                    else:
                        r, g, b = eight[:3]
                    if colour in (GREY_ALPHA, RGBA):
                        a = eight[-1]
                    else:
                        a = 0 if key is not None and tuple(sample) == key else 255
                line[x0 + column * dx] = (r, g, b, a)
    return pixels


def write(rows):
    """The bytes of an 8-bit RGBA PNG of the image; the same image gives the same bytes."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, RGBA, 0, 0, 0)
    return (SIGNATURE + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def _weights(source, target):
    """For each target pixel, the source pixels it covers and by how much: a target pixel
    spans `source` units of 1/target pixel, and each weight is the overlap in those units."""
    result = []
    for i in range(target):
        start, end = i * source, (i + 1) * source
        covered = []
        for j in range(start // target, min(source, (end + target - 1) // target)):
            overlap = min(end, (j + 1) * target) - max(start, j * target)
            if overlap > 0:
                covered.append((j, overlap))
        result.append(covered)
    return result


def scale_down(rows, size):
    """The square image scaled to `size` by the average of the area each new pixel covers,
    colours weighted by their alpha, so transparent pixels lend no colour to their
    neighbours."""
    source = len(rows)
    if size == source:
        return [list(row) for row in rows]
    weights = _weights(source, size)
    # Across first, premultiplied, kept unrounded until the end.
    across = []
    for row in rows:
        line = []
        for covered in weights:
            r = g = b = a = 0
            for j, w in covered:
                pr, pg, pb, pa = row[j]
                r += w * pr * pa
                g += w * pg * pa
                b += w * pb * pa
                a += w * pa
            line.append((r, g, b, a))
        across.append(line)
    area = source * source
    result = []
    for covered in weights:
        line = []
        for x in range(size):
            r = g = b = a = 0
            for j, w in covered:
                pr, pg, pb, pa = across[j][x]
                r += w * pr
                g += w * pg
                b += w * pb
                a += w * pa
            if a == 0:
                line.append((0, 0, 0, 0))
            else:
                # Integer arithmetic, rounded half up, so every machine gives the same bytes.
                line.append(((2 * r + a) // (2 * a), (2 * g + a) // (2 * a), (2 * b + a) // (2 * a),
                             (2 * a + area) // (2 * area)))
        result.append(line)
    return result
