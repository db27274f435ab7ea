"""Checks of the resources but the icon: the strings, the pack list, the seal, the resource
table, the dialog template, the manifest and the version record."""

import os
import struct
import xml.etree.ElementTree as ElementTree
import xml.parsers.expat

import pe_expected
from harness.deltas import decoded, encoded_size
from pe_checks import check, expect
from pe_expected import (DIALOG_FONT, DIALOG_ITEMS, DIALOG_NAME, DIALOG_RECT, DIALOG_STYLE,
                         DIALOG_TITLE, DS_SETFONT, MANIFEST_TREE, PACK_LIST_ID, SEAL_ID, UTF8_BOM,
                         VERSION_STRING_TABLE, VERSION_TRANSLATION, VS_FFI_SIGNATURE,
                         expected_seal, file_digests)
from pe_image import (LANG_ENGLISH_US, LANG_JAPANESE, RT_DIALOG, RT_MANIFEST, RT_RCDATA,
                      RT_STRING, RT_VERSION, TYPE_NAMES, Fields, Truncated, VersionBlock,
                      resources, resources_of_type, string_table)


def _only_resource(pe, type_, name, lang, problems):
    """The bytes of the one resource of its type that the image may have, `name` in `lang`, or
    None when it is missing; each problem, another resource of the type among them, is added
    to `problems`."""
    label = TYPE_NAMES[type_]
    found = resources_of_type(pe, type_)
    for r in found:
        if (r.name, r.lang) != (name, lang):
            problems.append(f"{label} {r.name!r} in language {r.lang:#06x}, expected only "
                            f"{name} in {lang:#06x}")
    ours = [r for r in found if (r.name, r.lang) == (name, lang)]
    if not ours:
        problems.append(f"no {label} {name} in language {lang:#06x}")
        return None
    return ours[0].data


@check("strings")
def check_strings(pe):
    """The string table holds the four program texts in Japanese, and nothing else."""
    problems = []
    # {id: {language: text}} over every block in every language.
    found = {}
    for block in resources_of_type(pe, RT_STRING):
        strings, block_problems = string_table(block)
        problems += [f"{p} (language {block.lang:#06x})" for p in block_problems]
        for string_id, text in strings.items():
            found.setdefault(string_id, {})[block.lang] = text

    for string_id, expected in pe_expected.PROGRAM_TEXTS.items():
        languages = found.get(string_id, {})
        if not languages:
            problems.append(f"string {string_id} is missing")
            continue
        for lang, text in languages.items():
            if lang != LANG_JAPANESE:
                problems.append(f"string {string_id} in language {lang:#06x}: {text!r}")
        if LANG_JAPANESE not in languages:
            problems.append(f"string {string_id} is not in language {LANG_JAPANESE:#06x}")
        elif languages[LANG_JAPANESE] != expected:
            problems.append(f"string {string_id} is {languages[LANG_JAPANESE]!r}, "
                            f"expected {expected!r}")
    for string_id in sorted(set(found) - set(pe_expected.PROGRAM_TEXTS)):
        for lang, text in found[string_id].items():
            problems.append(f"unexpected string {string_id} in language {lang:#06x}: {text!r}")
    return problems


@check("pack_list")
def check_pack_list(pe):
    """RT_RCDATA 2005 in Japanese holds exactly the pack list bytes; there is no other RCDATA
    but the seal (2006, checked by "seal")."""
    problems = []
    expected = pe_expected.PACK_LIST_BYTES
    rcdata = resources_of_type(pe, RT_RCDATA)
    lists = [r for r in rcdata if r.name == PACK_LIST_ID]
    if not lists:
        problems.append(f"no RT_RCDATA {PACK_LIST_ID}")
    for r in lists:
        if r.lang != LANG_JAPANESE:
            problems.append(f"RT_RCDATA {PACK_LIST_ID} in language {r.lang:#06x}, "
                            f"expected {LANG_JAPANESE:#06x}")
        elif r.data != expected:
            problems.append(f"RT_RCDATA {PACK_LIST_ID} holds {len(r.data)} bytes {r.data!r}, "
                            f"expected {len(expected)} bytes {expected!r}")
    for r in rcdata:
        if r.name not in (PACK_LIST_ID, SEAL_ID):
            problems.append(f"unexpected RT_RCDATA {r!r}")
    return problems


