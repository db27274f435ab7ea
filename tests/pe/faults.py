"""Copies of a built image with one fault put in, for the tests of the checks: the image read as
check_pe.py reads it, written out and read again with its changes, and the changes that make
the faults. Each maker below gives a function that puts its fault into an image, in place."""

import pefile

from pe_image import coff_symbols, load_symbols, section_name


def image(path, symbols=None):
    """The built image, with the symbols file beside it or at `symbols`, as check_pe.py reads
    them."""
    pe = pefile.PE(path)
    pe.symbols = load_symbols(pefile, path, symbols)
    assert pe.symbols is not None, "no symbols file for " + path
    return pe


def reparse(pe):
    """The image written out with its changes and read again, as the checks would see a file;
    the symbols file goes along unchanged, or as changed in pe.symbols."""
    data = pe.write()
    # write() puts pefile's own reading of the version record back over its bytes, so the
    # patched resource bytes go in once more.
    for offset, new in getattr(pe, "resource_patches", []):
        data[offset:offset + len(new)] = new
    written = pefile.PE(data=bytes(data))
    written.symbols = getattr(pe, "symbols", None)
    return written


def set_resource_bytes(pe, offset, new):
    pe.set_bytes_at_offset(offset, new)
    pe.__dict__.setdefault("resource_patches", []).append((offset, new))


def leaves(pe, type_id):
    """(name entry, language entry) for every resource of that type."""
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id == type_id:
            for name_entry in type_entry.directory.entries:
                for lang_entry in name_entry.directory.entries:
                    yield name_entry, lang_entry


def resource_key(name_entry):
    return str(name_entry.name) if name_entry.name is not None else name_entry.id


def symbol_rva(pe, name):
    rvas = [s.rva for s in coff_symbols(pe.symbols) if s.name == name and s.rva is not None]
    assert len(rvas) == 1, (name, rvas)
    return rvas[0]


def section(pe, name):
    found = [s for s in pe.sections if section_name(s) == name]
    assert len(found) == 1, (name, found)
    return found[0]


# ---- the faults ---------------------------------------------------------------------------------

def fields(part, **values):
    """Header fields set: `part` is "FILE_HEADER" or "OPTIONAL_HEADER"."""
    def put(pe):
        for field, value in values.items():
            setattr(getattr(pe, part), field, value)
    return put


def flags(part, field, set_=0, clear=0):
    """Bits of a header field set or cleared."""
    def put(pe):
        header = getattr(pe, part)
        setattr(header, field, getattr(header, field) & ~clear | set_)
    return put


def data_directory(index, address, size):
    """A data directory pointed at `address` (or where a function of the image says) with
    `size` bytes."""
    def put(pe):
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
        directory.VirtualAddress = address(pe) if callable(address) else address
        directory.Size = size
    return put


def certificate_bytes(at, old, new):
    """The bytes `old` at `at` in the certificate table of a signed image replaced by `new`."""
    def put(pe):
        offset = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].VirtualAddress + at
        assert pe.__data__[offset:offset + len(old)] == old, (at, old)
        set_resource_bytes(pe, offset, new)
    return put


def resource_bytes(type_id, old, new):
    """The first `old` in the resources of a type replaced by `new`, of its length."""
    assert len(old) == len(new)

    def put(pe):
        for _, lang_entry in leaves(pe, type_id):
            data = lang_entry.data.struct
            offset = pe.get_offset_from_rva(data.OffsetToData)
            found = pe.__data__[offset:offset + data.Size].find(old)
            if found >= 0:
                set_resource_bytes(pe, offset + found, new)
                return
        raise AssertionError(f"{old!r} not found in resources of type {type_id}")
    return put


def resource_bytes_at(type_id, name, offset, old, new):
    """The bytes `old` at `offset` of one resource replaced; they must be there."""
    assert len(old) == len(new)

    def put(pe):
        for name_entry, lang_entry in leaves(pe, type_id):
            if resource_key(name_entry) == name:
                at = pe.get_offset_from_rva(lang_entry.data.struct.OffsetToData) + offset
                assert pe.__data__[at:at + len(old)] == old, pe.__data__[at:at + len(old)].hex()
                set_resource_bytes(pe, at, new)
                return
        raise AssertionError(f"no resource {name!r} of type {type_id}")
    return put


def leaves_changed(type_id, only=None, name=None, language=None, shorter_by=0):
    """Every resource of a type, or the one of id `only`, given another name (`name`, or a
    function of the old one) or language, or cut short by some bytes."""
    def put(pe):
        for name_entry, lang_entry in leaves(pe, type_id):
            if only is not None and name_entry.id != only:
                continue
            if name is not None:
                old = name_entry.struct.Name
                name_entry.struct.Name = name(old) if callable(name) else name
            if language is not None:
                lang_entry.struct.Name = language
            lang_entry.data.struct.Size -= shorter_by
    return put


def together(*puts):
    """Faults put in one after another, as one."""
    def put(pe):
        for each in puts:
            each(pe)
    return put


def imported(old, new):
    """One imported function renamed, or with a DLL's name, a DLL."""
    assert len(old) == len(new)

    def put(pe):
        for entry in pe.DIRECTORY_ENTRY_IMPORT:
            if entry.dll == old:
                pe.set_bytes_at_rva(entry.struct.Name, new)
                return
            for function in entry.imports:
                if function.name == old:
                    pe.set_bytes_at_offset(function.name_offset, new)
                    return
        raise AssertionError(f"{old!r} is not imported")
    return put


def section_renamed(old, new):
    def put(pe):
        section(pe, old).Name = new.ljust(8, b"\0")
    return put


def entry_at_symbol(name):
    def put(pe):
        pe.OPTIONAL_HEADER.AddressOfEntryPoint = symbol_rva(pe, name)
    return put


def symbols_file_changed(change):
    """The symbols file changed by `change` (a fault of this kind, on it) and read again."""
    def put(pe):
        change(pe.symbols)
        pe.symbols = reparse(pe.symbols)
    return put


def sections_moved(first, by):
    """The sections from `first` (counted from 0) on at addresses `by` bytes higher."""
    def put(pe):
        for later in pe.sections[first:]:
            later.VirtualAddress += by
    return put


def no_symbols_file(pe):
    pe.symbols = None
