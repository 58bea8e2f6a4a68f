#!/usr/bin/python3
"""What a screen reader finds in the real window and can do there, through the desktop's
accessibility bus (AT-SPI) and nothing else: run by run-screen-reader-checks, which gives the
window program and a scratch folder (and optionally the names of the checks to run).

To add a check, write a function that takes the Window and decorate it with @check("what it
shows"). Checks run in the order they are written, each on the window as the one before left it
(so a check closes what it opened); each finds what it needs itself (Window.open_conversation
opens one when none is). A check says what is wrong by raising CheckFailed, directly or through
expect() and wait_until(), which never wait longer than they are told. After a failed check the
window is started afresh for the next one."""

import os
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

POLL = 0.05
WAIT = 20.0


class CheckFailed(Exception):
    pass


def expect(holds, sentence):
    if not holds:
        raise CheckFailed(sentence)


def wait_until(what, probe, seconds=WAIT):
    """The first true value `probe` gives within `seconds`; else fails saying `what` did not
    happen. Errors of the bus while the window changes count as not yet."""
    deadline = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except (GLib.Error, LookupError, AttributeError, StopIteration) as error:
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise CheckFailed(f"{what}: not within {seconds:g} s{detail}")
        time.sleep(POLL)


# ---- reading elements


def role(element):
    return element.getRoleName()


def states(element):
    return {pyatspi.stateToString(s) for s in element.getState().getStates()}


def children(element):
    for index in range(element.childCount):
        child = element.getChildAtIndex(index)
        if child is not None:
            yield child


def walk(element, depth=0, limit=40):
    yield element
    if depth < limit:
        for child in children(element):
            yield from walk(child, depth + 1, limit)


def find_all(root, wanted_role=None, name=None, test=None, showing=True):
    """The elements under `root` of that role and name (a string, or a compiled pattern that
    must match the whole name) that pass `test`; only those on screen unless `showing` is off."""
    found = []
    for element in walk(root):
        if wanted_role and role(element) != wanted_role:
            continue
        if isinstance(name, str) and element.name != name:
            continue
        if isinstance(name, re.Pattern) and not name.fullmatch(element.name or ""):
            continue
        if showing and "showing" not in states(element):
            continue
        if test and not test(element):
            continue
        found.append(element)
    return found


def find(root, wanted_role=None, name=None, test=None, showing=True):
    found = find_all(root, wanted_role, name, test, showing)
    return found[0] if found else None


def find_outside_lists(root, wanted_role, name):
    """The first element under `root` of that role and name, looked for without going into the
    items of any list (a timeline has thousands, each a question over the bus)."""
    for child in children(root):
        if role(child) == wanted_role and child.name == name:
            return child
        if role(child) not in ("list", "table", "tree", "tree table"):
            found = find_outside_lists(child, wanted_role, name)
            if found is not None:
                return found
    return None


def labels(element):
    """The names of the elements `element` is labelled by, as a screen reader reads its label."""
    names = []
    for relation in element.getRelationSet():
        if relation.getRelationType() == Atspi.RelationType.LABELLED_BY:
            for index in range(relation.getNTargets()):
                names.append(relation.getTarget(index).name)
    return names


def action_names(element):
    try:
        actions = element.queryAction()
    except NotImplementedError:
        return []
    return [actions.getName(index) for index in range(actions.nActions)]


def do_action(element, name):
    """Does the element's action of that name (any case), as a screen reader's command does."""
    actions = element.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index).lower() == name.lower():
            actions.doAction(index)
            return
    raise CheckFailed(
        f"{role(element)} {element.name!r} offers no {name!r} action, only {action_names(element)}"
    )


def text_of(element):
    text = element.queryText()
    return text.getText(0, text.characterCount)


def press_keys(*keys):
    """Types the keys into the focused window, as the user does."""
    subprocess.run(["xdotool", "key", *keys], check=True)


def selected_rows(list_element):
    return [row.name for row in children(list_element) if "selected" in states(row)]


# ---- the window