def _seal_fields(data, expected, problems):
    """The seal resource's bytes read field by field: the number of packs (32 bits), for each
    its size (64 bits), SHA-256 and SHA-1, each compared with `expected`; then the number of
    deltas and their entries, returned as (pack index, base size, base SHA-256, size, SHA-256,
    code page 932 name, UTF-8 name). Numbers are little-endian. A seal that ends inside a
    field or holds bytes behind its last delta adds its problem to `problems`."""
    fields = Fields(data, f"RT_RCDATA {SEAL_ID}")
    deltas = []
    try:
        count = fields.u32("the number of packs")
        expect(problems, "the seal's number of packs", count, len(expected))
        for index in range(count):
            what = f"pack {index + 1}"
            size = fields.u64(f"the size of {what}")
            sha256 = fields.take(32, f"the SHA-256 of {what}")
            sha1 = fields.take(20, f"the SHA-1 of {what}")
            if index >= len(expected):
                problems.append(f"unexpected seal entry {index + 1}: {size} bytes, SHA-256 "
                                f"{sha256.hex()}")
                continue
            name, want_size, want_sha256, want_sha1 = expected[index]
            what = f"the seal of {name} (pack {index + 1})"
            expect(problems, f"{what}: size", size, want_size)
            expect(problems, f"{what}: SHA-256", sha256.hex(), want_sha256.hex())
            expect(problems, f"{what}: SHA-1", sha1.hex(), want_sha1.hex())
        count = fields.u32("the number of deltas")
        for index in range(count):
            what = f"delta {index + 1}"
            entry = (fields.u32(f"the pack of {what}"), fields.u64(f"the base size of {what}"),
                     fields.take(32, f"the base SHA-256 of {what}"),
                     fields.u64(f"the size of {what}"), fields.take(32, f"the SHA-256 of {what}"))
            names = tuple(fields.take(fields.u16(f"the length of the {form} name of {what}"),
                                      f"the {form} name of {what}")
                          for form in ("code page 932", "UTF-8"))
            deltas.append(entry + names)
        if fields.rest():
            problems.append(f"RT_RCDATA {SEAL_ID} has {len(fields.rest())} bytes behind its "
                            f"{count} deltas: {fields.rest()[:16].hex()}")
    except Truncated as error:
        problems.append(str(error))
    return deltas


def _earlier_copies(game, name, size, sha256):
    """The folders of the game's earlier releases that lack the pack, and {SHA-256: (path,
    size)} of its copies there that differ from it, the first of each bytes."""
    lacking, differing = [], {}
    for previous in game.previous_packs:
        path = os.path.join(previous, name)
        if not os.path.exists(path):
            lacking.append(previous)
            continue
        copy_size, copy_sha256, _ = file_digests(path)
        if (copy_size, copy_sha256) != (size, sha256):
            differing.setdefault(copy_sha256, (path, copy_size))
    return lacking, differing


