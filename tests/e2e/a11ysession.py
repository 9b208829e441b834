"""Runs Marshlight programs on a virtual X server with an accessibility bus and
drives the window the way a screen reader does: through AT-SPI roles, names and
actions. Used by the end-to-end window test and by bench/window.

Meant to run inside scripts/netns-run, so the programs see only loopback and the
namespace's own Avahi daemon. Every program gets its own HOME and XDG folders.
Needs Xvfb, dbus-daemon, at-spi2-core and python3-pyatspi (Debian's python3).
"""

import json
import os
import pathlib
import signal
import subprocess
import time

# Roles a person acts on: each of them needs a name a screen reader can speak.
CONTROL_ROLES = {
    "push button",
    "toggle button",
    "radio button",
    "check box",
    "combo box",
    "menu item",
    "link",
    "list item",
    "text",
    "entry",
    "password text",
    "slider",
    "spin button",
    "dialog",
}


class Failure(Exception):
    pass


def texts(source_dir, language="en"):
    """The text table of one language, as the window shows it."""
    path = pathlib.Path(source_dir) / "src/ui/l10n" / f"{language}.json"
    return json.loads(path.read_text(encoding="utf-8"))


def fill(template, *values):
    """Fills the "%@" places of a text the way the window does."""
    for value in values:
        template = template.replace("%@", value, 1)
    return template


