"""What an interrupted or corrupted download does to a shipped pack, for the cases of a sealed
program: each damage, the bytes it leaves (None: the pack is gone), and what the program's
debug output says differs."""

import dataclasses


@dataclasses.dataclass(frozen=True)
class Damage:
    name: str
    damaged: object  # bytes given the pack's bytes; None for a missing pack

    def apply(self, data):
        return None if self.damaged is None else self.damaged(data)

    def difference(self, data):
        """What the program tells of the damaged pack beside the sealed `data`."""
        after = self.apply(data)
        if after is None:
            return None
        if len(after) != len(data):
            return "size %d, sealed %d" % (len(after), len(data))
        return "SHA-256 differs"


def _flipped(data):
    middle = len(data) // 2
    return data[:middle] + bytes([data[middle] ^ 0xFF]) + data[middle + 1:]


DAMAGES = (
    Damage("flipped_byte", _flipped),
    Damage("one_byte_short", lambda data: data[:-1]),
    Damage("one_byte_long", lambda data: data + b"\0"),
    Damage("missing", None),
)


def seal_rows(packs, row):
    """One row a damage and a pack position: row(name, damage, index) for each, named
    seal_DAMAGE_pack_N (N from 1)."""
    return [row("seal_%s_pack_%d" % (damage.name, index + 1), damage, index)
            for damage in DAMAGES for index in range(len(packs))]
