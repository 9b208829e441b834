"""bench/window's work, inside the isolated namespace: one large file sent by
`marshlight-cli send --to DEVICE`, received by the program with its window (on a
virtual X server, accepted in its request dialog through the accessibility tree)
and by `marshlight-cli receive --yes`, rounds interleaved."""

import argparse
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests/e2e"))
import a11ysession as a11y  # noqa: E402

WINDOW_NAME = "Desk"
CLI_NAME = "Shelf"
SENDER_NAME = "Laptop"
# One line per frame drawn, from the threaded or the basic render loop.
FRAME = re.compile(r"^\s*(\d+\.\d+) qt\.scenegraph\.time\.renderloop .*[Ff]rame rendered")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 22):
            digest.update(chunk)
    return digest.hexdigest()


def frames_between(log, start, end):
    """Frame times (monotonic seconds) the window logged between start and end."""
    times = []
    with open(log, errors="replace") as f:
        for line in f:
            m = FRAME.match(line)
            if m and start <= float(m.group(1)) <= end:
                times.append(float(m.group(1)))
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    t = a11y.texts(args.source, "en")

    work = pathlib.Path(tempfile.mkdtemp(prefix="marshlight-window-", dir="/var/tmp"))
    session = a11y.Session(work / "session")
    try:
        src = work / "big.bin"
        subprocess.run(["head", "-c", str(args.size << 20), "/dev/urandom"],
                       stdout=open(src, "wb"), check=True)
        want = sha256(src)
        # The new file on disk first, so that its writeback does not slow the
        # first round.
        os.sync()

        envs = {}
        for name in (WINDOW_NAME, CLI_NAME, SENDER_NAME):
            envs[name] = session.profile(name.lower())
            subprocess.run([args.cli, "set", "name", name], env=envs[name], check=True)
            subprocess.run([args.cli, "set", "lang", "en"], env=envs[name], check=True)

        # The window logs each frame it renders, with a monotonic time stamp.
        window = session.start_window(args.app, envs[WINDOW_NAME], "window", extra_env={
            "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true",
            "QT_MESSAGE_PATTERN": "%{time boot} %{category} %{message}"})
        tree = a11y.Tree(window.pid, timeout=90)
        tree.wait("push button", t["settings.title"], timeout=60)
        received_dir = pathlib.Path(envs[WINDOW_NAME]["HOME"]) / "Downloads/Marshlight"
        dialog_name = a11y.fill(t["req.title"], SENDER_NAME)

        def send(to):
            return session.start([args.cli, "send", "--to", to, str(src)], envs[SENDER_NAME],
                                 "send")

        def finish(proc, what):
            if proc.wait(timeout=600) != 0:
                raise a11y.Failure(f"{what}: the send failed\n" + session.log("send"))
            return time.monotonic()

        rows = []
        for round_ in range(1, args.rounds + 1):
            # Through the window: the sender waits in the dialog until Accept is clicked.
            start = time.monotonic()
            proc = send(WINDOW_NAME)
            tree.wait("dialog", dialog_name, timeout=60)
            seen = time.monotonic()
            accepted = tree.use("push button", t["req.accept"],
                                lambda: not tree.find("dialog", dialog_name))
            end = finish(proc, "window")
            got = received_dir / src.name
            if sha256(got) != want:
                raise a11y.Failure("the file received through the window differs")
            got.unlink()
            frames = frames_between(session.work / "window.err", accepted, end)
            gaps = [b - a for a, b in zip([accepted] + frames, frames + [end])]
            # The time this script took to find and press Accept is not the transfer's.
            rows.append(("window", round_, end - start, end - start - (accepted - seen),
                         len(frames) / (end - accepted), max(gaps) * 1000, end - accepted))

            # The command line, same file.
            dest = work / f"cli-{round_}"
            dest.mkdir()
            receiver = session.start([args.cli, "receive", "--dir", str(dest), "--yes",
                                      "--name", CLI_NAME], envs[CLI_NAME], "receive")
            a11y.wait_until("the command line receiver", lambda: "advertised" in (
                session.work / "receive.out").read_text(), timeout=30)
            start = time.monotonic()
            end = finish(send(CLI_NAME), "command line")
            receiver.terminate()
            receiver.wait(timeout=30)
            if sha256(dest / src.name) != want:
                raise a11y.Failure("the file received by the command line differs")
            shutil.rmtree(dest)
            rows.append(("cli", round_, end - start, end - start, None, None, None))

        mib = args.size
        print(f"{mib} MiB file, {args.rounds} interleaved rounds, every result checked by SHA-256")
        print("| round | receiver | MiB/s | MiB/s, time to press Accept included "
              "| MiB/s from the press of Accept | frames/s while receiving "
              "| longest frame gap ms |")
        print("|---|---|---|---|---|---|---|")
        for who, round_, total, data, fps, gap, after in rows:
            label = "app with its window" if who == "window" else "marshlight-cli receive --yes"
            print(f"| {round_} | {label} | {mib / data:.1f} | {mib / total:.1f} | "
                  f"{'–' if after is None else f'{mib / after:.1f}'} | "
                  f"{'–' if fps is None else f'{fps:.1f}'} | "
                  f"{'–' if gap is None else f'{gap:.0f}'} |")
        best = {w: max(mib / row[3] for row in rows if row[0] == w) for w in ("window", "cli")}
        best_total = {w: max(mib / row[2] for row in rows if row[0] == w)
                      for w in ("window", "cli")}
        best_after = max(mib / row[6] for row in rows if row[0] == "window")
        print(f"best: window {best['window']:.1f} MiB/s "
              f"({best_total['window']:.1f} with the time to press Accept), "
              f"command line {best['cli']:.1f} MiB/s")
        print(f"ratio window / command line: {best['window'] / best['cli']:.2f} "
              f"(with the time to press Accept: "
              f"{best_total['window'] / best_total['cli']:.2f})")
        # The first ratio also counts, for the window only, the time until this
        # script has found the request dialog in the accessibility tree; the
        # data itself moves from the press of Accept. (The command line's time
        # includes starting the sender and connecting.)
        print(f"ratio window from the press of Accept / command line: "
              f"{best_after / best['cli']:.2f}")
    except a11y.Failure as e:
        print("window:", e, file=sys.stderr)
        print(session.log("window")[-3000:], file=sys.stderr)
        return 1
    finally:
        session.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
