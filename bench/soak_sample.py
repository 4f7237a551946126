#!/usr/bin/env python3
"""Samples the memory of the program's process tree during the soak.

   soak_sample.py --pid PID --polls-url URL --csv FILE [--target-polls N] [--minutes M] [--every S]
   soak_sample.py --csv FILE --summary-only

Every S seconds (default 15) it reads RSS and PSS of the program, its web
process and its network process (/proc/<pid>/smaps_rollup) and the number of
polls the fake platform has served (GET URL), and appends a row to the CSV.
It stops once the target number of polls is reached (default 20160: a week of
30-second polls) or after M minutes, then prints, per process and for the tree:
the value after the first simulated hour (120 polls), after the first simulated
day, at the end (median of the last 4 samples), the ratio end / first hour, and the least-squares slope after
the warm-up (the first simulated day) in MiB per simulated day.
"""

import argparse
import csv
import json
import os
import statistics
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import cpu_seconds, rollup_kib, tree  # noqa: E402

POLLS_PER_HOUR = 120  # at the shipped 30-second floor
PARTS = ("program", "web", "network", "tree")


def part_of(pid, root):
    if pid == root:
        return "program"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return None
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def polls(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return int(json.load(answer)["polls"])


def sample(root):
    mib = {f"{p}_{k}": 0.0 for p in PARTS for k in ("rss", "pss")}
    cpu = {"program": 0.0, "web": 0.0}
    pids = {}
    for pid in tree(root):
        part = part_of(pid, root)
        if part is None:
            continue
        rss = rollup_kib(pid, "Rss") / 1024
        pss = rollup_kib(pid, "Pss") / 1024
        for name in {part, "tree"} if part != "other" else {"tree"}:
            mib[f"{name}_rss"] += rss
            mib[f"{name}_pss"] += pss
        if part in cpu:
            cpu[part] += cpu_seconds(pid)
        pids.setdefault(part, []).append(pid)
    return mib, cpu, pids


def slope_per_day(rows, key):
    points = [(r["polls"] / (24 * POLLS_PER_HOUR), r[key]) for r in rows]
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    var = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / var if var else 0.0


def first_at(rows, polls_needed):
    return next((r for r in rows if r["polls"] >= polls_needed), rows[-1])


def summarise(rows, csv_path):
    # The end is the median of the last four samples: the web process's heap saws up and down.
    last = rows[-4:]
    end = {key: statistics.median(r[key] for r in last) for key in rows[-1]}
    hour = first_at(rows, POLLS_PER_HOUR)
    day = first_at(rows, 24 * POLLS_PER_HOUR)
    steady = [r for r in rows if r["polls"] >= day["polls"]]
    print(f"\n{rows[-1]['polls']} polls ({rows[-1]['polls'] / POLLS_PER_HOUR / 24:.2f} simulated days at 30 s) "
          f"in {rows[-1]['elapsed_s'] / 60:.1f} min, {len(rows)} samples; CSV: {csv_path}")
    print(f"{'':8} {'':4} {'1st hour':>9} {'1st day':>9} {'end':>9} {'end/hour':>9} {'slope/day':>10}")
    for part in PARTS:
        for kind in ("rss", "pss"):
            key = f"{part}_{kind}"
            ratio = end[key] / hour[key] if hour[key] else float("inf")
            print(f"{part:8} {kind.upper():4} {hour[key]:9.1f} {day[key]:9.1f} {end[key]:9.1f} {ratio:9.3f} "
                  f"{slope_per_day(steady, key):+10.2f}")
    print("MiB; end: median of the last 4 samples; slope: MiB per simulated day after the first simulated day")
    if "web_cpu" in rows[-1] and len(rows) > 1:
        minutes = (rows[-1]["elapsed_s"] - rows[0]["elapsed_s"]) / 60
        print(f"CPU after the first sample: program {(rows[-1]['program_cpu'] - rows[0]['program_cpu']) / minutes:.2f} s, "
              f"web {(rows[-1]['web_cpu'] - rows[0]['web_cpu']) / minutes:.2f} s per minute")
    goal_tree = end["tree_rss"] <= 1.10 * hour["tree_rss"]
    goal_web = end["web_rss"] <= 1.10 * hour["web_rss"]
    program_growth = end["program_rss"] - hour["program_rss"]
    print(f"goal: tree RSS end <= 1.10 x first hour: {'met' if goal_tree else 'NOT met'}; "
          f"web RSS alone: {'met' if goal_web else 'NOT met'}; "
          f"program RSS {program_growth:+.1f} MiB (flat within 2 MiB: {'met' if abs(program_growth) <= 2 else 'NOT met'})")


def read_csv(path):
    with open(path, newline="") as f:
        return [{"elapsed_s": float(r["elapsed_s"]), "polls": int(r["polls"]),
                 **{k[:-4]: float(v) for k, v in r.items() if k.endswith("_mib")}} for r in csv.DictReader(f)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pid", type=int)
    parser.add_argument("--polls-url")
    parser.add_argument("--csv", required=True)
    parser.add_argument("--summary-only", action="store_true", help="summarise an existing CSV")
    parser.add_argument("--target-polls", type=int, default=7 * 24 * POLLS_PER_HOUR)
    parser.add_argument("--minutes", type=float, default=45)
    parser.add_argument("--every", type=float, default=15)
    args = parser.parse_args()
    if args.summary_only:
        summarise(read_csv(args.csv), args.csv)
        return
    if args.pid is None or args.polls_url is None:
        parser.error("--pid and --polls-url are needed to sample")

    start = time.monotonic()
    rows = []
    fields = (["elapsed_s", "polls", "simulated_hours"] + [f"{p}_{k}_mib" for p in PARTS for k in ("rss", "pss")] +
              ["program_cpu_s", "web_cpu_s"])
    with open(args.csv, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(fields + ["web_pids"])
        tick = 0
        while True:
            time.sleep(max(0.0, start + args.every * tick - time.monotonic()))
            tick += 1
            if not os.path.exists(f"/proc/{args.pid}"):
                sys.exit("the program has exited")
            count = polls(args.polls_url)
            mib, cpu, pids = sample(args.pid)
            elapsed = time.monotonic() - start
            row = {"elapsed_s": elapsed, "polls": count, **mib, "program_cpu": cpu["program"], "web_cpu": cpu["web"]}
            rows.append(row)
            writer.writerow([f"{elapsed:.0f}", count, f"{count / POLLS_PER_HOUR:.2f}"] +
                            [f"{mib[f'{p}_{k}']:.1f}" for p in PARTS for k in ("rss", "pss")] +
                            [f"{cpu['program']:.2f}", f"{cpu['web']:.2f}"] +
                            [" ".join(map(str, pids.get("web", [])))])
            out.flush()
            print(f"{elapsed:6.0f} s  polls {count:6}  tree RSS {mib['tree_rss']:6.1f}  PSS {mib['tree_pss']:6.1f}  "
                  f"program RSS {mib['program_rss']:6.1f}  web RSS {mib['web_rss']:6.1f}  "
                  f"network RSS {mib['network_rss']:6.1f} MiB  CPU program {cpu['program']:6.1f} "
                  f"web {cpu['web']:6.1f} s", flush=True)
            if count >= args.target_polls or elapsed >= args.minutes * 60:
                break

    summarise(rows, args.csv)

if __name__ == "__main__":
    main()
