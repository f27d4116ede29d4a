#!/usr/bin/python3
"""Reads the running program through the accessibility bus, as a screen
reader such as Orca does, while driving it with real key presses.

    screen_reader.py PID
    screen_reader.py PID --wait-for WINDOW TEXT
    screen_reader.py PID --where ROLE NAME

The program must have started in a folder without a data file, so that it
opens with the error box about the missing file. Ends with the program's
window showing and an entry added: the caller checks the file after exit.

With --wait-for, only waits until the program's window titled WINDOW
shows TEXT (a label's, say), as a reader would hear it. With --where,
only prints where the main window's control of that role and name is in
the window, its middle as "X Y" in pixels, once it shows: for a click on
it.
"""
import subprocess
import sys
import time

import pyatspi

PID = int(sys.argv[1])
TIMEOUT = 10  # seconds for anything to appear
MAIN_TITLE = "Персональный телефонный справочник"

# The window's controls in their tab order: role, name, and the caption of
# the label tied to them (none for buttons, which carry their own caption).
CONTROLS = [
    ("combo box", "Телефон", "Телефон"),
    ("text", "№ телефона", "№ телефона"),
    ("combo box", "Мобильный?", "Мобильный?"),
    ("text", "Имя", "Имя"),
    ("text", "Отчество", "Отчество"),
    ("text", "Фамилия", "Фамилия"),
    ("text", "Адрес", "Адрес"),
    ("push button", "Добавить телефон", None),
    ("push button", "Выход", None),
]


def fail(message):
    print("screen_reader: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, find, found_instead=None):
    """Waits for find() to give something; on a time-out, names what
    found_instead() gives, if it is there."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)
    fail("timed out waiting for " + what +
         (f"; found {found_instead()}" if found_instead else ""))


def children(accessible):
    return [child for child in accessible if child is not None]


def application():
    for app in children(pyatspi.Registry.getDesktop(0)):
        if app.get_process_id() == PID:
            return app
    return None


def top_level(role, name=None):
    app = application()
    if app is None:
        return None
    for window in children(app):
        if window.getRoleName() == role and (name is None or window.name == name):
            return window
    return None


def walk(accessible):
    yield accessible
    for child in children(accessible):
        yield from walk(child)


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


def focused():
    app = application()
    for accessible in walk(app) if app else []:
        if accessible.getState().contains(pyatspi.STATE_FOCUSED):
            return accessible
    return None


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def activate(title):
    """Gives the program's window with this title the keyboard, as a click on it would."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(PID)],
                         capture_output=True, text=True).stdout.split()
    for window in ids:
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                              text=True).stdout.rstrip("\n")
        if name == title:
            subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
            return


def box_texts(box):
    return [a.name for a in walk(box) if a.getRoleName() == "label"]


def box_showing(text):
    app = application()
    for window in children(app) if app else []:
        if window.getRoleName() == "alert" and text in box_texts(window):
            return window
    return None


def read_box(what, caption, text):
    """Waits for a message box; its caption and text must reach the reader."""
    box = wait_for(what, lambda: top_level("alert"))
    if box.name != caption:
        fail(f"{what}: the box is named {box.name!r}, not {caption!r}")
    if text not in box_texts(box):
        fail(f"{what}: the box's labels read {box_texts(box)}, not {text!r}")
    buttons = [a.name for a in walk(box) if a.getRoleName() == "push button"]
    if not buttons or not all(buttons):
        fail(f"{what}: its buttons read {buttons}")
    activate(caption)
    key("Return")
    wait_for(what + " to close", lambda: None if box_showing(text) else True)


def focus_reads():
    now = focused()
    return (now.getRoleName(), now.name) if now is not None else None


def expect_focus(role, name):
    wait_for(f"the focus on {(role, name)}",
             lambda: True if focus_reads() == (role, name) else None, focus_reads)


def reads(accessible, text):
    """Whether the accessible is named `text` or, a field, holds it."""
    if accessible.name == text:
        return True
    if accessible.getRoleName() != "text":
        return False
    try:
        return accessible.queryText().getText(0, -1) == text
    except NotImplementedError:
        return False


