#!/usr/bin/env bash
# The app against the floor of its stack, in alternating runs: start-up, idle memory, and a capture at
# "fast" with a reply that changes every cycle. Prints "<figure> app/floor <ratio>" and the figures.
# A benchmark, not a test: no thresholds. Needs what `bash scripts/test.sh` installs and builds.
#   bash bench/cost/run.sh            five runs of each, 60 s captures
#   RUNS=3 CAPTURE_SECONDS=30 bash bench/cost/run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${RUNS:-5}
export E2E_FIGURES_SECONDS=${CAPTURE_SECONDS:-60}
out=${COST_OUTPUT:-$root/build/cost}
rm -rf "$out"
mkdir -p "$out"

cmake --build "$root/build" --target parlandrix parlandrix_floor >"$out/build.log" 2>&1 ||
  { tail -30 "$out/build.log"; echo "cost: the app or the floor does not build" >&2; exit 1; }
floor=$root/build/bench/floor/parlandrix_floor

echo "== start-up and idle memory, $runs runs each"
xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$here/startup.py" \
  --app "$root/build/src/parlandrix" --floor "$floor" --runs "$runs" --out "$out/startup.json"

echo "== capture for $E2E_FIGURES_SECONDS s, $runs runs each (the app in the end-to-end bed)"
figures=$root/tests/e2e/output/figures/figures-capture.json
capture_once() {
  if [[ $1 == app ]]; then
    bash "$root/tests/e2e/run.sh" figures
  else
    E2E_DRIVER=$here/floor_capture.mjs FLOOR_PROGRAM=$floor bash "$root/tests/e2e/run.sh" figures
  fi
}
capture_run() {
  local kind=$1 i=$2 log=$out/capture-$1-$2.log
  rm -f "$figures"
  for _ in 1 2 3; do
    capture_once "$kind" >"$log" 2>&1 || true
    grep -q 'another end-to-end run is under way' "$log" || break
    # The bed's ports are fixed: wait for the other run on this machine to end.
    flock -w 1800 /tmp/parlandrix-e2e.lock true
  done
  if [[ ! -f $figures ]]; then
    tail -20 "$out/capture-$kind-$i.log"
    echo "cost: the $kind's capture run $i gave no figures" >&2
    exit 1
  fi
  cp "$figures" "$out/capture-$kind-$i.json"
  echo "capture run $i $kind: $(node -e 'const f=require(process.argv[1]);console.log(`CPU ${f.cpuPercentOfOneCore} %, PSS mean ${f.pssMiB.mean} MiB`)' "$figures")"
}
for i in $(seq "$runs"); do
  capture_run app "$i"
  capture_run floor "$i"
done
node -e '
const fs = require("fs");
const [dir, n] = [process.argv[1], Number(process.argv[2])];
const runs = { app: [], floor: [] };
for (const kind of ["app", "floor"]) for (let i = 1; i <= n; i += 1) {
  const f = JSON.parse(fs.readFileSync(`${dir}/capture-${kind}-${i}.json`, "utf8"));
  runs[kind].push({ cpuPercentOfOneCore: f.cpuPercentOfOneCore, pssMean: f.pssMiB.mean, threads: f.threads });
}
fs.writeFileSync(`${dir}/capture.json`, JSON.stringify(runs, null, 2));
' "$out" "$runs"

echo "== app/floor"
python3 "$here/report.py" "$out"
