#!/usr/bin/env python3
"""Start-up, idle memory and idle CPU of the program against two floors.

The floors are bench/floor: a bare GTK window with one web view showing our own
page ("floor") or a near-empty page of one styled element ("near-empty", what
the web view costs on its own).

Runs inside a desktop session (X display and D-Bus session bus; scripts/bench
provides one). Launches each variant alternately, each run with fresh data
folders, discards one warm-up run of each, and prints per variant the medians of:
  - first paint: launch to the first moment the X display shows the painted
    page (bench/paint_watch, the same for every variant);
  - PSS and RSS of the whole process tree (main, web and network processes),
    from /proc/<pid>/smaps_rollup after the page has settled;
  - CPU time of the tree over the idle window;
then the ratios of the program to each floor.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def rollup_kib(pid, field):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0.0
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def stop_tree(proc):
    pids = tree(proc.pid)
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    for p in pids:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()


def one_run(command, watcher, settle, idle):
    root = tempfile.mkdtemp(prefix="velmora-bench-")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
        os.makedirs(os.path.join(root, sub))
        env[name] = os.path.join(root, sub)
    try:
        start = time.monotonic_ns()
        proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        watch = subprocess.run(watcher, capture_output=True, text=True)
        if watch.returncode != 0:
            stop_tree(proc)
            raise RuntimeError(f"no first paint for {command[0]}")
        paint_ms = (int(watch.stdout.strip()) - start) / 1e6
        time.sleep(settle)
        pids = tree(proc.pid)
        pss = sum(rollup_kib(p, "Pss") for p in pids) / 1024
        rss = sum(rollup_kib(p, "Rss") for p in pids) / 1024
        before = {p: cpu_seconds(p) for p in pids}
        time.sleep(idle)
        cpu_ms = sum(cpu_seconds(p) - before[p] for p in pids) * 1000
        stop_tree(proc)
        return {"paint_ms": paint_ms, "pss_mib": pss, "rss_mib": rss, "cpu_ms": cpu_ms, "processes": len(pids)}
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the release build folder")
    parser.add_argument("--runs", type=int, default=7, help="measured runs of each variant (default 7)")
    parser.add_argument("--settle", type=float, default=10, help="seconds after first paint before memory")
    parser.add_argument("--idle", type=float, default=60, help="seconds of the idle CPU window")
    parser.add_argument("--paint-timeout", type=float, default=120, help="seconds to wait for first paint")
    parser.add_argument("--with-compositing", action="store_true",
                        help="also measure the floor with WebKit's default GPU compositing")
    args = parser.parse_args()

    variants = {
        "program": [os.path.join(args.build, "src", "velmora-desktop")],
        "floor": [os.path.join(args.build, "bench", "floor")],
        "near-empty": [os.path.join(args.build, "bench", "floor"), "--near-empty"],
    }
    if args.with_compositing:
        variants["floor-gl"] = [os.path.join(args.build, "bench", "floor"), "--compositing"]
    watcher = [os.path.join(args.build, "bench", "paint_watch"), "8", str(int(args.paint_timeout * 1000))]
    for command in variants.values():
        if not os.access(command[0], os.X_OK):
            sys.exit(f"missing {command[0]}")

    results = {name: [] for name in variants}
    for round_ in range(args.runs + 1):  # round 0 is the warm-up, discarded
        for name, command in variants.items():
            r = one_run(command, watcher, args.settle, args.idle)
            label = "warm-up" if round_ == 0 else f"run {round_}"
            print(f"{name:10} {label:8} paint {r['paint_ms']:7.0f} ms  PSS {r['pss_mib']:6.1f} MiB  "
                  f"RSS {r['rss_mib']:6.1f} MiB  CPU {r['cpu_ms']:6.0f} ms  ({r['processes']} processes)",
                  flush=True)
            if round_ > 0:
                results[name].append(r)

    print(f"\nmedians of {args.runs} runs (idle window {args.idle:g} s, settle {args.settle:g} s)")
    medians = {}
    for name, runs in results.items():
        medians[name] = {k: statistics.median(r[k] for r in runs) for k in ("paint_ms", "pss_mib", "rss_mib", "cpu_ms")}
        m = medians[name]
        print(f"{name:10} first paint {m['paint_ms']:7.0f} ms  PSS {m['pss_mib']:6.1f} MiB  "
              f"RSS {m['rss_mib']:6.1f} MiB  idle CPU {m['cpu_ms']:6.0f} ms")
    p = medians["program"]
    ratio = lambda a, b: a / b if b else float("inf")
    goals = {  # per floor: the bound each measure should stay within
        "floor": {"paint_ms": 1.10, "pss_mib": 1.10, "cpu_ms": 1.2},
        "near-empty": {"paint_ms": 1.15, "rss_mib": 1.05},
    }
    print()
    for floor, bounds in goals.items():
        f = medians[floor]
        parts = []
        for key, title in (("paint_ms", "first paint"), ("pss_mib", "PSS"), ("rss_mib", "RSS"), ("cpu_ms", "idle CPU")):
            goal = f" (goal <= {bounds[key]:.2f})" if key in bounds else ""
            parts.append(f"{title} {ratio(p[key], f[key]):.2f}{goal}")
        print(f"program/{floor}: " + "  ".join(parts))


if __name__ == "__main__":
    main()