def wait_until(what, probe, timeout=60.0, interval=0.1):
    """Polls probe() until it returns something true; fails naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            result = probe()
        except Exception:  # the tree changes under us while we read it
            result = None
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Session:
    """A virtual X server, a session bus and an accessibility bus, and the programs
    started on them; close() stops everything in reverse order."""

    def __init__(self, work):
        self.work = pathlib.Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        self._procs = []
        self._dbus_pid = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        # X servers find free display numbers through lock files in the shared /tmp,
        # which another namespace's server (whose PID means nothing here) would seem
        # to leave stale. Inside scripts/netns-run the socket folder is made private
        # and the server takes no lock, so concurrent sessions never meet.
        private = []
        if os.environ.get("MARSHLIGHT_NETNS_INSIDE") == "1":
            os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs",
                            "/tmp/.X11-unix"], check=True)
            private = ["-nolock"]
        runtime = self.work / "run"
        runtime.mkdir(mode=0o700, exist_ok=True)
        os.environ["XDG_RUNTIME_DIR"] = str(runtime)

        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x900x24",
             "-nolisten", "tcp", *private],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(self.work / "xvfb.log", "w"))
        self._procs.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start: " + (self.work / "xvfb.log").read_text())
        self.display = ":" + number

        bus = self.work / "session-bus"
        out = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--print-pid=1",
             f"--address=unix:path={bus}"],
            check=True, capture_output=True, text=True).stdout
        self._dbus_pid = int(out.split()[0])
        self.bus = f"unix:path={bus}"

        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        self._procs.append(subprocess.Popen(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            stdout=subprocess.DEVNULL, stderr=open(self.work / "at-spi.log", "w")))
        wait_until("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            capture_output=True).returncode == 0, timeout=30)

    def profile(self, name):
        """Environment for a program with a profile of its own (settings, identity,
        Downloads) under the session's folder."""
        home = self.work / name
        for sub in ("run", ".config", ".local/share", ".cache"):
            (home / sub).mkdir(parents=True, exist_ok=True)
        (home / "run").chmod(0o700)
        env = dict(os.environ)
        env.update(HOME=str(home), XDG_RUNTIME_DIR=str(home / "run"),
                   XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local/share"),
                   XDG_CACHE_HOME=str(home / ".cache"))
        return env

    def start(self, argv, env, log_name, **extra):
        """Starts a program in the background; its output goes to log_name(.out/.err)."""
        proc = subprocess.Popen(
            argv, env=env, stdin=subprocess.DEVNULL,
            stdout=open(self.work / f"{log_name}.out", "w"),
            stderr=open(self.work / f"{log_name}.err", "w"), **extra)
        self._procs.append(proc)
        return proc

    def start_window(self, app, env, log_name="app", extra_env=None):
        """Starts the program with its window, readable on the accessibility bus."""
        env = dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1", **(extra_env or {}))
        return self.start([app], env, log_name)

    def log(self, log_name):
        text = ""
        for ext in ("out", "err"):
            path = self.work / f"{log_name}.{ext}"
            if path.exists():
                text += f"--- {path.name}\n" + path.read_text(errors="replace")[-4000:]
        return text

    def close(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc in reversed(self._procs):
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self._procs.clear()
        if self._dbus_pid:
            try:
                os.kill(self._dbus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self._dbus_pid = None


class Tree:
    """The accessibility tree of one running program, read through AT-SPI."""

    def __init__(self, pid, timeout=60.0):
        import pyatspi  # reads the session bus address when imported

        self.atspi = pyatspi
        self.pid = pid
        self.app = wait_until(f"the window of process {pid} on the accessibility bus",
                              self._find_app, timeout=timeout)
        # Read the tree afresh on every walk: without a main loop running here, the
        # change events that would keep a local copy current are never processed.
        from gi.repository import Atspi

        self.app.setCacheMask(Atspi.Cache.NONE)
        self.app.clearCache()

    def _find_app(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == self.pid and app.childCount > 0:
                return app
        return None

    def nodes(self, root=None):
        """Every node below root (the whole program by default), as
        (node, role name, name, showing), depth first."""
        stack = [root or self.app]
        while stack:
            node = stack.pop()
            try:
                role, name = node.getRoleName(), node.name or ""
                showing = node.getState().contains(self.atspi.STATE_SHOWING)
                count = node.childCount
            except Exception:
                continue
            yield node, role, name, showing
            children = []
            for i in range(count):
                try:
                    child = node.getChildAtIndex(i)
                except Exception:
                    child = None
                if child is not None:
                    children.append(child)
            stack.extend(reversed(children))

    def find(self, role, name=None, root=None, showing=True):
        """The first node with this role (any role for None) and name (any name for
        None) on screen, or None."""
        for node, r, n, s in self.nodes(root):
            if (role is None or r == role) and (name is None or n == name) and (s or not showing):
                return node
        return None

    def wait(self, role, name=None, timeout=60.0, root=None):
        return wait_until(f"{role or 'a node'} {name!r}" if name is not None else role,
                          lambda: self.find(role, name, root), timeout=timeout)

    def wait_gone(self, role, name, timeout=30.0):
        wait_until(f"{role} {name!r} to go away",
                   lambda: self.find(role, name) is None, timeout=timeout)

    def unnamed_controls(self):
        """Controls on screen that a screen reader could only call by their role."""
        found = []
        for node, role, name, showing in self.nodes():
            if showing and role in CONTROL_ROLES and not name.strip():
                path = []
                parent = node
                for _ in range(6):
                    try:
                        parent = parent.parent
                        if parent is None:
                            break
                        path.append(f"{parent.getRoleName()} {parent.name or ''!r}")
                    except Exception:
                        break
                found.append(f"{role} (in {' < '.join(path)})")
        return found

    def _settled_box(self, node):
        """The node's place on screen once it has stopped moving (pages and sheets
        slide in)."""
        last = None
        for _ in range(50):
            box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
            now = (box.x, box.y, box.width, box.height)
            if now == last and box.width > 0 and box.height > 0:
                return box
            last = now
            time.sleep(0.1)
        raise Failure(f"{node.getRoleName()} {node.name!r} never came to rest on screen")

    def click(self, node):
        """Clicks the middle of a control found in the tree, as a pointer would.
        (Qt 6.4 answers the press action of its Quick controls without acting on
        it, and the registry's generated clicks stop arriving once keys have been
        typed with xdotool; xdotool's pointer is dependable.)"""
        box = self._settled_box(node)
        # No --sync: it waits forever when the pointer is already there; the X server
        # handles the move before the click anyway.
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2),
                        str(box.y + box.height // 2), "click", "1"], check=True)

    def use(self, role, name, then, timeout=60.0, root=None):
        """Clicks the control with this role and name until then() holds: a click
        that lands while a page is still sliding away is ignored by the window.
        Returns the time of the click that worked (time.monotonic())."""
        deadline = time.monotonic() + timeout
        while True:
            self.click(self.wait(role, name, timeout=max(1.0, deadline - time.monotonic()),
                                 root=root))
            clicked = time.monotonic()
            try:
                wait_until(f"the effect of {role} {name!r}", then, timeout=3)
                return clicked
            except Failure:
                if time.monotonic() > deadline:
                    raise

    def press_key(self, name, then, timeout=30.0):
        """Presses a key until then() holds; a key pressed while a page is still
        sliding in can arrive before the page takes the keyboard."""
        deadline = time.monotonic() + timeout
        while True:
            self.key(name)
            try:
                return wait_until(f"the effect of the key {name}", then, timeout=3)
            except Failure:
                if time.monotonic() > deadline:
                    raise

    def focused(self):
        """(role, name) of the control with the keyboard focus: the deepest focused
        node, since the focus scopes around it report focus as well."""
        found = None
        for node, role, name, showing in self.nodes():
            try:
                if node.getState().contains(self.atspi.STATE_FOCUSED):
                    found = (role, name)
            except Exception:
                continue
        return found

    def focusable_controls(self):
        """(role, name) of every control on screen that takes the keyboard focus."""
        found = []
        for node, role, name, showing in self.nodes():
            try:
                if showing and role in CONTROL_ROLES and role != "dialog" and \
                        node.getState().contains(self.atspi.STATE_FOCUSABLE):
                    found.append((role, name))
            except Exception:
                continue
        return found

    def tab_cycle(self, limit=40):
        """Presses Tab until the focus comes back where it started; returns the
        controls it visited, in order."""
        visited = []
        for _ in range(limit):
            before = self.focused()
            self.key("Tab")
            now = wait_until("the focus to move on Tab",
                             lambda: (self.focused() or ("", "")) != before and self.focused(),
                             timeout=5)
            if now in visited:
                return visited
            visited.append(now)
        return visited

    def tab_to(self, role, name, limit=40):
        """Presses Tab until this control has the keyboard focus."""
        for _ in range(limit):
            if self.focused() == (role, name):
                return
            self.key("Tab")
            time.sleep(0.05)
        raise Failure(f"Tab never reached {role} {name!r}")

    def key(self, name):
        """Presses and releases one key (an X key name) in the program's window.
        With no window manager on the virtual screen, the window gets the keyboard
        focus from us first."""
        windows = subprocess.run(
            ["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.pid)],
            capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], check=True)
        # The pointer leaves the window: hovering a control would show its tooltip.
        subprocess.run(["xdotool", "mousemove", "1023", "899"], check=True)
        subprocess.run(["xdotool", "key", name], check=True)