def _delta_problems(deltas, expected, game, folder):
    """What differs between the seal's delta entries and the deltas of the game's earlier
    releases, found here from the files: each entry names, in both forms, the delta of a pack
    from one of its earlier copies that differs from it, in the order of the packs and then
    of the bases' SHA-256; `folder`, release-delta/, holds that delta, of the entry's size and
    SHA-256, and xdelta3 decodes it from the copy to the pack; it is smaller than half of the
    pack. Every such copy has an entry, unless the delta xdelta3 makes from it would not be
    smaller than half of the pack; the full pack is in the folder when a release lacks it or
    one of its copies has no delta, and only then; the folder holds nothing else but the
    program and SHA256SUMS."""
    if not game.previous_packs:
        return [f"the seal holds {len(deltas)} deltas, but the game file names no "
                f"previous_packs: expected none"] if deltas else []
    if not os.path.isdir(folder):
        return [f"no folder {folder}, which the target release makes for the players of "
                f"earlier releases"]
    problems = []
    copies = [_earlier_copies(game, name, size, sha256) for name, size, sha256, _ in expected]
    sealed, accounted = set(), {pe_expected.RELEASE_PROGRAM, "SHA256SUMS"}
    last = None
    for number, (pack, base_size, base_sha256, size, sha256, windows, linux) in \
            enumerate(deltas, 1):
        if pack >= len(expected):
            problems.append(f"delta {number}: pack {pack}, but there are {len(expected)} packs")
            continue
        name = expected[pack][0]
        delta = f"{name}.{base_sha256.hex()[:16]}.vcdiff"
        what = f"delta {number} ({delta})"
        expect(problems, f"{what}: its code page 932 name", windows, delta.encode("cp932"))
        expect(problems, f"{what}: its UTF-8 name", linux, delta.encode())
        if last is not None and (pack, base_sha256) <= last:
            problems.append(f"{what} comes after delta {number - 1} of pack {last[0] + 1} and "
                            f"base SHA-256 {last[1].hex()}: the deltas are in the order of their "
                            f"packs, then of their bases' SHA-256, no base twice")
        last = (pack, base_sha256)
        base = copies[pack][1].get(base_sha256)
        if base is None:
            problems.append(f"{what}: its base, {base_size} bytes of SHA-256 "
                            f"{base_sha256.hex()}, is none of the earlier copies of {name} that "
                            f"differ from it")
        else:
            expect(problems, f"{what}: the size of its base {base[0]}", base_size, base[1])
            sealed.add((pack, base_sha256))
        if 2 * size >= expected[pack][1]:
            problems.append(f"{what}: {size} bytes, not smaller than half of {name}, "
                            f"{expected[pack][1]} bytes; such a delta is left out")
        shown = linux.decode("utf-8", "backslashreplace")
        path = os.path.join(folder, shown)
        if not os.path.isfile(path):
            problems.append(f"{what}: {folder} holds no {shown}")
            continue
        accounted.add(shown)
        found_size, found_sha256, _ = file_digests(path)
        expect(problems, f"{what}: size (of the file: expected)", size, found_size)
        expect(problems, f"{what}: SHA-256 (of the file: expected)", sha256.hex(),
               found_sha256.hex())
        pack_path = os.path.join(game.packs_folder, name)
        if base is not None:
            with open(pack_path, "rb") as stream:
                if decoded(base[0], path) != stream.read():
                    problems.append(f"{what}: decoded from {base[0]}, it does not give {name}")
    for index, (name, size, sha256, sha1) in enumerate(expected):
        lacking, differing = copies[index]
        reasons = [f"{previous} lacks it" for previous in lacking]
        pack_path = os.path.join(game.packs_folder, name)
        for base_sha256, (path, _) in sorted(differing.items()):
            if (index, base_sha256) in sealed:
                continue
            reasons.append(f"{path} has no delta")
            encoded = encoded_size(path, pack_path)
            if 2 * encoded < size:
                problems.append(f"the earlier copy {path} of {name} has no delta, though "
                                f"xdelta3's from it is {encoded} bytes, smaller than half of "
                                f"the pack's {size}")
        if not reasons:
            continue
        accounted.add(name)
        whole = os.path.join(folder, name)
        if not os.path.isfile(whole):
            problems.append(f"{folder} holds no {name}, which players of an earlier release "
                            f"need whole: {'; '.join(reasons)}")
        elif file_digests(whole) != (size, sha256, sha1):
            problems.append(f"{whole} is not the pack {pack_path}")
    for other in sorted(set(os.listdir(folder)) - accounted):
        problems.append(f"{folder} holds {other}, which is neither a delta of the seal nor a "
                        f"pack that players of an earlier release need whole")
    return problems


