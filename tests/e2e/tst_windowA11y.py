#!/usr/bin/python3
"""The real window used only through its accessibility tree and the keyboard, as a
screen reader user would: every control has a name and is reached with Tab, Space
uses it, settings open and close, a nearby device is added, a file from it is
accepted in the request dialog and shows up among the received files, Escape
closes what is open, names follow the language picked.

usage: tst_windowA11y.py APP CLI SOURCE_DIR   (inside scripts/netns-run)
"""

import filecmp
import os
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11ysession as a11y  # noqa: E402

APP_NAME = "Desk"
PEER_NAME = "Laptop"


def check(condition, message):
    if not condition:
        raise a11y.Failure(message)


def main():
    started = time.monotonic()
    app, cli, source = sys.argv[1:4]
    t = a11y.texts(source, "en")
    work = tempfile.mkdtemp(prefix="marshlight-a11y-", dir=os.environ.get("TMPDIR", "/tmp"))
    session = a11y.Session(work)
    failed = False
    tree = None
    try:
        app_env = session.profile("app")
        peer_env = session.profile("peer")
        for env, name in ((app_env, APP_NAME), (peer_env, PEER_NAME)):
            subprocess.run([cli, "set", "name", name], env=env, check=True)
            subprocess.run([cli, "set", "lang", "en"], env=env, check=True)

        peer = session.start([cli, "run", "--yes"], peer_env, "peer")
        window = session.start_window(app, app_env)
        tree = a11y.Tree(window.pid, timeout=90)
        tree.wait("push button", t["settings.title"], timeout=60)

        # Every control on the first screen can be told apart by a screen reader.
        unnamed = tree.unnamed_controls()
        check(not unnamed, "controls without a name:\n  " + "\n  ".join(unnamed))

        def reachable_with_tab(where):
            visited = tree.tab_cycle()
            missing = [c for c in tree.focusable_controls() if c not in visited]
            check(not missing, f"not reachable with Tab {where}: {missing} (Tab went to {visited})")

        reachable_with_tab("on the first screen")

        # Settings and back: with the pointer and the back button, with Space and Escape.
        def settings_shown():
            return tree.find("text", t["settings.name"])

        def panel_shown():
            return tree.find("push button", t["nav.back"]) is None

        tree.use("push button", t["settings.title"], settings_shown)
        unnamed = tree.unnamed_controls()
        check(not unnamed, "controls without a name in settings:\n  " + "\n  ".join(unnamed))
        reachable_with_tab("in settings")
        tree.use("push button", t["nav.back"], panel_shown)
        tree.tab_to("push button", t["settings.title"])
        tree.press_key("space", settings_shown)
        tree.press_key("Escape", panel_shown)

        # The add-device sheet: Escape closes it; opened again, the peer is added.
        def sheet_shown():
            return tree.find("label", t["peers.nearby"])

        tree.tab_to("push button", t["peer.addDevice"])
        tree.press_key("space", sheet_shown)
        tree.press_key("Escape", lambda: not sheet_shown())
        tree.use("push button", t["peer.addDevice"], sheet_shown)
        tree.wait(None, PEER_NAME, timeout=60)
        unnamed = tree.unnamed_controls()
        check(not unnamed, "controls without a name in the sheet:\n  " + "\n  ".join(unnamed))
        tree.use(None, PEER_NAME, lambda: not sheet_shown())
        tree.wait("list item", PEER_NAME, timeout=60)  # now one of my devices

        # The peer sends a file; it is accepted in the dialog and arrives intact.
        payload = os.path.join(work, "notes.bin")
        with open(payload, "wb") as f:
            f.write(os.urandom(300_000))
        send = session.start([cli, "send", "--to", APP_NAME, payload], peer_env, "send")
        dialog_name = a11y.fill(t["req.title"], PEER_NAME)
        tree.wait("dialog", dialog_name, timeout=60)
        unnamed = tree.unnamed_controls()
        check(not unnamed, "controls without a name in the dialog:\n  " + "\n  ".join(unnamed))
        tree.use("push button", t["req.accept"], lambda: not tree.find("dialog", dialog_name))
        check(send.wait(timeout=60) == 0, "the send failed:\n" + session.log("send"))
        received = os.path.join(app_env["HOME"], "Downloads", "Marshlight", "notes.bin")
        check(os.path.exists(received), f"nothing at {received}")
        check(filecmp.cmp(payload, received, shallow=False), "the received file differs")
        tree.wait("list item", "notes.bin", timeout=30)  # among the received files
        check(peer.poll() is None, "the peer stopped:\n" + session.log("peer"))

        # Another language picked in the window: every name follows at once.
        de = a11y.texts(source, "de")
        tree.use("push button", t["settings.title"], settings_shown)
        tree.use("list item", t["settings.language"], lambda: tree.find(None, "Deutsch"))
        tree.use(None, "Deutsch", lambda: tree.find("push button", de["nav.back"]))
        tree.press_key("Escape", lambda: tree.find("push button", de["settings.title"]))
        tree.wait("push button", de["peer.addDevice"])
        unnamed = tree.unnamed_controls()
        check(not unnamed, "controls without a name in German:\n  " + "\n  ".join(unnamed))
    except Exception:
        failed = True
        traceback.print_exc()
        try:
            print("\naccessibility tree at the failure:")
            check(tree is not None, "no window")
            for node, role, name, showing in tree.nodes():
                if showing:
                    print(f"  {role}: {name!r}")
        except Exception:
            pass
        shot = os.path.join(work, "failure.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        print(session.log("app"))
        print(session.log("peer"))
        print("screen at the failure:", shot)
    finally:
        session.close()
    if not failed:
        subprocess.run(["rm", "-rf", work])
    print("FAIL" if failed else "PASS", f"in {time.monotonic() - started:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