class Window:
    """The window program, started with its input open for commands, and its application on the
    accessibility bus."""

    def __init__(self, program, scratch):
        self.program = program
        self.scratch = scratch
        self.process = None
        self.app = None
        # Elements of the main window that live as long as it does, found once: every read goes
        # over the bus, and a walk of the whole window takes a while.
        self.elements = {}

    def start(self):
        # The registry answers before the program starts, so the program finds it at once.
        desktop = pyatspi.Registry.getDesktop(0)
        self.process = subprocess.Popen(
            [self.program], stdin=subprocess.PIPE, text=True, env=os.environ
        )

        def our_application():
            for application in children(desktop):
                if application.get_process_id() == self.process.pid:
                    return application
            expect(self.process.poll() is None, "the window program ended on its own")
            return None

        self.app = wait_until("the window's application appears on the bus", our_application, 30)
        # Read every value from the program itself, not from a cache that may lag behind.
        self.app.set_cache_mask(Atspi.Cache.NONE)
        self.elements = {}

        def listed():
            conversations = find(self.main_frame(), "list", "Conversations")
            return conversations is not None and conversations.childCount > 0

        wait_until("the sample conversations are listed", listed, 30)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        self.app = None
        self.elements = {}

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def main_frame(self):
        """The main window: the frame with the menu bar."""
        return next(
            w
            for w in children(self.app)
            if role(w) == "frame" and any(role(c) == "menu bar" for c in children(w))
        )

    def top_level(self, wanted_role, name, seconds=WAIT):
        """A window of the application, waited for: a sheet is a dialog, the date-range panel a
        frame."""
        return wait_until(
            f"a {wanted_role} named {name!r} is shown",
            lambda: next(
                (
                    w
                    for w in children(self.app)
                    if role(w) == wanted_role and w.name == name and "showing" in states(w)
                ),
                None,
            ),
            seconds,
        )

    def gone(self, wanted_role, name):
        wait_until(
            f"the {wanted_role} named {name!r} closes",
            lambda: not any(
                role(w) == wanted_role and w.name == name and "showing" in states(w)
                for w in children(self.app)
            ),
        )

    def lasting(self, key, what, finder):
        if key not in self.elements:
            found = finder()
            expect(found is not None, f"the window has no {what}")
            self.elements[key] = found
        return self.elements[key]

    def conversation_list(self):
        return self.lasting(
            "conversations",
            "list named 'Conversations'",
            lambda: find(self.main_frame(), "list", "Conversations"),
        )

    def message_list(self):
        return self.lasting(
            "messages",
            "list named 'Messages'",
            lambda: find_outside_lists(self.main_frame(), "list", "Messages"),
        )

    def menu_item(self, name):
        menus = next(c for c in children(self.main_frame()) if role(c) == "menu bar")
        item = find(menus, "menu item", name, showing=False)
        expect(item is not None, f"the menu bar has no item {name!r}")
        return item

    def message_row(self):
        """The first message row of the open conversation (an event line offers no action)."""
        messages = self.message_list()

        def first_message():
            for index in range(min(messages.childCount, 20)):
                row = messages.getChildAtIndex(index)
                if row is not None and action_names(row):
                    return row
            return None

        return wait_until("the open conversation lists a message row", first_message)

    def toolbar_button(self, name):
        toolbar = self.lasting("toolbar", "tool bar", lambda: find(self.main_frame(), "tool bar"))
        return self.lasting(
            ("toolbar", name), f"tool bar control named {name!r}", lambda: find(toolbar, name=name)
        )

    def open_export_sheet(self):
        """Opens the export sheet of the open conversation (opening one when none is) from the
        tool bar; answers the sheet."""
        self.open_conversation()
        do_action(self.toolbar_button("Export"), "Press")
        return self.top_level("dialog", "Export")

    def open_conversation(self, row=1):
        """Opens the conversation of that row by selecting it through the tree, unless it is
        open; answers its title once its messages are shown."""
        conversations = self.conversation_list()
        chosen = conversations.getChildAtIndex(row)
        title = chosen.name.split(",")[0]
        if title not in self.main_frame().name:
            do_action(chosen, "Toggle")
        wait_until(
            f"the window shows {title!r} once its row is selected",
            lambda: title in self.main_frame().name,
        )
        wait_until(
            "Export is offered for the open conversation",
            lambda: "enabled" in states(self.toolbar_button("Export")),
        )
        return title


