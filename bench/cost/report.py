"""Prints the app against the floor from the runs that run.sh gathered: one line per figure with the
ratio of the medians, then the medians and the single runs."""

import json
import os
import statistics
import sys

FIGURES = [
    ("startup", "startup.json", "startupMs", "ms"),
    ("pss-idle", "startup.json", "pssIdleMiB", "MiB"),
    ("capture-cpu", "capture.json", "cpuPercentOfOneCore", "% of one core"),
    ("capture-pss", "capture.json", "pssMean", "MiB"),
]


def main():
    folder = sys.argv[1]
    loaded = {}
    for name in {f[1] for f in FIGURES}:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path) as f:
                loaded[name] = json.load(f)
    rows = []
    for figure, source, key, unit in FIGURES:
        runs = loaded.get(source)
        if not runs or not runs["app"] or not runs["floor"]:
            print(f"{figure} app/floor (not measured)")
            continue
        app = [r[key] for r in runs["app"]]
        floor = [r[key] for r in runs["floor"]]
        ratio = statistics.median(app) / statistics.median(floor)
        print(f"{figure} app/floor {ratio:.2f}")
        rows.append((figure, unit, app, floor))
    print()
    for figure, unit, app, floor in rows:
        print(f"{figure}: app {statistics.median(app):g} {unit}, floor {statistics.median(floor):g} {unit} "
              f"(medians of {len(app)} and {len(floor)} runs; app {app}, floor {floor})")
    capture = loaded.get("capture.json")
    if capture:
        for kind in ("app", "floor"):
            runs = sorted(capture[kind], key=lambda r: r["cpuPercentOfOneCore"])
            middle = runs[len(runs) // 2]
            print(f"\nwhere the {kind}'s CPU goes in its median capture run (CPU-seconds per minute, by process and thread):")
            for thread in middle.get("threads", [])[:12]:
                print(f"  {thread['cpuSecondsPerMinute']:6.2f}  {thread['name']}")


if __name__ == "__main__":
    main()