@check("seal")
def check_seal(pe):
    """For a game file with packs_folder, RT_RCDATA 2006 in Japanese holds exactly the seal of
    the packs there and of their deltas, computed here from the files: the packs' number, then
    each one's size, SHA-256 and SHA-1, in list order; then the deltas' number and entries,
    checked against the files of release-delta/ beside the image's tree and the game file's
    earlier releases (_delta_problems). Without packs_folder, there is no resource 2006."""
    seals = [r for r in resources_of_type(pe, RT_RCDATA) if r.name == SEAL_ID]
    game = pe_expected.GAME
    if game.packs_folder is None:
        return [f"RT_RCDATA {SEAL_ID} in language {r.lang:#06x} of {len(r.data)} bytes, but the "
                f"game file names no packs_folder: expected no seal" for r in seals]
    try:
        expected = expected_seal(game)
    except OSError as error:
        return [f"the packs of {game.packs_folder} cannot be read: {error}"]
    if not seals:
        return [f"no RT_RCDATA {SEAL_ID}, expected the seal of the {len(expected)} packs of "
                f"{game.packs_folder}"]
    problems = []
    for r in seals:
        if r.lang != LANG_JAPANESE:
            problems.append(f"RT_RCDATA {SEAL_ID} in language {r.lang:#06x}, "
                            f"expected {LANG_JAPANESE:#06x}")
            continue
        deltas = _seal_fields(r.data, expected, problems)
        try:
            problems += _delta_problems(deltas, expected, game, pe_expected.RELEASE_DELTA)
        except OSError as error:
            problems.append(f"the deltas and earlier packs cannot be read: {error}")
    return problems


def _resource_label(type_, name, lang):
    type_text = TYPE_NAMES.get(type_, f"type {type_!r}")
    return f"{type_text} {name!r} in language {lang:#06x}"


def resource_table_problems(found):
    """What differs between the (type, name, language) triples found and the table expected
    (pe_expected.RESOURCE_TABLE)."""
    problems = []
    seen = set()
    for key in found:
        if key in seen:
            problems.append(f"{_resource_label(*key)} appears twice")
        seen.add(key)
    for key in sorted(pe_expected.RESOURCE_TABLE - seen, key=repr):
        problems.append(f"{_resource_label(*key)} is missing")
    for key in sorted(seen - pe_expected.RESOURCE_TABLE, key=repr):
        neutral = " (language-neutral)" if key[2] & 0x3FF == 0 else ""
        problems.append(f"unexpected {_resource_label(*key)}{neutral}")
    return problems


@check("resources")
def check_resources(pe):
    """The resource table holds exactly the program's resources, each in its one language."""
    return resource_table_problems([(r.type, r.name, r.lang) for r in resources(pe)])


def _dialog_template_problems(data):
    problems = []
    fields = Fields(data, f"dialog {DIALOG_NAME}")
    expect(problems, "dialog version", fields.u16("dlgVer"), 1)
    expect(problems, "dialog signature", fields.u16("signature"), 0xFFFF, "#06x")
    expect(problems, "dialog help id", fields.u32("helpID"), 0)
    expect(problems, "dialog extended style", fields.u32("exStyle"), 0, "#010x")
    style = fields.u32("style")
    expect(problems, "dialog style", style, DIALOG_STYLE, "#010x")
    count = fields.u16("cDlgItems")
    expect(problems, "dialog item count", count, len(DIALOG_ITEMS))
    rect = tuple(fields.i16(f) for f in ("x", "y", "cx", "cy"))
    expect(problems, "dialog x y cx cy", rect, DIALOG_RECT)
    expect(problems, "dialog menu", fields.sz_or_ord("menu"), "")
    expect(problems, "dialog class", fields.sz_or_ord("windowClass"), "")
    expect(problems, "dialog title", fields.sz_or_ord("title"), DIALOG_TITLE)
    if not style & DS_SETFONT:
        # Without DS_SETFONT the template has no font fields and the items follow at once.
        problems.append("dialog has no font (DS_SETFONT not set)")
    else:
        font = (fields.u16("pointsize"), fields.u16("weight"), fields.u8("italic"),
                fields.u8("charset"), fields.sz("typeface"))
        expect(problems, "dialog font (points, weight, italic, charset, face)", font, DIALOG_FONT)

    for index in range(count):
        fields.align(4)
        expected = DIALOG_ITEMS[index] if index < len(DIALOG_ITEMS) else None
        what = f"item {index + 1}"
        help_id, ex_style, item_style = (fields.u32(f"{what} helpID"),
                                         fields.u32(f"{what} exStyle"),
                                         fields.u32(f"{what} style"))
        item_rect = tuple(fields.i16(f"{what} {f}") for f in ("x", "y", "cx", "cy"))
        item_id = fields.u32(f"{what} id")
        item_class = fields.sz_or_ord(f"{what} windowClass")
        text = fields.sz_or_ord(f"{what} title")
        extra = fields.u16(f"{what} extraCount")
        fields.take(extra, f"{what} creation data")
        if expected is None:
            problems.append(f"unexpected {what}: id {item_id:#x}, text {text!r}")
            continue
        want_id, want_class, want_text, want_rect, want_style = expected
        what = f"{what} (id {want_id:#x})"
        expect(problems, f"{what} id", item_id, want_id, "#x")
        expect(problems, f"{what} help id", help_id, 0)
        expect(problems, f"{what} extended style", ex_style, 0, "#010x")
        expect(problems, f"{what} style", item_style, want_style, "#010x")
        expect(problems, f"{what} x y cx cy", item_rect, want_rect)
        expect(problems, f"{what} class", item_class, want_class, "#06x")
        expect(problems, f"{what} text", text, want_text)
        expect(problems, f"{what} creation data bytes", extra, 0)
    if fields.rest().strip(b"\0") or len(fields.rest()) >= 4:  # at most padding to 32 bits
        problems.append(f"dialog has bytes behind its last item: {fields.rest().hex()}")
    return problems


