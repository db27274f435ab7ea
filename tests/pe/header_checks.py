"""Checks of the headers, the symbols and the imports."""

import struct

import pe_expected
from pe_checks import check, expect
from pe_expected import (DEBUG_SECTION_PREFIXES, DLL_CHARACTERISTICS, ENTRY_SYMBOL,
                         IMAGE_FILE_CHARACTERISTICS, OS_VERSION, RUNTIME_WIDE_IMPORTS, SYSTEM_DLLS,
                         WINMAIN_SYMBOL)
from pe_image import (IMAGE_DIRECTORY_ENTRY_BASERELOC, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT,
                      IMAGE_DIRECTORY_ENTRY_EXPORT, IMAGE_DIRECTORY_ENTRY_SECURITY,
                      IMAGE_DIRECTORY_ENTRY_TLS, IMAGE_FILE_MACHINE_I386,
                      IMAGE_SUBSYSTEM_WINDOWS_GUI, PE32_MAGIC, SYMBOLS_SUFFIX, coff_symbols,
                      section_name, symbols_at)


@check("format")
def check_format(pe):
    """A 32-bit x86 PE32 image for the GUI subsystem."""
    problems = []
    machine = pe.FILE_HEADER.Machine
    if machine != IMAGE_FILE_MACHINE_I386:
        problems.append(f"machine {machine:#06x}, expected {IMAGE_FILE_MACHINE_I386:#06x} (i386)")
    magic = pe.OPTIONAL_HEADER.Magic
    if magic != PE32_MAGIC:
        problems.append(f"optional header magic {magic:#06x}, expected {PE32_MAGIC:#06x} (PE32)")
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    if subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        problems.append(f"subsystem {subsystem}, expected {IMAGE_SUBSYSTEM_WINDOWS_GUI} "
                        f"(Windows GUI)")
    return problems


def directory_present(pe, index, what):
    """A problem for a data directory that the image must not have."""
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
    if directory.VirtualAddress or directory.Size:
        return [f"{what} directory at {directory.VirtualAddress:#x} of {directory.Size} bytes, "
                f"expected none"]
    return []


@check("header")
def check_header(pe):
    """The header fields that the program declares, stated explicitly because linker defaults
    change between releases."""
    problems = []
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    expect(problems, "machine", header.Machine, IMAGE_FILE_MACHINE_I386, "#06x")
    expect(problems, "file characteristics", header.Characteristics,
           IMAGE_FILE_CHARACTERISTICS, "#06x")
    expect(problems, "optional header magic", optional.Magic, PE32_MAGIC, "#06x")
    expect(problems, "OS version",
           (optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion),
           OS_VERSION)
    expect(problems, "subsystem version",
           (optional.MajorSubsystemVersion, optional.MinorSubsystemVersion), OS_VERSION)
    expect(problems, "DLL characteristics", optional.DllCharacteristics,
           DLL_CHARACTERISTICS, "#06x")
    # Signing sets the checksum; a signing tool that leaves it 0 is taken too, as Windows
    # checks no program's.
    checksum = pe.generate_checksum() if pe_expected.SIGNED else 0
    if optional.CheckSum not in {0, checksum}:
        expect(problems, "header checksum", optional.CheckSum, checksum, "#010x")
    # Stamped with the time of the build, two builds of the same sources would differ.
    expect(problems, "time stamp", header.TimeDateStamp, 0, "#010x")

    directories = optional.DATA_DIRECTORY
    relocations = directories[IMAGE_DIRECTORY_ENTRY_BASERELOC]
    # A dynamic base is no use without relocations to apply.
    if not relocations.VirtualAddress or not relocations.Size:
        problems.append(f"base relocation directory at {relocations.VirtualAddress:#x} "
                        f"of {relocations.Size} bytes, expected a non-empty one")
    for index, what in ((IMAGE_DIRECTORY_ENTRY_EXPORT, "export"),
                        (IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, "delay-import")):
        problems += directory_present(pe, index, what)
    return problems


WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


@check("certificate_table")
def check_certificate_table(pe):
    """No certificate table in the image as built. A signed image has one, at the end of the
    file, after the sections' bytes padded to a multiple of 8, and its entry in the data
    directories names exactly it; each certificate in it is a PKCS#7 signature (revision
    0x0200, type 0x0002), padded to 8 bytes."""
    if not pe_expected.SIGNED:
        return directory_present(pe, IMAGE_DIRECTORY_ENTRY_SECURITY, "certificate (signature)")
    data = pe.__data__
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY]
    built = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)
    start = built + -built % 8
    if (directory.VirtualAddress, directory.Size) != (start, len(data) - start):
        return [f"certificate directory at {directory.VirtualAddress:#x} of {directory.Size} "
                f"bytes, expected at {start:#x} of {len(data) - start} bytes, to the end of the "
                f"file"]
    problems = []
    at = start
    while at < len(data) and not problems:
        if len(data) - at < 8:
            problems.append(f"the certificate table ends at {len(data):#x}, inside the header "
                            f"of a certificate at {at:#x}")
            break
        length, revision, kind = struct.unpack_from("<IHH", data, at)
        expect(problems, f"the revision of the certificate at {at:#x}", revision,
               WIN_CERT_REVISION_2_0, "#06x")
        expect(problems, f"the type of the certificate at {at:#x}", kind,
               WIN_CERT_TYPE_PKCS_SIGNED_DATA, "#06x")
        if length <= 8 or at + length > len(data):
            problems.append(f"the certificate at {at:#x} is {length} bytes long, past the end "
                            f"of the table at {len(data):#x}")
        at += length + -length % 8
    return problems


