#!/usr/bin/python3
"""The desktop client as a screen reader meets it: its accessibility tree and
events read through AT-SPI (the GObject Atspi bindings), against a real room
server, a silent second member and a probe.

Like the window test it runs in a private network namespace (the local
client's port is fixed): an X server, a window manager, a sound server, a
session bus, the accessibility bus (its launcher and the registry), the room
server and the client, each started here and stopped by process id; the
accessibility bus's own daemon, which its launcher starts, is found as the
launcher's child and stopped by its id too. GTK's accessibility is left on (no
GTK_A11Y=none). Checked: the names, roles, states and descriptions of the
join screen's and the call screen's elements, hidden controls absent, the
status texts arriving as changes of the live region (a validation message
twice, "Connecting...", "Connected", the microphone's texts, "Call ended"),
the microphone button's name and pressed state following Ctrl+D, the
participants' tiles named after them ("camera off" for the one who sends no
picture) and the people count with the room title.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # the shared modules are imported from the source tree
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "client"))
import window_call as wc  # noqa: E402  (server, room, process list, checks)

EXE = wc.EXE
PORT = wc.PORT
HINT = "Camera and microphone are off when you join."
PASTE_KEY = "Paste the 32-character session key from your host."
NAME_EVENT = "object:property-change:accessible-name"
DESCRIPTION_EVENT = "object:property-change:accessible-description"

Atspi = None  # imported once the buses exist
GLib = None
bus_children = []  # pids of the accessibility bus daemon, stopped by id


def children_of(pid):
    found = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def stop_bus_children():
    for pid in bus_children:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def read_address(read_fd):
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(read_fd, 256)
        if not chunk:
            break
        data += chunk
    os.close(read_fd)
    return data.decode().strip()


def start_buses(env):
    """Session bus, accessibility bus launcher and registry; sets the
    session bus address in env and in this process (for the Atspi client)."""
    global Atspi, GLib
    read_fd, write_fd = os.pipe()
    wc.start("session bus", ["dbus-daemon", "--session", "--nofork",
                             f"--print-address={write_fd}"], env=env, pass_fds=(write_fd,),
             stderr=subprocess.DEVNULL)
    os.close(write_fd)
    env["DBUS_SESSION_BUS_ADDRESS"] = read_address(read_fd)
    launcher = wc.start("accessibility bus", ["/usr/libexec/at-spi-bus-launcher",
                                              "--launch-immediately"], env=env,
                        stderr=subprocess.DEVNULL)
    os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                           "XDG_RUNTIME_DIR")})
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi as atspi_module, Gio, GLib as glib_module
    Atspi, GLib = atspi_module, glib_module
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def address():
        try:
            reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                      "GetAddress", None, GLib.VariantType("(s)"),
                                      Gio.DBusCallFlags.NONE, 2000, None)
            return reply.unpack()[0]
        except GLib.Error:
            return None
    a11y = wc.wait_until("accessibility bus", address, 10)
    if not wc.check(bool(a11y), "the accessibility bus is up"):
        return False
    bus_children.extend(children_of(launcher.pid))
    # The registry, started here rather than by bus activation, so that it is
    # this test's child.
    wc.start("registry", ["/usr/libexec/at-spi2-registryd"], env=env,
             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return True


# --- Reading the tree ------------------------------------------------------

class Node:
    def __init__(self, acc):
        self.role = acc.get_role_name()
        self.name = acc.get_name() or ""
        self.description = acc.get_description() or ""
        states = acc.get_state_set()
        self.states = {s.value_nick for s in Atspi.StateType.__enum_values__.values()
                       if states.contains(s)}
        self.relations = {r.get_relation_type().value_nick for r in acc.get_relation_set()}
        self.acc = acc

    def __repr__(self):
        return f"{self.role} {self.name!r} {sorted(self.states)}"


def pump(seconds=0.0):
    """Lets Atspi deliver what has arrived, for `seconds` at least."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= deadline:
            return
        time.sleep(0.05)


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def tree(app):
    """Every element below the application, in tree order."""
    app.clear_cache()
    nodes = []

    def walk(acc):
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is None:
                continue
            nodes.append(Node(child))
            walk(child)
    walk(app)
    return nodes


def named(nodes, role, name):
    return [n for n in nodes if n.role == role and n.name == name]


