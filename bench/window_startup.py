"""Benchmark (not a test): time from exec to the page's first platform_info
call, and the memory of the window (the program and its web processes).

Run: xvfb-run -a dbus-run-session -- python3 bench/window_startup.py [runs]
with HZ_PROGRAM set to the built program (default build/app/halvern-zip)."""

import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
os.environ.setdefault("HZ_PROGRAM", os.path.join(HERE, "..", "build", "app", "halvern-zip"))
import hzwindow  # noqa: E402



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


def one_run():
    workdir = tempfile.mkdtemp(prefix="hz-bench-")
    log = os.path.join(workdir, "calls.log")
    started = time.time() * 1000
    program = hzwindow.Program([], env={"HZ_TEST_CALL_LOG": log}, workdir=workdir)
    try:
        session = hzwindow.Session(program)
        try:
            first = hzwindow.wait_for("the first platform_info call", lambda: first_call(log, "platform_info"))
            hzwindow.wait_for("the page", lambda: session.execute("return document.readyState") == "complete")
            time.sleep(1)  # let the web process settle before reading its memory
            return first - started, memory_kib(program.proc.pid, "Pss"), memory_kib(program.proc.pid, "Rss")
        finally:
            session.close()
    finally:
        program.stop()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    results = [one_run() for _ in range(runs)]
    for i, (ms, pss, rss) in enumerate(results, 1):
        print("run %d: exec to first platform_info %.0f ms; window memory PSS %.1f MiB (RSS %.1f MiB)"
              % (i, ms, pss / 1024, rss / 1024))
    best = min(r[0] for r in results)
    print("best start-up %.0f ms; PSS of the last run %.1f MiB" % (best, results[-1][1] / 1024))


if __name__ == "__main__":
    main()