def symbols_file_problems(pe):
    """What makes the symbols file beside the image unusable for it, as problems.

    pe.symbols is the parsed file, or None when there is none. It must have the image's
    sections at the image's addresses, since its symbols are given relative to them.
    """
    symbols_pe = getattr(pe, "symbols", None)
    if symbols_pe is None:
        return [f"no symbols file ({SYMBOLS_SUFFIX}) beside the image"]
    image = [(section_name(s), s.VirtualAddress, s.Misc_VirtualSize) for s in pe.sections]
    # The symbols file keeps a long name as an offset into its string table ("/4") where the
    # stripped image has the name cut to eight characters: such a name is not compared, and
    # the others only to eight characters.
    own = [(section_name(s), s.VirtualAddress, s.Misc_VirtualSize)
           for s in symbols_pe.sections[:len(image)]]
    problems = []
    if len(own) < len(image):
        problems.append(f"the symbols file has {len(own)} of the image's {len(image)} sections")
    for index, (found, expected) in enumerate(zip(own, image)):
        name_differs = not found[0].startswith("/") and found[0][:8] != expected[0]
        if name_differs or found[1:] != expected[1:]:
            problems.append(f"section {index + 1} of the symbols file is {found}, the image's is "
                            f"{expected}: the symbols are not of this image")
    if coff_symbols(symbols_pe) is None:
        problems.append("the symbols file has no COFF symbol table")
    return problems


@check("entry")
def check_entry(pe):
    """The process starts in the runtime's GUI start-up, which calls our WinMain. Named by the
    symbols file beside the image."""
    problems = symbols_file_problems(pe)
    if problems:
        return [f"the entry point cannot be named: {p}" for p in problems]
    symbols = coff_symbols(pe.symbols)
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    names = symbols_at(symbols, entry)
    if ENTRY_SYMBOL not in names:
        problems.append(f"entry point {entry:#x} is {', '.join(names) or 'no symbol'}, "
                        f"expected {ENTRY_SYMBOL}")
    if not any(s.name == WINMAIN_SYMBOL and s.rva is not None for s in symbols):
        problems.append(f"no {WINMAIN_SYMBOL} among the symbols")
    return problems


@check("tls")
def check_tls(pe):
    """No TLS directory, so no TLS callbacks: the program leaves the runtime's TLS support out
    (update_patch/app/win32_runtime.cpp)."""
    return directory_present(pe, IMAGE_DIRECTORY_ENTRY_TLS, "TLS")


@check("no_symbols")
def check_no_symbols(pe):
    """No COFF symbol table: the symbols are in the file beside the image."""
    header = pe.FILE_HEADER
    problems = []
    if header.PointerToSymbolTable or header.NumberOfSymbols:
        problems.append(f"symbol table at {header.PointerToSymbolTable:#x} with "
                        f"{header.NumberOfSymbols} symbols, expected none")
    return problems


@check("no_debug_sections")
def check_no_debug_sections(pe):
    """No debug sections and no long section names, which need the string table that
    stripping removes."""
    problems = []
    for section in pe.sections:
        name = section_name(section)
        if name.startswith(DEBUG_SECTION_PREFIXES):
            problems.append(f"debug section {name} of {section.SizeOfRawData} bytes")
        elif name.startswith("/"):
            problems.append(f"section {name} of {section.SizeOfRawData} bytes has a long name")
    return problems


@check("symbols_file")
def check_symbols_file(pe):
    """The symbols file beside the image is of this image: its sections at the same
    addresses, and a symbol table."""
    return symbols_file_problems(pe)


def _is_wide_form(name):
    """A name ending in W after a lower-case letter or digit, as the Win32 wide forms do."""
    return len(name) > 2 and name.endswith("W") and (name[-2].islower() or name[-2].isdigit())


@check("imports")
def check_imports(pe):
    """Exactly the system DLLs that the program uses, and only the ANSI forms of the functions
    with ANSI and wide forms; the .exe runs without anything beside it."""
    problems = []
    for directory in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, directory, []):
            dll = entry.dll.decode("ascii", "replace")
            if dll.lower() not in SYSTEM_DLLS:
                functions = [i.name.decode("ascii", "replace") if i.name else f"#{i.ordinal}"
                             for i in entry.imports]
                problems.append(f"imports {dll} ({', '.join(functions[:8])}"
                                f"{', ...' if len(functions) > 8 else ''}), "
                                f"which is no system DLL")
    if not hasattr(pe, "DIRECTORY_ENTRY_IMPORT"):
        return problems + ["no import directory at all"]

    dlls = [entry.dll.decode("ascii", "replace").lower() for entry in pe.DIRECTORY_ENTRY_IMPORT]
    for dll in sorted(SYSTEM_DLLS - set(dlls)):
        problems.append(f"does not import {dll}")
    for dll in sorted({d for d in dlls if dlls.count(d) > 1}):
        problems.append(f"imports {dll} in {dlls.count(dll)} descriptors")
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        dll = entry.dll.decode("ascii", "replace")
        for function in entry.imports:
            if not function.name:
                continue
            name = function.name.decode("ascii", "replace")
            if _is_wide_form(name) and (dll.lower(), name) not in RUNTIME_WIDE_IMPORTS:
                problems.append(f"imports the wide form {dll}!{name}")
    return problems