class Events:
    """Name and description changes as a screen reader hears them: (event,
    role of the object, new text). A reader speaks a status bar's new name
    where it presents live regions, and the focused object's new
    description everywhere."""

    def __init__(self):
        self.seen = []
        self.listener = Atspi.EventListener.new(self.on_event)
        self.listener.register(NAME_EVENT)
        self.listener.register(DESCRIPTION_EVENT)

    def on_event(self, event):
        try:
            role = event.source.get_role_name()
        except GLib.Error:
            role = "?"
        text = event.any_data if isinstance(event.any_data, str) else ""
        self.seen.append((event.type, role, text))

    def count(self, role, text, kind):
        return sum(1 for k, r, t in self.seen if k == kind and r == role and t == text)

    def wait(self, role, text, times, timeout, kind=NAME_EVENT):
        deadline = time.monotonic() + timeout
        while self.count(role, text, kind) < times and time.monotonic() < deadline:
            pump(0.1)
        return self.count(role, text, kind) >= times

    def heard(self, text, focused_role, times, timeout):
        """`text` said `times` times by the live region and by the focused
        object's description."""
        return (self.wait("status bar", text, times, timeout) and
                self.wait(focused_role, text, times, timeout, DESCRIPTION_EVENT))


# --- The scenario ----------------------------------------------------------

def check_element(nodes, role, name, want_states=(), absent_states=(), description=None):
    found = named(nodes, role, name)
    if not wc.check(len(found) == 1, f"one {role} named {name!r} ({len(found)} found)"):
        return None
    node = found[0]
    missing = [s for s in want_states if s not in node.states]
    extra = [s for s in absent_states if s in node.states]
    wc.check(not missing and not extra,
             f"{role} {name!r} states {sorted(node.states)} (want {list(want_states)}, "
             f"not {list(absent_states)})")
    if description is not None:
        wc.check(node.description == description,
                 f"{role} {name!r} is described as {node.description!r}")
    return node


def join_screen_checks(nodes):
    for name in ("Display name", "Session key"):
        field = check_element(nodes, "text", name, ("editable", "focusable", "sensitive"),
                              description=HINT)
        if field is not None:
            wc.check("described-by" in field.relations,
                     f"{name!r} is described by the status line")
    for name in ("Join room", "Room admin"):
        check_element(nodes, "push button", name, ("focusable", "sensitive"))
    check_element(nodes, "status bar", HINT)
    hidden = [n for n in nodes if n.name in ("Unmute", "Start video", "Leave", "Fit",
                                             "Full screen")]
    wc.check(not hidden, f"no call-screen control is in the join screen's tree ({hidden})")
    wc.check(not [n for n in nodes if n.name in ("GtkEntry", "GtkDrawingArea")],
             "no element is named after its widget class")


def run():
    work = tempfile.mkdtemp(prefix="orvalen-a11y-")
    os.chmod(work, 0o755)
    member = None
    try:
        member = scenario(work)
    finally:
        if member is not None:
            member.close()
        stop_bus_children()
        wc.stop_all()
        wc.stop_sound(work)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if wc.failures else 0