# ---- the checks

CHECKS = []


def check(title):
    def register(function):
        CHECKS.append((title, function))
        return function

    return register


@check("the accessibility bus is this run's own")
def own_accessibility_bus(window):
    # Its socket is named by the runtime folder of whoever started it: a shared one would be taken
    # over by a run beside this one (or by the desktop's own), and the window would be read there.
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync(
        "org.a11y.Bus",
        "/org/a11y/bus",
        "org.a11y.Bus",
        "GetAddress",
        None,
        GLib.VariantType("(s)"),
        Gio.DBusCallFlags.NONE,
        10000,
        None,
    )
    address = reply.unpack()[0]
    inside = os.path.join(os.path.realpath(window.scratch), "")
    expect(
        f"unix:path={inside}" in address,
        f"the accessibility bus listens at {address!r}, outside this run's folder {inside!r}",
    )


@check("a conversation row selected through the tree opens that conversation")
def row_selected_opens(window):
    conversations = window.conversation_list()
    expect(conversations.childCount >= 2, "the sample library lists fewer than two conversations")
    for row in (1, 0):
        chosen = conversations.getChildAtIndex(row)
        title = chosen.name.split(",")[0]
        do_action(chosen, "Toggle")
        wait_until(
            f"the window's title names {title!r} after its row was selected",
            lambda: title in window.main_frame().name,
        )
        expect(
            selected_rows(conversations) == [chosen.name],
            f"the list marks {selected_rows(conversations)} selected, not only {title!r}",
        )


@check("Paper size on the export sheet gives its question and its answer")
def paper_size(window):
    sheet = window.open_export_sheet()
    paper = wait_until(
        "the export sheet shows a choice box labelled 'Paper size'",
        lambda: find(sheet, "combo box", test=lambda e: "Paper size" in labels(e)),
    )
    expect(paper.name in ("US Letter", "A4"), f"Paper size reads {paper.name!r}, not its choice")
    choices = next(children(paper))
    expect(
        selected_rows(choices) == [paper.name],
        f"its list marks {selected_rows(choices)} selected, not {paper.name!r}",
    )
    expect("ShowMenu" in action_names(paper), f"it offers {action_names(paper)}, not ShowMenu")
    do_action(find(sheet, "push button", "Cancel"), "Press")
    window.gone("dialog", "Export")


@check("the export sheet read again and again as it goes from its form to the run to its end")
def export_sheet_read_while_it_changes(window):
    sheet = window.open_export_sheet()
    start = wait_until(
        "the export sheet offers Export", lambda: find(sheet, "push button", "Export")
    )
    finished = "\u2714 Export finished"

    def reading(read):
        """What `read` gives; an element that went while it was read gives None, and the program
        ending fails the check."""
        try:
            return read()
        except GLib.Error as error:
            try:
                status = window.process.wait(10)
            except subprocess.TimeoutExpired:
                return None
            raise CheckFailed(
                f"the window program ended ({status}) while its export sheet was read: {error}"
            )

    def read_through():
        reading(lambda: [(element.name, states(element)) for element in walk(sheet)])

    def counted():
        """Every element of the sheet with the number of children it says it has."""
        return reading(lambda: [(element, element.childCount) for element in walk(sheet)])

    def ask_for(counts):
        """Asks each element for every child it was counted with, by its place, as a screen
        reader that counted them before the sheet changed does; a place no longer there is
        answered with none."""
        for element, count in counts or []:
            for index in range(count):
                child = reading(lambda: element.getChildAtIndex(index))
                if child is not None:
                    reading(lambda: child.name)

    form = counted()
    # Export is pressed as a click is, a moment later: the sheet is read on as it changes.
    do_action(start, "Press")
    deadline = time.monotonic() + WAIT
    while reading(lambda: "showing" in states(start)) is not False:
        expect(time.monotonic() < deadline, f"the form still shows {WAIT:g} s after Export")
        read_through()
    ask_for(form)
    running = counted()
    while reading(lambda: find(sheet, "heading", finished)) is None:
        expect(time.monotonic() < deadline, f"the export did not finish within {WAIT:g} s")
        read_through()
    ask_for(running)
    read_through()
    expect(window.process.poll() is None, "the window program ended")
    do_action(find(sheet, "push button", "Done"), "Press")
    window.gone("dialog", "Export")


