"""The signing of the Windows image in the release: the publisher's command, read from the
environment, and the checks of what it gave before it ships.

UPDATE_PATCH_SIGN holds a command template, split into words as a POSIX shell splits them (no
shell runs it): {in} stands for the built image, {out} for the signed one the command writes,
{time} for the signing time the build fixes (seconds since 1970: SOURCE_DATE_EPOCH when set,
else the time of the source tree's last commit). The template may hold a password or a PIN,
so it is never printed: what the command prints is shown with each word of the template
masked. UPDATE_PATCH_SIGN_CAFILE names the certificates that osslsigncode verify trusts; the
system's without it.

A signed image must verify, keep every resource of the built one, give back the built image
but its checksum when osslsigncode removes the signature, and hold its certificate table at
its end as the table's entry says. Only the standard library is used.
"""

import os
import re
import shlex
import shutil
import struct
import subprocess

TEMPLATE = "UPDATE_PATCH_SIGN"
CAFILE = "UPDATE_PATCH_SIGN_CAFILE"
PLACEHOLDERS = ("{in}", "{out}", "{time}")
# A word of the template this short is no password or PIN; masking it would blot out the
# command's messages.
SHORTEST_MASKED = 4
MASK = "***"

IMAGE_DIRECTORY_ENTRY_RESOURCE = 2
IMAGE_DIRECTORY_ENTRY_SECURITY = 4
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
RT_NAMES = {3: "RT_ICON", 5: "RT_DIALOG", 6: "RT_STRING", 10: "RT_RCDATA", 14: "RT_GROUP_ICON",
            16: "RT_VERSION", 24: "RT_MANIFEST"}


class SigningProblem(Exception):
    """What keeps the signed image out of the release: the line to show."""


# ---- the image's fields ---------------------------------------------------------------------

