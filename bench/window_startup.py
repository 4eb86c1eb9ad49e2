"""Benchmark (not a test): the window's start-up. For each run it times, from
exec, the window's mapping (its area stops showing the bare screen), the
page's first paint (the top of the window stops being one flat colour), the
page's first platform_info call and its take_launch call (start-up done), and
then reads the memory of the window (PSS and RSS of the program and its web
processes). It also notes the colour the window shows before the page paints.

Run: xvfb-run -a dbus-run-session -- python3 bench/window_startup.py [runs] [setting...]
with HZ_PROGRAM set to the built program (default build/app/halvern-zip).
A setting is NAME=VALUE (or several, blank-separated, in one argument) put
into the program's environment (e.g. WebKit's
WEBKIT_DISABLE_COMPOSITING_MODE=1, or HZ_PROGRAM=<another build> to compare
builds); each setting is measured separately, beside runs without any ("as
built")."""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("HZ_PROGRAM", os.path.join(HERE, "..", "build", "app", "halvern-zip"))
TIMEOUT = 60.0
# The part of the screen that is watched: the window's top bar and the top of
# the page (the window opens at the screen's corner without a window manager).
PROBE_W, PROBE_H = 1080, 120


class Screen:
    """Reads pixels of the X screen (libX11 through ctypes)."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage = None  # a macro in Xlib; XFree on data and image instead
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display: run under xvfb-run")
        self.root = self.x.XDefaultRootWindow(self.display)

    def grab(self):
        """The probed area's pixels as bytes (32 bits a pixel)."""
        image = self.x.XGetImage(self.display, self.root, 0, 0, PROBE_W, PROBE_H, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return b""
        # struct XImage: int width, height, xoffset, format; char *data; ...
        # int bytes_per_line sits after 6 ints, the data pointer and 4 more ints.
        fields = ctypes.cast(image, ctypes.POINTER(ctypes.c_int))
        data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2]
        bytes_per_line = fields[4 + 2 + 5]
        pixels = ctypes.string_at(data, bytes_per_line * PROBE_H)
        self.x.XFree(ctypes.c_void_p(data))
        self.x.XFree(ctypes.c_void_p(image))
        return pixels


def flat(pixels):
    return pixels == pixels[:4] * (len(pixels) // 4)


def first_call(log, command):
    """Unix time in ms of the command's first arrival at the bridge."""
    try:
        with open(log) as f:
            for line in f:
                when, name = line.split()
                if name == command:
                    return int(when)
    except (OSError, ValueError):
        pass
    return None


def tree(pid):
    """The process and all its descendants."""
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def memory_kib(pid, field):
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(screen, setting):
    workdir = tempfile.mkdtemp(prefix="hz-bench-")
    log = os.path.join(workdir, "calls.log")
    env = dict(os.environ, HZ_TEST_CALL_LOG=log)
    env.update(setting)
    bare = screen.grab()
    started = time.time() * 1000
    with open(os.path.join(workdir, "program.log"), "wb") as out:
        proc = subprocess.Popen([env.get("HZ_PROGRAM", PROGRAM)], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        mapped = painted = None
        loading = []
        deadline = time.monotonic() + TIMEOUT
        while painted is None:
            if time.monotonic() > deadline or proc.poll() is not None:
                raise SystemExit("the window did not paint; see " + workdir)
            pixels = screen.grab()
            now = time.time() * 1000
            if mapped is None and pixels != bare:
                mapped = now
            # The colours the window shows before the page paints (BGRX).
            if mapped is not None and flat(pixels):
                colour = "#%02x%02x%02x" % (pixels[2], pixels[1], pixels[0])
                if not loading or loading[-1] != colour:
                    loading.append(colour)
            if mapped is not None and not flat(pixels):
                painted = now
            time.sleep(0.005)
        while first_call(log, "take_launch") is None:
            if time.monotonic() > deadline:
                raise SystemExit("the page did not start; see " + workdir)
            time.sleep(0.02)
        time.sleep(1)  # let the web processes settle before reading their memory
        return {
            "map": mapped - started,
            "paint": painted - started,
            "platform_info": first_call(log, "platform_info") - started,
            "take_launch": first_call(log, "take_launch") - started,
            "loading": ">".join(loading) or "-",
            "pss": memory_kib(proc.pid, "Pss") / 1024,
            "rss": memory_kib(proc.pid, "Rss") / 1024,
        }
    finally:
        proc.kill()
        proc.wait()
        # The screen shows nothing again before the next run.
        wait_until = time.monotonic() + 10
        while screen.grab() != bare and time.monotonic() < wait_until:
            time.sleep(0.02)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    args = sys.argv[1:]
    runs = int(args.pop(0)) if args and args[0].isdigit() else 5
    settings = [("as built", {})] + [(a, dict(pair.split("=", 1) for pair in a.split())) for a in args]
    screen = Screen()
    print("median of %d runs; times from exec in ms, memory in MiB" % runs)
    print("%-40s %6s %6s %8s %8s %7s %7s  %s" % ("setting", "map", "paint", "platform", "launch", "PSS", "RSS",
                                                 "loading colour"))
    # The settings take turns, so that a change in the machine's load falls
    # on all of them alike.
    results = {name: [] for name, _ in settings}
    for _ in range(runs):
        for name, setting in settings:
            results[name].append(one_run(screen, setting))
    for name, _ in settings:
        row = {k: median([r[k] for r in results[name]]) for k in results[name][0]}
        row["loading"] = " ".join(sorted(set(r["loading"] for r in results[name])))
        print("%-40s %6.0f %6.0f %8.0f %8.0f %7.1f %7.1f  %s" % (name, row["map"], row["paint"], row["platform_info"],
                                                                row["take_launch"], row["pss"], row["rss"],
                                                                row["loading"]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
