"""Start-up time and idle memory of the app and of the floor program, in alternating runs under Xvfb:
the time from process start to the control page loaded, and the PSS of the process tree with both
windows loaded. Writes the runs as JSON.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/cost/startup.py --app A --floor F --out runs.json
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app"))
from cdp import PageSession, wait_for_pages  # noqa: E402
from harness import MAIN_URL, OVERLAY_URL, AppProcess  # noqa: E402
from measure_startup import LOADED, descendants, memory_kib  # noqa: E402

PAGES = {
    "app": (MAIN_URL, OVERLAY_URL),
    "floor": ("floor://localhost/index.html", "floor://localhost/overlay.html"),
}


def one_run(kind, binary):
    main_url, overlay_url = PAGES[kind]
    started = time.time()
    program = AppProcess(binary)
    try:
        pages = wait_for_pages(program.port, [main_url, overlay_url], timeout=60)
        main = PageSession(pages[main_url])
        overlay = PageSession(pages[overlay_url])
        deadline = time.monotonic() + 60
        while not (main.evaluate(LOADED) and overlay.evaluate(LOADED)):
            if time.monotonic() > deadline:
                raise RuntimeError(f"the {kind}'s pages did not load")
            time.sleep(0.05)
        loaded_ms = main.evaluate(LOADED) - started * 1000
        main.close()
        overlay.close()
        time.sleep(1.0)  # both pages settle, as in the app's own start-up figures
        tree = descendants(program.process.pid)
        pss = sum(memory_kib(pid, "Pss") for pid in tree) / 1024
        return {"startupMs": round(loaded_ms), "pssIdleMiB": round(pss, 1), "processes": len(tree)}
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    runs = {"app": [], "floor": []}
    for i in range(args.runs):
        for kind, binary in (("app", args.app), ("floor", args.floor)):
            result = one_run(kind, binary)
            runs[kind].append(result)
            print(f"startup run {i + 1} {kind}: {result['startupMs']} ms, PSS {result['pssIdleMiB']} MiB", flush=True)
    with open(args.out, "w") as f:
        json.dump(runs, f, indent=2)


if __name__ == "__main__":
    main()