@check("dialog")
def check_dialog(pe):
    """The confirmation dialog "PATCH", field by field, as an extended template in Japanese."""
    problems = []
    dialogs = [r for r in resources_of_type(pe, RT_DIALOG) if r.name == DIALOG_NAME]
    if not dialogs:
        return [f"no RT_DIALOG {DIALOG_NAME!r}"]
    for r in dialogs:
        if r.lang != LANG_JAPANESE:
            problems.append(f"RT_DIALOG {DIALOG_NAME!r} in language {r.lang:#06x}, "
                            f"expected {LANG_JAPANESE:#06x}")
    japanese = [r for r in dialogs if r.lang == LANG_JAPANESE]
    if len(japanese) > 1:
        problems.append(f"RT_DIALOG {DIALOG_NAME!r} appears {len(japanese)} times")
    for r in japanese[:1]:
        try:
            problems += _dialog_template_problems(r.data)
        except Truncated as error:
            problems.append(str(error))
    return problems


def _tree_problems(element, expected, path):
    namespace, tag, attributes, children = expected
    problems = []
    want = f"{{{namespace}}}{tag}"
    if element.tag != want:
        return [f"{path} is {element.tag}, expected {want}"]
    for name in sorted(set(element.attrib) | set(attributes)):
        if name not in attributes:
            problems.append(f"{path} has an unexpected attribute {name}="
                            f"{element.attrib[name]!r}")
        elif name not in element.attrib:
            problems.append(f"{path} lacks its attribute {name}={attributes[name]!r}")
        else:
            expect(problems, f"{path} attribute {name}", element.attrib[name], attributes[name])
    if (element.text or "").strip():
        problems.append(f"{path} holds text {element.text.strip()!r}")
    found = list(element)
    for index, child in enumerate(found):
        if (child.tail or "").strip():
            problems.append(f"{path} holds text {child.tail.strip()!r}")
        if index >= len(children):
            problems.append(f"{path} has an unexpected child {child.tag}")
            continue
        kind = children[index][:2]
        label = kind[1]
        if sum(1 for c in children if c[:2] == kind) > 1:
            label += f"[{sum(1 for c in children[:index + 1] if c[:2] == kind)}]"
        problems += _tree_problems(child, children[index], f"{path}/{label}")
    for missing in children[len(found):]:
        problems.append(f"{path} lacks its child {{{missing[0]}}}{missing[1]}")
    return problems