WHATSAPP_CHAT = "".join(
    f"03/04/1750, 09:0{minute}{' xq' if minute == 3 else ''} - {sender}: message {minute}\n"
    for minute, sender in enumerate(["Robin", "Sam"] * 5)
)


@check("the WhatsApp import sheet's pickers give their questions and answers")
def whatsapp_pickers(window):
    chat = os.path.join(window.scratch, "WhatsApp Chat with Robin.txt")
    with open(chat, "w", encoding="utf-8") as out:
        out.write(WHATSAPP_CHAT)
    window.send(f"import-whatsapp {chat}")
    sheet = wait_until(
        "the WhatsApp import sheet is shown",
        lambda: next(
            (w for w in children(window.app) if role(w) == "dialog" and find(w, "combo box")),
            None,
        ),
    )
    expected = {
        "Which of these people are you? (optional)": None,
        "What does \u201cxq\u201d next to the time mean?": "Choose\u2026",
        "Which calendar do the years use? The file has the year 1750.": "Choose\u2026",
    }
    heard = {}
    for box in find_all(sheet, "combo box"):
        question = [name for name in labels(box) if name]
        expect(question, f"the choice box {box.name!r} is labelled by no question")
        heard[question[0]] = box.name
        choices = next(children(box))
        expect(
            selected_rows(choices) == [box.name],
            f"the list of {question[0]!r} marks {selected_rows(choices)} selected, "
            f"not its choice {box.name!r}",
        )
    expect(
        set(heard) == set(expected),
        f"the sheet's choice boxes ask {sorted(heard)}, not {sorted(expected)}",
    )
    for question, answer in expected.items():
        if answer is not None:
            expect(heard[question] == answer, f"{question!r} answers {heard[question]!r}")
    expect(heard["Which of these people are you? (optional)"], "the owner picker reads nothing")

    # Import says which question it waits for; checked through the tree, a date order answers
    # the first as a click does.
    importing = find(sheet, "push button", "Import")
    expect(importing is not None, "the sheet has no Import button")

    def waits_for(question):
        wait_until(
            f"Import is not offered and its description reads {question!r}",
            lambda: "enabled" not in states(importing) and importing.description == question,
        )

    waits_for("Choose the date order first")
    day_first = find(sheet, "radio button", re.compile(r"Day first \(.*\)"))
    expect(day_first is not None, "the sheet offers no 'Day first' date order")
    do_action(day_first, "Toggle")
    waits_for("Choose what \u201cxq\u201d next to the time means first")
    # Answered from the keyboard, each picker reads its new choice.
    for box in find_all(sheet, "combo box"):
        if box.name != "Choose\u2026":
            continue
        box.queryComponent().grabFocus()
        wait_until(f"{box.name!r} takes the focus", lambda: "focused" in states(box))
        press_keys("Down")
        wait_until(
            f"the picker {labels(box)[0]!r} reads the choice the Down key made",
            lambda: box.name != "Choose\u2026" and selected_rows(next(children(box))) == [box.name],
        )
    wait_until(
        "Import is offered once every question is answered, described as what it does",
        lambda: "enabled" in states(importing) and importing.description == "Import this chat",
    )
    do_action(find(sheet, "push button", "Cancel"), "Press")
    wait_until("the WhatsApp import sheet closes", lambda: "showing" not in states(sheet))


