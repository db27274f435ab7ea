"""The program's windows: as the user sees them (Notice, Dialog, FolderBrowser), and as the
end-to-end driver records them (Window, Control), which the first are read from."""

import dataclasses

from harness import texts

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7

# The buttons and icon of each kind of notice, as the user sees them.
NOTICE_KINDS = {
    "warning": ((IDOK,), "warning"),
    "error": ((IDOK,), "error"),
    "question": ((IDYES, IDNO), "question"),
    "yes_no": ((IDYES, IDNO), None),
    "plain": ((IDOK,), None),
}


@dataclasses.dataclass(frozen=True)
class Notice:
    """A message box as the user sees it.

    icon is the standard icon shown ("question", "warning", "error", "information"), None for
    no icon, or "" for an icon that the driver could not match. default is the button that
    Enter presses and that has the focus."""
    title: str
    text: str
    buttons: tuple
    icon: object
    default: int

    @staticmethod
    def read(window):
        return window.notice()

    @classmethod
    def of_kind(cls, kind, text, title=texts.CAPTION):
        buttons, icon = NOTICE_KINDS[kind]
        return cls(title=title, text=text, buttons=buttons, icon=icon, default=buttons[0])


SAVE_DATA_WARNING = Notice.of_kind("question", texts.SAVE_DATA_WARNING)
OVERWRITE_QUESTION = Notice.of_kind("yes_no", texts.OVERWRITE_QUESTION)
NOT_A_GAME_FOLDER = Notice.of_kind("error", texts.NOT_A_GAME_FOLDER)
UPDATE_FINISHED = Notice.of_kind("plain", texts.FINISHED)
COPY_FAILED = Notice.of_kind("warning", texts.COPY_FAILED)
CANNOT_CREATE = Notice.of_kind("warning", texts.CANNOT_CREATE)
SOURCE_MISSING = Notice.of_kind("warning", texts.SOURCE_MISSING)
NO_FREE_SPACE_ANSWER = Notice.of_kind("warning", texts.NO_FREE_SPACE_ANSWER)


@dataclasses.dataclass(frozen=True)
class DialogControl:
    id: int
    cls: str
    text: str
    style: int
    enabled: bool


@dataclasses.dataclass(frozen=True)
class Dialog:
    """A dialog as the user sees it: its title, its controls in tab order, and the control
    that has the keyboard focus."""
    title: str
    controls: tuple
    focus: object

    @staticmethod
    def read(window):
        return Dialog(title=window.title, focus=window.focus,
                      controls=tuple(DialogControl(id=c.id, cls=c.cls, text=c.text, style=c.style,
                                                   enabled=c.enabled)
                                     for c in window.controls if c.direct))


# Control styles as a made dialog shows them; the driver's own case checks them on a dialog
# laid out like "PATCH".
DEFPUSHBUTTON_STYLE = 0x50010001
PUSHBUTTON_STYLE = 0x50010000
GROUPBOX_STYLE = 0x50000007
# The template's WS_BORDER (0x50810880) becomes WS_EX_CLIENTEDGE once the dialog is made.
READONLY_EDIT_STYLE = 0x50010880
FOLDER_FIELD_ID = 1001


def patch_dialog(folder):
    """The confirmation dialog "PATCH" as the user first sees it, showing this folder."""
    return Dialog(title=texts.DIALOG_TITLE, focus=IDOK, controls=(
        DialogControl(IDOK, "Button", texts.OK_BUTTON, DEFPUSHBUTTON_STYLE, True),
        DialogControl(IDCANCEL, "Button", texts.CANCEL_BUTTON, PUSHBUTTON_STYLE, True),
        DialogControl(FOLDER_FIELD_ID, "Edit", folder, READONLY_EDIT_STYLE, True),
        DialogControl(-1, "Button", texts.DIALOG_GROUP, GROUPBOX_STYLE, True),
    ))


@dataclasses.dataclass(frozen=True)
class FolderBrowser:
    """The classic folder browser as the user sees it: the program's prompt above the tree,
    and whether OK can be pressed. Its title is Wine's own."""
    prompt: str
    ok_enabled: bool

    @staticmethod
    def read(window):
        if not any(c.cls == "SysTreeView32" for c in window.controls):
            raise AssertionError("window %r is no folder browser" % window.title)
        prompts = [c.text for c in window.controls
                   if c.cls.lower() == "static" and c.visible and c.direct and c.text]
        return FolderBrowser(prompt=prompts[0] if len(prompts) == 1 else prompts,
                             ok_enabled=window.control(IDOK).enabled)


# ---- windows as the driver records them ------------------------------------------------------

BS_TYPEMASK = 0x0F
BS_DEFPUSHBUTTON = 0x01
MESSAGE_BOX_TEXT_ID = 0xFFFF
MESSAGE_BOX_ICON_ID = 1088


@dataclasses.dataclass(frozen=True)
class Control:
    id: int
    cls: str
    text: str
    style: int
    enabled: bool
    visible: bool
    direct: bool
    icon: object  # True or False for a Static, None otherwise
    icon_kind: object


class Window:
    """One top-level window of the program as the driver recorded it."""

    def __init__(self, record):
        self.record = record
        self.step = record["step"]
        self.title = record["title"]
        self.cls = record["class"]
        self.style = record["style"]
        self.focus = record["focus"]["id"] if record["focus"] else None
        # The windows of the earlier steps as they were when this one came: dicts with
        # "exists" and "visible", in step order.
        self.earlier = record.get("earlier", [])
        self.controls = [
            Control(id=c["id"], cls=c["class"], text=c["text"], style=c["style"],
                    enabled=c["enabled"], visible=c["visible"], direct=c["direct"],
                    icon=c.get("icon"), icon_kind=c.get("icon_kind"))
            for c in record["children"]]

    def control(self, control_id):
        found = [c for c in self.controls if c.id == control_id]
        if len(found) != 1:
            raise AssertionError("window %r has %d controls with id %d"
                                 % (self.title, len(found), control_id))
        return found[0]

    def is_message_box(self):
        return any(c.id == MESSAGE_BOX_TEXT_ID and c.cls.lower() == "static" and c.direct
                   for c in self.controls)

    def notice(self):
        """The window read as a message box."""
        if not self.is_message_box():
            raise AssertionError("window %r is no message box: %r" % (self.title, self.controls))
        buttons = tuple(sorted(c.id for c in self.controls
                               if c.cls.lower() == "button" and c.visible and c.direct))
        defaults = [c.id for c in self.controls if c.cls.lower() == "button"
                    and (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON]
        icon_control = [c for c in self.controls if c.id == MESSAGE_BOX_ICON_ID]
        icon = None
        if icon_control and icon_control[0].icon:
            icon = icon_control[0].icon_kind
        # The default button and the focus agree in a message box that nobody has touched.
        default = defaults[0] if len(defaults) == 1 and self.focus == defaults[0] else None
        return Notice(title=self.title, text=self.control(MESSAGE_BOX_TEXT_ID).text,
                      buttons=buttons, icon=icon, default=default)

    def __repr__(self):
        return "Window(step=%r, title=%r, controls=%r)" % (self.step, self.title, self.controls)