def showing(title, text):
    app = application()
    for window in children(app) if app else []:
        if window.name == title and any(reads(a, text) for a in walk(window)):
            return True
    return None


def middle_of(role, name):
    """Of the client area's controls: not walked into, since the picker's
    list may hold a whole large book."""
    frame = top_level("frame", MAIN_TITLE)
    areas = [part for part in children(frame) if part.getRoleName() == "filler"] if frame else []
    for accessible in children(areas[0]) if areas else []:
        if (accessible.getRoleName() == role and accessible.name == name
                and accessible.getState().contains(pyatspi.STATE_SHOWING)):
            # Its place within the window: where the window itself lies on
            # the screen is the X server's to say (the program's own idea
            # of it leaves out the window manager's frame). Its size from
            # the screen's extents, which Qt gives whole.
            component = accessible.queryComponent()
            place = component.getExtents(pyatspi.WINDOW_COORDS)
            size = component.getExtents(pyatspi.DESKTOP_COORDS)
            if size.width > 0 and size.height > 0:
                return place.x + size.width // 2, place.y + size.height // 2
    return None


if sys.argv[2:3] == ["--where"]:
    role, name = sys.argv[3], sys.argv[4]
    x, y = wait_for(f"the {role} {name!r} in the main window", lambda: middle_of(role, name))
    print(x, y)
    sys.exit(0)

if sys.argv[2:3] == ["--wait-for"]:
    title, text = sys.argv[3], sys.argv[4]
    wait_for(f"{title!r} to show {text!r}", lambda: showing(title, text))
    sys.exit(0)

read_box("the error box about the missing file", "phonebook", "File not found.")

frame = wait_for("the main window", lambda: top_level("frame", MAIN_TITLE))
parts = {a.getRoleName(): a for a in children(frame)}
if sorted(parts) != ["filler", "menu bar"]:
    fail(f"the window holds {sorted(parts)}, not its client area and a menu bar")


def menu_names(accessible):
    """The menus of a menu bar, each with the names of its items."""
    menus = []
    for menu in children(accessible):
        items = [item.name for inner in children(menu) for item in children(inner)
                 if item.getRoleName() != "separator"]
        menus.append((menu.name, items))
    return menus


menus = menu_names(parts["menu bar"])
expected_menus = [
    ("Справочник", ["Найти…", "Позвонить", "Копировать номер", "Импорт…", "Экспорт…", "Выход"]),
    ("Синхронизация", ["Синхронизировать сейчас", "Настроить…", "Синхронизация не настроена"]),
    ("Справка", ["О программе"]),
]
if menus != expected_menus:
    fail(f"the menus read\n  {menus}\nnot\n  {expected_menus}")
controls = [(a.getRoleName(), a.name, labelled_by(a)) for a in children(parts["filler"])
            if a.getRoleName() != "label"]
expected = [(role, name, [label] if label else []) for role, name, label in CONTROLS]
if controls != expected:
    fail(f"the window's controls read\n  {controls}\nnot\n  {expected}")

# Tab walks the controls in order; each is read out as it gets the focus.
activate(MAIN_TITLE)
for role, name, _ in CONTROLS:
    expect_focus(role, name)
    key("Tab")
expect_focus(*CONTROLS[0][:2])

# The add button with nothing typed: the notice is read out.
key("shift+Tab", "shift+Tab")
expect_focus("push button", "Добавить телефон")
key("Return")
read_box("the notice about the missing number", "phonebook", "Впишите номер телефона!")

# The notice hands the focus to the number field; an entry is added.
expect_focus("text", "№ телефона")
type_text("9123456789")
# The reader reads out the number as the field shows it.
field = focused()
wait_for("the number field to read 8-(912)-345-67-89",
         lambda: True if field.queryText().getText(0, -1) == "8-(912)-345-67-89" else None)
key("Tab", "Tab")
expect_focus("text", "Имя")
type_text("Ivan")
for _ in range(4):
    key("Tab")
expect_focus("push button", "Добавить телефон")
key("Return")
read_box("the question", "Внимание!", "Вы уверены, что хотите сохранить этот телефон?")
read_box("the notice of the added entry", "phonebook", "Телефон 8-(912)-345-67- добавлен!")
print("screen_reader: every control, box and focus read as expected")
