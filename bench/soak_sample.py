#!/usr/bin/env python3
"""Samples the PSS and RSS of a process tree every minute and prints the slope.
   soak_sample.py <pid> <minutes>"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import rollup_kib, tree  # noqa: E402


def slope_per_hour(samples):
    n = len(samples)
    if n < 2:
        return 0.0
    mx = sum(t for t, _ in samples) / n
    my = sum(v for _, v in samples) / n
    var = sum((t - mx) ** 2 for t, _ in samples)
    return sum((t - mx) * (v - my) for t, v in samples) / var * 3600 if var else 0.0


def main():
    pid, minutes = int(sys.argv[1]), float(sys.argv[2])
    start = time.monotonic()
    samples = []
    for minute in range(int(minutes) + 1):
        time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
        pids = tree(pid)
        if not os.path.exists(f"/proc/{pid}"):
            sys.exit("the program has exited")
        pss = sum(rollup_kib(p, "Pss") for p in pids) / 1024
        rss = sum(rollup_kib(p, "Rss") for p in pids) / 1024
        samples.append((time.monotonic() - start, pss))
        print(f"minute {minute:3}  PSS {pss:6.1f} MiB  RSS {rss:6.1f} MiB  ({len(pids)} processes)", flush=True)
    # The first minute holds start-up; the slope is taken from minute 1 on when there is more.
    steady = samples[1:] if len(samples) > 2 else samples
    print(f"PSS slope: {slope_per_hour(steady):+.2f} MiB/hour over {len(steady)} samples")


if __name__ == "__main__":
    main()
