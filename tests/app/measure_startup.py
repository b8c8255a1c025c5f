"""Prints start-up figures of the real program under Xvfb (median of 5 runs):
the time from process start to the control window's page loaded, and the resident memory of
the whole process tree with both windows loaded.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 tests/app/measure_startup.py --app build/src/parlandrix
"""

import argparse
import os
import statistics
import time

from cdp import PageSession, wait_for_pages
from harness import MAIN_URL, OVERLAY_URL, AppProcess

LOADED = "(() => performance.timing.loadEventEnd)()"


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def memory_kib(pid, field):
    try:
        path = f"/proc/{pid}/smaps_rollup" if field == "Pss" else f"/proc/{pid}/status"
        with open(path) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(binary):
    started = time.time()
    app = AppProcess(binary)
    try:
        pages = wait_for_pages(app.port, [MAIN_URL, OVERLAY_URL], timeout=60)
        main = PageSession(pages[MAIN_URL])
        overlay = PageSession(pages[OVERLAY_URL])
        deadline = time.monotonic() + 60
        while not (main.evaluate(LOADED) and overlay.evaluate(LOADED)):
            if time.monotonic() > deadline:
                raise RuntimeError("pages did not load")
            time.sleep(0.05)
        loaded_ms = main.evaluate(LOADED) - started * 1000
        time.sleep(1.0)  # let both pages settle before measuring memory
        tree = descendants(app.process.pid)
        rss = sum(memory_kib(pid, "VmRSS") for pid in tree)
        pss = sum(memory_kib(pid, "Pss") for pid in tree)
        main.close()
        overlay.close()
        return loaded_ms, rss / 1024, pss / 1024, len(tree)
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    runs = [one_run(args.app) for _ in range(args.runs)]
    for i, (ms, rss, pss, count) in enumerate(runs, 1):
        print(f"run {i}: page loaded after {ms:.0f} ms; RSS {rss:.1f} MiB, PSS {pss:.1f} MiB over {count} processes")
    print(f"median time to the control window's page loaded: {statistics.median(r[0] for r in runs):.0f} ms")
    print(f"median resident memory of the process tree (RSS sum): {statistics.median(r[1] for r in runs):.1f} MiB")
    print(f"median proportional memory of the process tree (PSS sum): {statistics.median(r[2] for r in runs):.1f} MiB")


if __name__ == "__main__":
    main()