@check(
    "the Date Range button opens its panel with its switch and its two days, a typed date is read "
    "or said to be unreadable; Escape closes it"
)
def date_range_panel(window):
    window.open_conversation()
    button = window.toolbar_button("Date Range")
    do_action(button, "Press")
    panel = window.top_level("frame", "Date Range")
    switch = find(panel, "check box", "Only messages in a date range")
    expect(switch is not None, "the panel has no switch 'Only messages in a date range'")
    day = re.compile(r"\d{1,2} [A-Z][a-z]{2} \d{4}")
    for label in ("From", "To"):
        field = find(panel, test=lambda e: label in labels(e) and role(e) != "label")
        expect(field is not None, f"the panel has no field labelled {label!r}")
        shown = text_of(field)
        expect(day.fullmatch(shown), f"the field {label!r} reads {shown!r}, not a day")
    # A whole date typed over From is that day; a text that is no day is said to be one and
    # changes nothing.
    do_action(switch, "Toggle")
    from_field = find(panel, test=lambda e: "From" in labels(e) and role(e) != "label")
    wait_until("From takes dates once the switch is on", lambda: "enabled" in states(from_field))
    from_field.queryComponent().grabFocus()
    wait_until("From takes the focus", lambda: "focused" in states(from_field))
    press_keys("ctrl+a", "5", "slash", "2", "slash", "2", "0", "2", "4", "Tab")
    wait_until(
        "From reads 5 Feb 2024 and the window's range starts there",
        lambda: text_of(from_field) == "5 Feb 2024" and "5 Feb 2024 to" in window.main_frame().name,
    )
    from_field.queryComponent().grabFocus()
    wait_until("From takes the focus again", lambda: "focused" in states(from_field))

    def height(element):
        return element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height

    field_height, panel_height = height(from_field), height(panel)
    press_keys("ctrl+a", "3", "1", "slash", "2", "slash", "2", "0", "2", "4", "Tab")
    note = "\u201c31/2/2024\u201d is not a date Vellumark can read, so From stays 5 Feb 2024."
    wait_until(
        "the panel says it cannot read 31/2/2024 and From keeps its day",
        lambda: find(panel, "label", note) is not None and text_of(from_field) == "5 Feb 2024",
    )
    # The note makes room for itself: the panel grows and the fields keep their height.
    wait_until("the panel grows with the note", lambda: height(panel) > panel_height)
    expect(
        height(from_field) == field_height,
        f"From is {height(from_field)} px tall with the note, {field_height} px without it",
    )
    do_action(switch, "Toggle")
    wait_until("the switch is off again", lambda: "checked" not in states(switch))
    press_keys("Escape")
    window.gone("frame", "Date Range")
    # Pressed again it opens the panel, and pressed once more it closes it.
    do_action(button, "Press")
    window.top_level("frame", "Date Range")
    do_action(button, "Press")
    window.gone("frame", "Date Range")
    expect("checked" not in states(button), "opening the panel left the button checked")


@check("a message row offers Select or Deselect, which selects it and leaves the keyboard")
def message_row_selection(window):
    window.open_conversation()
    messages = window.message_list()
    row = window.message_row()
    had_keyboard = "focused" in states(messages)
    for action, selected in (("Select", True), ("Deselect", False)):
        expect(
            action_names(row) == [action],
            f"the row offers {action_names(row)}, not only {action!r}",
        )
        do_action(row, action)
        wait_until(
            f"the row is {'selected' if selected else 'not selected'} after {action!r}",
            lambda: ("selected" in states(row)) == selected,
        )
    expect(
        ("focused" in states(messages)) == had_keyboard,
        "selecting a row through the tree moved the keyboard",
    )


