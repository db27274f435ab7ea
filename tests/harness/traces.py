"""What Wine's debug channels tell about a run of the program: the files it opened and
searched ("file"), and the folder browser's OK decisions and the program's debug strings
("shell", "warn+debugstr")."""

import re

_TRACE_LINE = re.compile(r'^[0-9a-f]+:trace:file:(\w+) \(?L"((?:[^"\\]|\\.)*)"')
_DEBUGSTR_ESCAPE = re.compile(r'\\([0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)')


def _unescape_debugstr(text):
    def one(match):
        escaped = match.group(1)
        if len(escaped) == 4:
            return chr(int(escaped, 16))
        if escaped.startswith("x") and len(escaped) == 3:
            return chr(int(escaped[1:], 16))
        return {"n": "\n", "r": "\r", "t": "\t"}.get(escaped, escaped)
    return _DEBUGSTR_ESCAPE.sub(one, text)


_DEBUG_STRING_LINE = re.compile(r'^[0-9a-f]+:warn:debugstr:OutputDebugStringA "(.*)"$')
_ENABLE_OK_LINE = re.compile(r'^[0-9a-f]+:trace:shell:BrsFolderDlgProc Enable (-?\d+)$')
_DEBUGSTR_BYTE = re.compile(rb'\\(x[0-9a-fA-F]{2}|.)')


def _debug_string(escaped):
    """The text of one OutputDebugStringA call: Wine escapes its bytes, which are code page 932."""
    def one(match):
        code = match.group(1)
        if code.startswith(b"x") and len(code) == 3:
            return bytes([int(code[1:], 16)])
        return {b"n": b"\n", b"r": b"\r", b"t": b"\t"}.get(code, code)
    raw = _DEBUGSTR_BYTE.sub(one, escaped.encode("latin-1", errors="strict"))
    return raw.decode("cp932", errors="replace")


def browser_events(text):
    """The program's debug strings and the browser's OK decisions, in the order they came.

    ("debug", text) for each OutputDebugStringA (from WINEDEBUG=warn+debugstr), ("enable", n)
    for each BFFM_ENABLEOK that the browser handled (from WINEDEBUG=trace+shell): the
    program's own, and those that Wine's browser sends itself after each selection change."""
    events = []
    for line in text.splitlines():
        match = _DEBUG_STRING_LINE.match(line)
        if match:
            events.append(("debug", _debug_string(match.group(1))))
            continue
        match = _ENABLE_OK_LINE.match(line)
        if match:
            events.append(("enable", int(match.group(1))))
    return events


class FileTrace:
    """The program's file calls as Wine's "file" trace channel shows them.

    Only the program runs with the channel on; the driver and Wine's own services are silent.
    Each kernelbase call names its path first: CreateFileW for every open (the private-profile
    reads too), FindFirstFileExW for a search."""

    def __init__(self, text):
        self.text = text
        self.calls = []
        for line in text.splitlines():
            match = _TRACE_LINE.match(line)
            if match:
                self.calls.append((match.group(1), _unescape_debugstr(match.group(2))))

    def calls_on(self, windows_path):
        wanted = windows_path.lower()
        return [function for function, path in self.calls if path.lower() == wanted]

    def opened(self, windows_path):
        return "CreateFileW" in self.calls_on(windows_path)

    def opened_named(self, name):
        """The paths of every opened file of this name, in whatever folder."""
        return [path for function, path in self.calls
                if function == "CreateFileW" and path.lower().rsplit("\\", 1)[-1] == name.lower()]

    def searched(self, windows_path):
        return "FindFirstFileExW" in self.calls_on(windows_path)

    def mentions(self, name):
        """Whether any trace line at all names the file, in whatever form."""
        return name.lower() in self.text.lower()
