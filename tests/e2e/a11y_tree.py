#!/usr/bin/python3
# Runs the accessibility driver and, for each window it shows, reads the
# window's accessible tree over AT-SPI as a screen reader would: every
# node is counted, and a node that takes the focus must have a name that is
# more than digits and punctuation. Prints one line a window, the bad nodes,
# and "a11y windows=W nodes=N unnamed_focusable=U"; exit 1 when U > 0, a
# window was not found or a text of it not heard.
import re
import subprocess
import sys
import time

import pyatspi

# What a screen reader must hear in a window: the rows of both board lists,
# the day cell of the entry, the note's text (the driver writes these).
MUST_HEAR = {
    "board": ["会議の資料を用意する", "電話をかける", "開始 10:00", "1件"],
    "note": ["お昼に電話をください"],
}
WINDOW_ROLES = {pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW}
MAX_NODES = 5000


def find_app(pid, deadline):
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def find_window(app, title, deadline):
    while time.time() < deadline:
        for win in app:
            try:
                if win is not None and win.getRole() in WINDOW_ROLES and win.name == title \
                        and win.getState().contains(pyatspi.STATE_SHOWING):
                    return win
            except Exception:
                pass
        time.sleep(0.2)
    return None


def bad_name(name):
    return not name or re.fullmatch(r"[\W\d_]+", name) is not None


def walk(node, path, out):
    if node is None or len(out) >= MAX_NODES:
        return
    out.append((node, path))
    try:
        n = node.childCount
    except Exception:
        return
    for i in range(n):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, path + "/" + role_name(child), out)


def role_name(node):
    try:
        return node.getRoleName().replace(" ", "_")
    except Exception:
        return "?"


def main():
    driver = sys.argv[1]
    proc = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    windows = nodes = unnamed = 0
    missing = []
    app = None
    try:
        for line in proc.stdout:
            line = line.rstrip("\n")
            if line == "done":
                break
            if not line.startswith("window "):
                print("driver:", line)
                continue
            _, kind, title = (line.split(" ", 2) + [""])[:3]
            deadline = time.time() + 20
            if app is None:
                app = find_app(proc.pid, deadline)
            win = find_window(app, title, deadline) if app is not None and title else None
            if win is None:
                print(f"a11y window={kind} title='{title}' NOT FOUND")
                for w in (app or []):
                    try:
                        print(f"  there: {w.getRoleName()} '{w.name}' showing={w.getState().contains(pyatspi.STATE_SHOWING)}")
                    except Exception:
                        pass
                missing.append(kind)
            else:
                found = []
                walk(win, role_name(win), found)
                bad = []
                for node, path in found:
                    try:
                        focusable = node.getState().contains(pyatspi.STATE_FOCUSABLE)
                        name = node.name or ""
                    except Exception:
                        continue
                    if focusable and bad_name(name):
                        bad.append(f"  unnamed: {path} name='{name}'")
                heard = []
                for node, _ in found:
                    try:
                        heard.append((node.name or "") + "\n" + (node.description or ""))
                    except Exception:
                        pass
                for text in MUST_HEAR.get(kind, []):
                    if not any(text in h for h in heard):
                        print(f"  not heard: '{text}'")
                        missing.append(f"{kind}: {text}")
                windows += 1
                nodes += len(found)
                unnamed += len(bad)
                print(f"a11y window={kind} title='{title}' nodes={len(found)} unnamed_focusable={len(bad)}")
                for b in bad:
                    print(b)
            proc.stdin.write("next\n")
            proc.stdin.flush()
    finally:
        try:
            proc.stdin.close()
        except Exception:
            pass
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
    print(f"a11y windows={windows} nodes={nodes} unnamed_focusable={unnamed}")
    return 0 if unnamed == 0 and not missing and windows == 6 else 1


if __name__ == "__main__":
    sys.exit(main())