@check("in picking mode a row's pick box is its child, named and checked through the tree")
def pick_box(window):
    window.open_conversation()
    row = window.message_row()
    expect(row.childCount == 0, "a row has a pick box while picking is off")
    picking = window.toolbar_button("Pick Messages")
    do_action(picking, "Toggle")
    wait_until("picking is on once its button is toggled", lambda: "checked" in states(picking))
    box = wait_until(
        "the row shows its pick box",
        lambda: row.childCount == 1 and row.getChildAtIndex(0),
    )
    expect(role(box) == "check box", f"the pick box is a {role(box)}, not a check box")
    expect(
        box.name.startswith("Pick message from "),
        f"the pick box is named {box.name!r}",
    )
    for checked, value in ((True, "Picked"), (False, "Not picked")):
        do_action(box, "Toggle")
        wait_until(
            f"the pick box reads {value!r} once toggled",
            lambda: ("checked" in states(box)) == checked and box.description == value,
        )
    do_action(picking, "Toggle")
    wait_until("the row has no pick box once picking is off", lambda: row.childCount == 0)


@check("each Remove button of the redaction list is found by its name and pressed")
def redaction_list_remove(window):
    window.open_conversation()
    row = window.message_row()
    if "selected" not in states(row):
        do_action(row, "Select")
    do_action(window.menu_item("Redact Text"), "Press")
    do_action(window.menu_item("Show Redactions\u2026"), "Press")
    sheet = window.top_level("dialog", "Redactions")
    remove = wait_until(
        "the redaction list shows a Remove button for the redacted message",
        lambda: find(sheet, "push button", re.compile(r"Remove redaction of .+")),
    )
    entry = remove.parent
    expect(role(entry) == "list item", f"the Remove button sits in a {role(entry)}, not a row")
    expect(role(entry.parent) == "list", "the button's row is not a row of the list")
    headings = [e.name for e in children(entry.parent) if role(e) == "heading"]
    expect(
        headings == ["Words redacted everywhere", "Messages"],
        f"the list's sections read {headings}",
    )
    do_action(remove, "Press")
    wait_until(
        "the redaction is gone once its Remove button is pressed",
        lambda: find(sheet, "push button", re.compile(r"Remove redaction of .+")) is None,
    )
    do_action(find(sheet, "push button", "Done"), "Press")
    window.gone("dialog", "Redactions")


@check("asking where rows are leaves the view still; rows out of it are not showing")
def row_extents_hold_the_view(window):
    conversations = window.conversation_list()
    longest = max(
        range(conversations.childCount),
        key=lambda index: int(
            re.search(r"([\d,]+) messages", conversations.getChildAtIndex(index).name)
            .group(1)
            .replace(",", "")
        ),
    )
    window.open_conversation(longest)
    messages = window.message_list()
    expect(messages.childCount >= 600, f"the longest conversation has {messages.childCount} rows")
    messages.queryComponent().grabFocus()
    wait_until("the message list takes the keyboard", lambda: "focused" in states(messages))
    press_keys("End")
    last = messages.getChildAtIndex(messages.childCount - 1)
    wait_until("End shows the last row", lambda: "showing" in states(last))

    def extents(element):
        box = element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height)

    before = extents(last)
    # As a screen reader reading the list asks. (Qt's bridge reports a row scrolled away as it
    # reports its own lists' rows there: neither showing nor visible.)
    for index in range(120):
        row = messages.getChildAtIndex(index)
        extents(row)
        expect("showing" not in states(row), f"row {index}, far above the view, is showing")
    expect(extents(last) == before, f"the last row moved from {before} to {extents(last)}")
    expect("showing" in states(last), "the last row is no longer showing")


def main():
    program, scratch, *only = sys.argv[1:]
    unknown = set(only) - {function.__name__ for _, function in CHECKS}
    if unknown:
        print(f"No such check: {', '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    window = Window(program, scratch)
    failures = 0
    try:
        for title, function in CHECKS:
            if only and function.__name__ not in only:
                continue
            if window.app is None:
                window.start()
            started = time.monotonic()
            try:
                function(window)
                print(f"ok - {title} ({time.monotonic() - started:.1f} s)", flush=True)
            except (CheckFailed, GLib.Error, LookupError, StopIteration) as error:
                failures += 1
                print(f"FAILED - {title}: {error}", flush=True)
                window.stop()
    finally:
        window.stop()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
