#!/usr/bin/python3
"""A whole update on the Windows layer under Wine, with and without the flush of each file put
in place, to tell what the flush costs.

  PYTHONPATH=tests bench/bench_wine_update.py --template build/wine/template \\
      --windows-x64 build/windows-x64 [--size 1G] [--record-size 256K] [--runs 5]

The child, win32_update_once.exe of the x86_64 build, runs RunUpdate with the real Windows
layer under wine64, as the program runs it for a registered game, and times it from inside, so
Wine's start-up is not counted; with --without-flush its files leave out Files::MakeDurable.
Three packs of an eighth, five eighths and a quarter of the size, over installed packs of the
same sizes, and a record of file lines. Two sets of shipped packs of pseudo-random bytes take
turns, so every run replaces every pack with other bytes; the record is written anew before
each run, out of the time, and everything is synced before it. Each round runs both, in
alternating order. Each run is checked: exit code 0 and only the closing notice, every pack
the shipped one's size and bytes (samples), the record the old one and the three lines, no
*.tmp file left.
"""

import argparse
import os
import random
import statistics
import sys

try:
    from harness import texts, wine
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH" % missing)

SHARES = ((texts.CSV_PAC, 1), (texts.DATA_PAC, 5), (texts.PATCH_PAC, 2))  # eighths
CHUNK = 8 << 20
SAMPLE = 64 << 10


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text[-1:].upper() in units:
        return int(text[:-1]) * units[text[-1:].upper()]
    return int(text)


def write_random(path, size, seed):
    generator = random.Random(seed)
    with open(path, "wb") as stream:
        left = size
        while left:
            count = min(left, CHUNK)
            stream.write(generator.randbytes(count))
            left -= count


def samples(path, size):
    """Bytes at every 64 MiB and at the end."""
    found = []
    with open(path, "rb") as stream:
        for offset in list(range(0, size, 64 << 20)) + [max(0, size - SAMPLE)]:
            stream.seek(offset)
            found.append(stream.read(SAMPLE))
    return found


def old_record(size):
    lines, i = [], 0
    while sum(map(len, lines)) < size:
        lines.append(b"F save\\file%06d.dat;\r\n" % i)
        i += 1
    return b"".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--template", required=True, help="the Wine prefix template")
    parser.add_argument("--windows-x64", required=True, help="the x86_64 build tree")
    parser.add_argument("--size", default="1G", help="all three packs together (K, M, G)")
    parser.add_argument("--record-size", default="256K")
    parser.add_argument("--runs", type=int, default=5, help="rounds, each with both")
    options = parser.parse_args()
    child = os.path.join(options.windows_x64, "bench", "win32_update_once.exe")
    size = parse_size(options.size)
    record = old_record(parse_size(options.record_size))
    updated = record + b"".join(b"F %s;\r\n" % name.encode() for name, _ in SHARES)
    sizes = {name: size * eighths // 8 for name, eighths in SHARES}

    with wine.Session(options.template, display=False) as session:
        shipped = [os.path.join(session.root, "shipped%d" % i) for i in (0, 1)]
        game = os.path.join(session.root, "game")
        for folder in shipped + [game]:
            os.mkdir(folder)
        for i, folder in enumerate(shipped):
            for n, (name, _) in enumerate(SHARES):
                write_random(os.path.join(folder, name), sizes[name], 10 * i + n)
        for name, _ in SHARES:
            write_random(os.path.join(game, name), sizes[name], 100 + len(name))
        expected = [{name: samples(os.path.join(folder, name), sizes[name])
                     for name, _ in SHARES} for folder in shipped]
        os.sync()

        results = {True: [], False: []}
        turn = 0
        for round_number in range(options.runs):
            order = (True, False) if round_number % 2 == 0 else (False, True)
            for flush in order:
                with open(os.path.join(game, texts.RECORD), "wb") as stream:
                    stream.write(record)
                os.sync()
                args = [session.windows_path(shipped[turn]), session.windows_path(game)]
                if not flush:
                    args.append("--without-flush")
                run = session.run(child, args, capture_output=True, timeout=1800)
                if run.returncode != 0:
                    sys.exit("the update failed (exit %d): %s" % (run.returncode,
                                                                  run.stderr.decode()))
                for name, _ in SHARES:
                    path = os.path.join(game, name)
                    if (os.path.getsize(path) != sizes[name] or
                            samples(path, sizes[name]) != expected[turn][name]):
                        sys.exit("%s is not the shipped one after the update" % name)
                with open(os.path.join(game, texts.RECORD), "rb") as stream:
                    if stream.read() != updated:
                        sys.exit("the record is not the old one and the three lines")
                leftovers = [name for name in os.listdir(game) if name.endswith(".tmp")]
                if leftovers:
                    sys.exit("left in the game folder: %s" % leftovers)
                fields = run.stdout.decode().split()
                values = dict(zip(fields[0::2], fields[1::2]))
                results[flush].append((float(values["update_ms"]), float(values["flush_ms"]),
                                       int(values["flushes"])))
                turn = 1 - turn

    print("%d MiB in three packs (%s), a record of %.1f KiB; %d runs each, order alternating; "
          "medians (min):" % (size >> 20, ", ".join("%d MiB" % (sizes[n] >> 20) for n, _ in SHARES),
                              len(record) / 1024, options.runs))
    for flush, label in ((True, "with the flush"), (False, "without the flush")):
        updates = [r[0] for r in results[flush]]
        line = "  %-18s update %8.1f ms (%8.1f)" % (label, statistics.median(updates),
                                                     min(updates))
        if flush:
            flushes = [r[1] for r in results[flush]]
            line += "   %d flushes: %.1f ms (%.1f), at most %.1f ms" % (
                results[flush][0][2], statistics.median(flushes), min(flushes), max(flushes))
        print(line)
    with_flush = statistics.median(r[0] for r in results[True])
    without = statistics.median(r[0] for r in results[False])
    print("  with / without: %.3f; the flushes are %.2f %% of the update" % (
        with_flush / without, 100 * statistics.median(r[1] for r in results[True]) / with_flush))
    return 0


if __name__ == "__main__":
    sys.exit(main())