class Image:
    """The fields of a PE image that signing changes or keeps, read from its bytes."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise ValueError("no MZ header")
        pe, = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic, = struct.unpack_from("<H", data, optional)
        self.checksum_at = optional + 64
        directories = optional + (96 if magic == 0x10B else 112)
        self.directories_at = directories
        self.sections = [struct.unpack_from("<8xIIII", data, optional + optional_size + 40 * n)
                         for n in range(sections)]

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories_at + 8 * index)

    @property
    def checksum(self):
        return struct.unpack_from("<I", self.data, self.checksum_at)[0]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_at in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_at + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def resources(self):
        """{(type, name, language): bytes} of every resource; a named entry's key is its
        name."""
        rva, size = self.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE)
        found = {}
        if not size:
            return found
        root = self.offset(rva)

        def walk(at, path):
            named, numbered = struct.unpack_from("<12xHH", self.data, root + at)
            for index in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, root + at + 16 + 8 * index)
                if name & 0x80000000:
                    length, = struct.unpack_from("<H", self.data, root + (name & 0x7FFFFFFF))
                    start = root + (name & 0x7FFFFFFF) + 2
                    name = self.data[start:start + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + (name,))
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, root + target)
                    start = self.offset(data_rva)
                    found[path + (name,)] = self.data[start:start + data_size]

        walk(0, ())
        return found


def pe_checksum(data, checksum_at):
    """The image checksum as Windows computes it: the 16-bit words of the file but the
    checksum's own, added with their carries folded in, plus the file's length."""
    padded = data + b"\0" * (len(data) % 2)
    words = struct.unpack("<%dH" % (len(padded) // 2), padded)
    total = sum(words) - sum(struct.unpack_from("<HH", padded, checksum_at))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def is_windows_image(path):
    """Whether the file is a PE image: an MZ header that points at a PE signature."""
    with open(path, "rb") as stream:
        head = stream.read(0x40)
        if len(head) < 0x40 or head[:2] != b"MZ":
            return False
        stream.seek(struct.unpack_from("<I", head, 0x3C)[0])
        return stream.read(4) == b"PE\0\0"


def _resource_label(key):
    type_, name, language = key
    return f"{RT_NAMES.get(type_, f'type {type_!r}')} {name!r} in language {language:#06x}"


def resource_problem(built, signed, seal):
    """What differs between the resources of the built image and of the signed one, or None;
    the seal, RT_RCDATA 2006, must be the bytes `seal` (the build's seal.bin) as well."""
    ours, theirs = Image(built).resources(), Image(signed).resources()
    for key in sorted(set(ours) | set(theirs), key=repr):
        if key not in theirs:
            return f"the signed image lacks the resource {_resource_label(key)}"
        if key not in ours:
            return f"the signed image has a resource the built one lacks, {_resource_label(key)}"
        if ours[key] != theirs[key]:
            return f"the signed image's resource {_resource_label(key)} differs from the built one"
    if seal and theirs.get((10, 2006, 0x0411)) != seal:
        return "the image's seal, RT_RCDATA 2006, is not the seal.bin that the build made"
    return None


def layout_problem(built, signed):
    """What is wrong with the fields that signing changes, or None: the certificate table's
    entry names the table at the end of the image, after the built bytes padded to a multiple
    of 8, each of its certificates a PKCS#7 signature padded to 8 bytes; the checksum is the
    signed image's own, or 0 as built."""
    image = Image(signed)
    offset, size = image.directory(IMAGE_DIRECTORY_ENTRY_SECURITY)
    start = len(built) + -len(built) % 8
    if (offset, size) != (start, len(signed) - start):
        return (f"the certificate table's entry names {size} bytes at {offset}, but the table "
                f"must take the {len(signed) - start} bytes from {start} to the end")
    if signed[len(built):start].strip(b"\0"):
        return f"the bytes from {len(built)} to {start}, before the certificate table, are not 0"
    at = start
    while at < len(signed):
        if len(signed) - at < 8:
            return f"the certificate table ends inside the header of a certificate at {at}"
        length, revision, kind = struct.unpack_from("<IHH", signed, at)
        if (revision, kind) != (WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA):
            return (f"the certificate at {at} is of revision {revision:#06x} and type "
                    f"{kind:#06x}, not a PKCS#7 signature (0x0200, 0x0002)")
        if length < 8 or at + length > len(signed):
            return f"the certificate at {at} is {length} bytes long, past the table's end"
        at += length + -length % 8
    checksum = pe_checksum(signed, image.checksum_at)
    if image.checksum not in (0, checksum):
        return f"the checksum is {image.checksum:#010x}, but the signed image's is {checksum:#010x}"
    return None


def differing_fields_problem(built, stripped):
    """What differs between the built image and the signed one with its signature removed,
    beyond the checksum, or None."""
    image = Image(built)
    ignored = range(image.checksum_at, image.checksum_at + 4)
    if len(stripped) != len(built):
        return (f"with its signature removed the signed image is {len(stripped)} bytes, and the "
                f"built one {len(built)}")
    for at, (ours, theirs) in enumerate(zip(built, stripped)):
        if ours != theirs and at not in ignored:
            return (f"with its signature removed the signed image differs from the built one at "
                    f"byte {at:#x}, outside the fields that signing changes")
    return None


# ---- the publisher's command ----------------------------------------------------------------

def signing_time(source):
    """{time}: SOURCE_DATE_EPOCH when set, else the time of the last commit of `source`."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given is not None:
        if not given.isdigit():
            raise SigningProblem(f"SOURCE_DATE_EPOCH is {given!r}, not a number of seconds "
                                 f"since 1970")
        return given
    try:
        found = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, timeout=60)
    except OSError as error:
        found = None
        reason = f"git cannot be run ({error.strerror})"
    if found is not None:
        reason = "no git checkout"
        if found.returncode == 0 and found.stdout.strip().isdigit():
            return found.stdout.strip()
    raise SigningProblem(f"{{time}}: {source} is {reason}, so its last commit gives no signing "
                         f"time; set SOURCE_DATE_EPOCH")


def masked(text, words):
    """The text with each word of the template that it holds shown as ***."""
    for word in sorted(words, key=len, reverse=True):
        if len(word) >= SHORTEST_MASKED and word not in PLACEHOLDERS:
            text = text.replace(word, MASK)
    return text


def _run_template(template, built, signed, source):
    try:
        words = shlex.split(template)
    except ValueError as error:
        raise SigningProblem(f"{TEMPLATE} cannot be split into words: {error}") from None
    for placeholder in ("{in}", "{out}"):
        if not any(placeholder in word for word in words):
            raise SigningProblem(f"{TEMPLATE} has no {placeholder}; {{in}} stands for the built "
                                 f"image, {{out}} for the signed one")
    time = signing_time(source) if any("{time}" in word for word in words) else None
    command = []
    for word in words:
        word = word.replace("{in}", built).replace("{out}", signed)
        command.append(word.replace("{time}", time) if time is not None else word)
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace")
    except OSError as error:
        raise SigningProblem(f"the command of {TEMPLATE} cannot be run: {error.strerror}") \
            from None
    if done.returncode != 0:
        raise SigningProblem(f"the command of {TEMPLATE} failed with exit status "
                             f"{done.returncode}: {masked(_last_error(done.stdout), words)}")
    if not os.path.isfile(signed):
        raise SigningProblem(f"the command of {TEMPLATE} wrote no signed image at {{out}}")


def _osslsigncode(arguments):
    try:
        return subprocess.run(["osslsigncode", *arguments], capture_output=True, text=True,
                              errors="replace", timeout=300)
    except OSError:
        raise SigningProblem("osslsigncode, which checks the signed image, cannot be run; "
                             "install it (Debian: osslsigncode)") from None


def _read(path):
    with open(path, "rb") as stream:
        return stream.read()


def sign(program, work, seal, source):
    """Signs a copy of the Windows image `program` in the folder `work` with the command of
    UPDATE_PATCH_SIGN and checks it; the path of the signed image, or raises SigningProblem.
    `seal` is the seal's bytes (empty without one), `source` the source tree, whose last
    commit gives the signing time."""
    template = os.environ[TEMPLATE]
    built = os.path.join(work, "built", os.path.basename(program))
    signed = os.path.join(work, "signed", os.path.basename(program))
    stripped = os.path.join(work, "stripped", os.path.basename(program))
    for folder in (built, signed, stripped):
        os.makedirs(os.path.dirname(folder))
    shutil.copyfile(program, built)
    _run_template(template, built, signed, source)
    built_bytes, signed_bytes = _read(program), _read(signed)
    try:
        problem = resource_problem(built_bytes, signed_bytes, seal)
    except (ValueError, struct.error) as error:
        problem = f"the signed image cannot be read as a PE image: {error}"
    if problem:
        raise SigningProblem(problem)
    cafile = os.environ.get(CAFILE)
    verified = _osslsigncode(["verify", "-in", signed, *(["-CAfile", cafile] if cafile else [])])
    if verified.returncode != 0:
        raise SigningProblem(f"osslsigncode verify fails on the signed image"
                             f"{' against ' + cafile if cafile else ''}: "
                             f"{_last_error(verified.stdout + verified.stderr)}")
    removed = _osslsigncode(["remove-signature", "-in", signed, "-out", stripped])
    if removed.returncode != 0:
        raise SigningProblem(f"osslsigncode remove-signature fails on the signed image: "
                             f"{_last_error(removed.stdout + removed.stderr)}")
    problem = (differing_fields_problem(built_bytes, _read(stripped)) or
               layout_problem(built_bytes, signed_bytes))
    if problem:
        raise SigningProblem(problem)
    # As built, so that the Windows program is as executable in the folder as the Linux one.
    shutil.copymode(program, signed)
    return signed


# A line of OpenSSL's error queue: thread, "error", code, library, function, reason, source
# file and line, and the data that says what it was about.
OPENSSL_ERROR = re.compile(r"[0-9A-F]+:error:[0-9A-F]+:[^:]*:[^:]*:([^:]*):[^:]*:\d+:(.*)")


def _last_error(output):
    """A command's own line on what failed: its last one but osslsigncode's closing "Failed",
    and of a line of OpenSSL's errors what it says, without where in OpenSSL it was."""
    lines = [line.strip() for line in output.splitlines()
             if line.strip() and line.strip() != "Failed"]
    if not lines:
        return "no message"
    found = OPENSSL_ERROR.fullmatch(lines[-1])
    return (found.group(2) or found.group(1)) if found else lines[-1]