def scenario(work):
    # GTK's accessibility stays on: the environment has no GTK_A11Y.
    env = wc.start_desktop(work)
    if not start_buses(env):
        return None
    # A private sound server, so that the microphone really opens and stays on.
    wc.start_sound(work, env)
    key = wc.start_room(work, env)
    if key is None:
        return None

    events = Events()
    out = os.path.join(wc.BUILD, "window-a11y")
    os.makedirs(out, exist_ok=True)
    log_path = os.path.join(out, "client.log")
    client_log = open(log_path, "w")
    client = wc.start("client", [EXE, "--local"], env=dict(env, ASAN_OPTIONS="detect_leaks=0"),
                      stdout=client_log, stderr=client_log)
    app = wc.wait_until("application", lambda: find_app(client.pid), 60)
    if not wc.check(app is not None, "the client is an AT-SPI application"):
        return None

    window = wc.wait_until("window", lambda: wc.find_window(env), 30)
    if not wc.check(window is not None, "the window appears"):
        return None
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env)

    def key_press(*keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=env, check=True)
        pump(0.2)

    def settled_tree(predicate, timeout):
        """The tree once `predicate` holds for it (or the last one read)."""
        deadline = time.monotonic() + timeout
        while True:
            pump(0.2)
            nodes = tree(app)
            if predicate(nodes) or time.monotonic() > deadline:
                return nodes

    frames = [n for n in tree(app) if n.role == "frame"]
    wc.check(len(frames) == 1 and frames[0].name == "Orvalen", f"one frame 'Orvalen' ({frames})")

    # Join screen.
    nodes = settled_tree(lambda t: named(t, "push button", "Join room"), 20)
    join_screen_checks(nodes)

    # Enter on empty fields, twice: the refusal is heard each time, from the
    # live region and as the focused field's description. The fields are
    # described by it now; neither is marked "invalid", which in AT-SPI means
    # a defunct object that a screen reader would drop.
    key_press("Return")
    wc.check(events.heard(PASTE_KEY, "text", 1, 20),
             "a refused submit is heard: the live region and the focused field's description")
    key_press("Return")
    wc.check(events.heard(PASTE_KEY, "text", 2, 20),
             "submitting again with the same mistake is heard again")
    nodes = tree(app)
    for name in ("Display name", "Session key"):
        check_element(nodes, "text", name, ("sensitive",), ("invalid",), description=PASTE_KEY)
    check_element(nodes, "status bar", PASTE_KEY)

    # A second member that sends no picture is in the room before the join.
    from harness import Member
    member = Member(PORT, key, "Bea")

    # The real key and a name: the call screen, then the welcome.
    subprocess.run(["xdotool", "type", "--delay", "15", "Ada"], env=env, check=True)
    key_press("Tab")
    wc.paste_into_window(env, key)
    pump(0.2)
    key_press("Return")
    # The focus is on "Fit" now: it carries the statuses as its description.
    wc.check(events.heard("Connecting...", "push button", 1, 20), "\"Connecting...\" is heard")
    wc.check(events.heard("Connected", "push button", 1, 20), "\"Connected\" is heard")

    def call_ready(t):
        return (named(t, "label", "2 of 4, Window test") and
                any("sensitive" in n.states for n in named(t, "push button", "Unmute")))
    nodes = settled_tree(call_ready, 20)
    check_element(nodes, "push button", "Unmute", ("focusable", "sensitive"), ("pressed",))
    check_element(nodes, "push button", "Start video", ("focusable", "sensitive"), ("pressed",))
    for name in ("Fit", "Full screen", "Leave"):
        check_element(nodes, "push button", name, ("focusable", "sensitive"))
    check_element(nodes, "label", "2 of 4, Window test")
    check_element(nodes, "image", "Bea, camera off")
    gone = [n for n in nodes if n.name in ("Display name", "Session key", "Join room",
                                           "Room admin")]
    wc.check(not gone, f"no join-screen control is in the call screen's tree ({gone})")

    # Ctrl+D: the button's name and pressed state follow, and the status
    # is heard; again, and back.
    key_press("ctrl+d")
    wc.check(events.heard("Microphone on", "push button", 1, 20), "\"Microphone on\" is heard")
    wc.check(events.wait("push button", "Mute", 1, 20), "the microphone button is renamed \"Mute\"")
    nodes = settled_tree(lambda t: named(t, "push button", "Mute"), 20)
    check_element(nodes, "push button", "Mute", ("sensitive", "pressed"))
    key_press("ctrl+d")
    wc.check(events.heard("Muted", "push button", 1, 20), "\"Muted\" is heard")
    nodes = settled_tree(lambda t: named(t, "push button", "Unmute"), 20)
    check_element(nodes, "push button", "Unmute", ("sensitive",), ("pressed",))

    # A probe joins: its tile is named after it, and the count follows. A
    # probe stays three seconds; on a busy machine a second one gets another
    # chance to be seen.
    def probe_seen(t):
        return named(t, "label", "3 of 4, Window test") and named(t, "image", "Media test")
    for _ in range(2):
        probe = wc.start("probe", [EXE, "--probe", str(PORT)], env=dict(env, ORVALEN_KEY=key),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        nodes = settled_tree(probe_seen, 20)
        if probe_seen(nodes):
            break
        probe.wait(30)
    check_element(nodes, "label", "3 of 4, Window test")
    tiles = sorted(n.name for n in nodes if n.role == "image")
    wc.check(tiles == ["Bea, camera off", "Media test"],
             f"a tile for each participant, the probe's without \"camera off\" once its "
             f"pictures arrive ({tiles})")
    probe.wait(30)
    nodes = settled_tree(lambda t: named(t, "label", "2 of 4, Window test"), 20)
    wc.check(not [n for n in nodes if n.name.startswith("Media test")],
             "the probe's tile leaves the tree with the probe")

    # Leave with the mouse, at the place the tree gives the button.
    leave = named(nodes, "push button", "Leave")
    if wc.check(len(leave) == 1, "the Leave button is in the tree"):
        box = leave[0].acc.get_extents(Atspi.CoordType.WINDOW)
        wc.check(box.width == 94 and box.height == 40,
                 f"Leave has the size it is painted with ({box.width}x{box.height})")
        subprocess.run(["xdotool", "mousemove", "--window", window, str(box.x + box.width // 2),
                        str(box.y + box.height // 2), "click", "1"], env=env, check=True)
    wc.check(events.wait("status bar", "Call ended", 1, 20), "\"Call ended\" is heard")
    nodes = settled_tree(lambda t: named(t, "push button", "Join room"), 20)
    check_element(nodes, "push button", "Join room", ("sensitive",))
    check_element(nodes, "status bar", "Call ended")
    wc.check(not [n for n in nodes if n.role == "image" or n.name == "Leave"],
             "after the call no tile or call button is in the tree")

    wc.close_window(env, window, client, "the window")
    client_log.close()
    with open(log_path) as f:
        complaints = [line.strip() for line in f if "Gtk-" in line or "GLib-" in line]
    wc.check(not complaints, f"the toolkit had nothing to complain about ({complaints[:3]})")
    return member


if __name__ == "__main__":
    sys.exit(wc.in_private_network(__file__, run))
