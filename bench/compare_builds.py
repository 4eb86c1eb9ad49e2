#!/usr/bin/env python3
"""Weighs builds against the first of them on the same jobs, back to back.

Each round runs every job once on each build (bench_job_time of that build),
the order of the builds turned from round to round, so that a burst of load
from elsewhere falls on all alike; the machine's load average is noted
beside each run. Prints each round's times and each build's ratio to the
first, then per job the median ratio and its spread, and with --peers the
peer tools' times, run once per round beside them.

  compare_builds.py [--peers] ROUNDS NAME=BUILD_DIR NAME=BUILD_DIR... JOB...

A job is one of
  bzip2:FILE              decode FILE
  extract:ARCHIVE         extract ARCHIVE into a scratch folder
  test:ARCHIVE            test ARCHIVE
  7z:LEVEL:TREE           write TREE as a 7z at LEVEL into a scratch folder
  zip:LEVEL:TREE          write TREE as a ZIP at LEVEL into a scratch folder
Peers: pbzip2 -dc and lbzip2 -dc for bzip2, tar -xf (through lbzip2 for
.bz2) for extract, 7zz t for test, 7zz a -mx=LEVEL for 7z, zip -r -LEVEL for
zip.

Example:
  bench/compare_builds.py 5 before=../old/build after=build bzip2:big.bz2 7z:5:tree
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run_ours(build, job, scratch):
    kind, *rest = job.split(":", 2)
    tool = os.path.join(build, "bench", "bench_job_time")
    if kind == "bzip2":
        args = [tool, "bzip2", rest[0]]
    elif kind == "extract":
        dest = os.path.join(scratch, "x")
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        args = [tool, "extract", rest[0], dest]
    elif kind == "test":
        args = [tool, "test", rest[0]]
    elif kind in ("7z", "zip"):
        archive = os.path.join(scratch, "out." + kind)
        if os.path.exists(archive):
            os.remove(archive)
        args = [tool, kind, rest[0], rest[1], archive]
    else:
        sys.exit(f"unknown job {job}")
    subprocess.run(["sync"])
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{' '.join(args)} failed: {out.stderr.strip()}")
    words = out.stdout.split()
    return float(words[1]), float(words[3])


def peers(job, scratch):
    kind, *rest = job.split(":", 2)
    if kind == "bzip2":
        return {t: f"{t} -dc '{rest[0]}' > /dev/null" for t in ("pbzip2", "lbzip2") if shutil.which(t)}
    if kind == "extract":
        dest = os.path.join(scratch, "x")
        filt = "--use-compress-program=lbzip2 " if rest[0].endswith(".bz2") and shutil.which("lbzip2") else ""
        return {"tar": f"rm -rf '{dest}' && mkdir '{dest}' && tar {filt}-xf '{rest[0]}' -C '{dest}'"}
    if kind == "test" and shutil.which("7zz"):
        return {"7zz": f"7zz t -bd -bso0 -bsp0 '{rest[0]}'"}
    if kind == "7z" and shutil.which("7zz"):
        archive = os.path.join(scratch, "peer.7z")
        return {"7zz": f"rm -f '{archive}' && 7zz a -bd -bso0 -bsp0 -mx={rest[0]} '{archive}' '{rest[1]}'"}
    if kind == "zip" and shutil.which("zip"):
        archive = os.path.join(scratch, "peer.zip")
        return {"zip": f"rm -f '{archive}' && zip -q -r -{rest[0]} '{archive}' '{rest[1]}'"}
    return {}


def time_shell(cmd):
    subprocess.run(["sync"])
    t0 = time.monotonic()
    subprocess.run(["bash", "-c", cmd], check=True)
    return time.monotonic() - t0


def main():
    args = sys.argv[1:]
    with_peers = "--peers" in args
    args = [a for a in args if a != "--peers"]
    if len(args) < 4:
        sys.exit(__doc__)
    rounds = int(args[0])
    def is_build(a):
        return "=" in a and ":" not in a.split("=", 1)[0]

    builds = [tuple(a.split("=", 1)) for a in args[1:] if is_build(a)]
    jobs = [a for a in args[1:] if not is_build(a)]
    if len(builds) < 2 or not jobs:
        sys.exit(__doc__)
    first = builds[0][0]
    scratch = tempfile.mkdtemp(prefix="hz-compare-")
    ratios = {(j, n): [] for j in jobs for n, _ in builds[1:]}
    peer_times = {j: {} for j in jobs}
    try:
        for r in range(rounds):
            for job in jobs:
                src = job.split(":")[-1]
                subprocess.run(["bash", "-c", f"tar -cf - '{src}' 2>/dev/null | cat > /dev/null"])  # into the cache
                shift = r % len(builds)
                order = builds[shift:] + builds[:shift]
                if r % 2:
                    order.reverse()
                got = {}
                loads = []
                for name, build in order:
                    loads.append(load())
                    got[name] = run_ours(build, job, scratch)
                line = f"round {r + 1} {job}:"
                for name, _ in builds:
                    line += f" {name} {got[name][0]:.2f}s ({got[name][1]:.0f} MiB)"
                for name, _ in builds[1:]:
                    ratio = got[name][0] / got[first][0]
                    ratios[(job, name)].append(ratio)
                    line += f" {name}/{first} {ratio:.3f}"
                line += f" load {'/'.join(f'{x:.1f}' for x in loads)}"
                if with_peers:
                    for peer, cmd in peers(job, scratch).items():
                        t = time_shell(cmd)
                        peer_times[job].setdefault(peer, []).append(t)
                        line += f" | {peer} {t:.2f}s"
                print(line, flush=True)
        print(f"\njob: build/{first} median [min, max] over rounds")
        for job in jobs:
            for name, _ in builds[1:]:
                rs = ratios[(job, name)]
                print(f"{job} {name}/{first}: {statistics.median(rs):.3f} [{min(rs):.3f}, {max(rs):.3f}] over {len(rs)}")
            for p, ts in peer_times[job].items():
                print(f"{job} {p}: median {statistics.median(ts):.2f}s")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