@check("manifest")
def check_manifest(pe):
    """Manifest 1 in US English only: administrator rights and the supported Windows versions,
    as UTF-8 with a byte-order mark, and nothing else."""
    problems = []
    data = _only_resource(pe, RT_MANIFEST, 1, LANG_ENGLISH_US, problems)
    if data is None:
        return problems
    if not data.startswith(UTF8_BOM):
        problems.append(f"manifest has no UTF-8 byte-order mark: starts {data[:8].hex()}")
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        problems.append(f"manifest is no UTF-8: {error}")

    # ElementTree drops the XML declaration, so expat reports it.
    declaration = []
    parser = xml.parsers.expat.ParserCreate()
    parser.XmlDeclHandler = lambda *fields: declaration.append(fields)
    try:
        parser.Parse(data, True)
        root = ElementTree.fromstring(data)
    except (xml.parsers.expat.ExpatError, ElementTree.ParseError) as error:
        return problems + [f"manifest is no well-formed XML: {error}"]
    if not declaration:
        problems.append("manifest has no XML declaration")
    else:
        version, encoding, standalone = declaration[0]
        expect(problems, "manifest XML version", version, "1.0")
        expect(problems, "manifest XML encoding", encoding, "UTF-8")
        # expat: 1 for "yes", 0 for "no", -1 when not given.
        expect(problems, "manifest standalone", {1: "yes", 0: "no"}.get(standalone), "yes")
    problems += _tree_problems(root, MANIFEST_TREE, MANIFEST_TREE[1])
    return problems


def _dotted_version(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def _version_record_problems(data):
    problems = []
    strings = pe_expected.VERSION_STRINGS
    root = VersionBlock(data, 0, "version record")
    expect(problems, "version record key", root.key, "VS_VERSION_INFO")
    expect(problems, "version record wType", root.type, 0)
    expect(problems, "version record length", root.length, len(data))
    expect(problems, "version record fixed part size", len(root.value), 52)
    if len(root.value) == 52:
        dwords = struct.unpack("<13I", root.value)
        expect(problems, "fixed part signature", dwords[0], VS_FFI_SIGNATURE, "#010x")
        found = [dwords[1], _dotted_version(*dwords[2:4]), _dotted_version(*dwords[4:6]),
                 *dwords[6:11], dwords[11] << 32 | dwords[12]]
        for (name, expected), value in zip(pe_expected.VERSION_FIXED, found):
            if isinstance(expected, int):
                expect(problems, f"fixed part {name}", value, expected, "#x")
            else:
                expect(problems, f"fixed part {name}", value, expected)

    keys = [child.key for child in root.children]
    expect(problems, "version record blocks", keys, ["StringFileInfo", "VarFileInfo"])
    for block in root.children:
        expect(problems, f"{block.key} wType", block.type, 1)
        expect(problems, f"{block.key} wValueLength", block.value_length, 0)
        if block.key == "StringFileInfo":
            tables = [table.key for table in block.children]
            expect(problems, "string tables", tables, [VERSION_STRING_TABLE])
            for table in block.children[:1]:
                expect(problems, f"string table {table.key} wType", table.type, 1)
                expect(problems, f"string table {table.key} wValueLength",
                       table.value_length, 0)
                entries = []
                for entry in table.children:
                    what = f"version string {entry.key}"
                    expect(problems, f"{what} wType", entry.type, 1)
                    if not entry.value.endswith("\0"):
                        problems.append(f"{what} {entry.value!r} lacks its NUL")
                    entries.append((entry.key, entry.value.rstrip("\0")))
                for index, (found, expected) in enumerate(zip(entries, strings)):
                    if found[0] != expected[0]:
                        problems.append(f"version string {index + 1} is {found[0]}, "
                                        f"expected {expected[0]}")
                    else:
                        expect(problems, f"version string {found[0]}", found[1], expected[1])
                for key, value in entries[len(strings):]:
                    problems.append(f"unexpected version string {key} {value!r}")
                for key, _ in strings[len(entries):]:
                    problems.append(f"version string {key} is missing")
        elif block.key == "VarFileInfo":
            variables = []
            for var in block.children:
                words = len(var.value) // 2
                variables.append((var.key, var.type,
                                  struct.unpack(f"<{words}H", var.value[:2 * words])))
            expect(problems, "VarFileInfo", variables, [("Translation", 0, VERSION_TRANSLATION)])
    return problems


@check("version")
def check_version(pe):
    """Version record 1 in Japanese: the game's file version and product version (1.2.0.0 and
    1.0.1.0), and the five strings of table 041104b0."""
    problems = []
    data = _only_resource(pe, RT_VERSION, 1, LANG_JAPANESE, problems)
    if data is None:
        return problems
    try:
        problems += _version_record_problems(data)
    except Truncated as error:
        problems.append(str(error))
    return problems
