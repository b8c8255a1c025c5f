#!/usr/bin/env bash
# The end-to-end test of a capture's whole road: builds the app against a local stand-in of the vision
# service, then drives it under Xvfb with a real LiveKit server and a real Secret Service.
#   run.sh            the test (exit 0 passed, 1 failed, 77 skipped: a needed piece is not there yet;
#                     with CI=true a missing piece fails the run instead)
#   run.sh figures    60 s of capture at "fast": CPU and memory of the app's process tree
#   run.sh rooms      the capture's LiveKit room: outages of the media server, and what stopped captures leave
#   run.sh cycles     40 Start/Stop cycles leave no X connection or stream behind (a test, like the first)
#   run.sh silent     a translate request whose connection goes silent fails and the loop goes on (a test;
#                     in a network namespace of its own, needs root and nft)
#   run.sh cycles-figures
#                     what the app holds per 10 of E2E_CYCLES Start/Stop cycles (bench/captures/run.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=${1:-test}
skip() {
  if [[ ${CI:-} == true ]]; then echo "e2e: FAILED: cannot run: $*"; exit 1; fi
  echo "e2e: SKIPPED: $*"; exit 77
}

# Fixed: the stand-in's address and the CA's path are compiled into the e2e build.
service_port=18443
export E2E_SERVICE_PORT=$service_port E2E_CONTROL_PORT=18444 E2E_LIVEKIT_PORT=17880 E2E_CDP_PORT=19222
# Test only: a keepalive every few seconds instead of two minutes, so the keepalive failure shows quickly.
export E2E_KEEPALIVE_MS=4000
e2e=${PARLANDRIX_E2E_DIR:-$root/build-e2e}
case $mode in
  test) driver=$here/road.mjs ;;
  figures) driver=$here/figures.mjs ;;
  rooms) driver=$here/rooms.mjs ;;
  cycles) driver=$here/cycles.mjs ;;
  silent) driver=$here/silent.mjs ;;
  cycles-figures) driver=$here/cycles_figures.mjs ;;
  *) echo "usage: run.sh [test|figures|rooms|cycles|silent|cycles-figures]" >&2; exit 2 ;;
esac
# Screenshots, logs, the stand-in's record of requests and the figures of this mode's last run.
export E2E_OUTPUT=$here/output/$mode

# The silent mode drops a connection's packets with nftables, in a network namespace where only the bed lives.
# Besides loopback the namespace gets a veth pair with an address: the WebRTC peers gather no candidates on
# loopback alone.
netns=()
if [[ $mode == silent ]]; then
  [[ $(id -u) == 0 ]] || skip "the silent connection needs root for a network namespace and nftables"
  for tool in unshare nft ip; do command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/deps.sh installs it)"; done
  links='ip link set lo up && ip link add e2e0 type veth peer name e2e1 && ip addr add 10.203.0.1/24 dev e2e0 &&
    ip link set e2e1 up && ip link set e2e0 up && exec "$@"'
  netns=(sh "$root/tests/requests/in_network_namespace.sh" sh -c "$links" netns)
fi

for tool in Xvfb xcompmgr trayer xdotool import convert display dbus-run-session dbus-send gnome-keyring-daemon openssl node cmake ninja git flock ss; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/deps.sh installs it)"
done
source "$root/scripts/test-tools.sh"
livekit_bin=$PARLANDRIX_TEST_TOOLS/bin/livekit-server-$(cat "$here/livekit-version")
[[ -x $livekit_bin ]] || skip "no LiveKit server at $livekit_bin (scripts/deps.sh --tests builds it; it needs the Go toolchain)"
[[ -d $here/standin/node_modules/livekit-server-sdk ]] || skip "the stand-in's npm tree is missing (scripts/deps.sh --tests installs it)"
grep -q 'add_executable(parlandrix' "$root/src/CMakeLists.txt" 2>/dev/null || skip "the app has no build target yet"
export E2E_LIVEKIT_BIN=$livekit_bin

# One run at a time on this machine: the ports are fixed. A run takes a few minutes; wait for it.
exec 9>/tmp/parlandrix-e2e.lock
flock -w 1200 9 || skip "another end-to-end run held the machine for 20 minutes"


echo "== the app, built against the stand-in in $e2e"
# Built from this tree into a build tree of its own: its page, made with the stand-in's address, goes into
# that build tree and never into the one the shipped build embeds.
pki=$e2e/pki
mkdir -p "$pki"
cmake -S "$root" -B "$e2e/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSERVICE_BASE_URL="https://127.0.0.1:$service_port/v1" -DPARLANDRIX_TEST_CA_FILE="$pki/ca.pem" -DPARLANDRIX_TEST_HOOKS=ON \
  -DPARLANDRIX_E2E=OFF -DPARLANDRIX_BENCH=OFF -DPARLANDRIX_FUZZ=OFF -DPARLANDRIX_SANITIZE=OFF >"$e2e/configure.log" ||
  { tail -30 "$e2e/configure.log"; echo "e2e: FAILED: the e2e build does not configure"; exit 1; }
PARLANDRIX_TEST_KEEPALIVE_MS=$E2E_KEEPALIVE_MS cmake --build "$e2e/build" --target parlandrix --parallel "$(nproc)" >"$e2e/build.log" 2>&1 ||
  { tail -40 "$e2e/build.log"; echo "e2e: FAILED: the app does not build"; exit 1; }
export E2E_APP=$e2e/build/src/parlandrix
[[ -x $E2E_APP ]] || skip "the build made no program at $E2E_APP"

# The pieces the road needs, looked for in what was built.
bundle=$e2e/build/dist/assets/index-CYPeFrAm.js
for marker in 'Opening Tessaline stream' 'parlandrix-screen' 'overlay:update-boxes' 'translation-box' 'Model fallback: '; do
  grep -qF "$marker" "$bundle" 2>/dev/null || skip "the page has no \"$marker\" yet"
done
for marker in 'translate_frame' 'tsn://streams/' 'Stop Capture'; do
  grep -qaF "$marker" "$E2E_APP" || skip "the program has no \"$marker\" yet"
done

echo "== a test CA and a server certificate for 127.0.0.1"
rm -f "$pki"/*
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" -subj "/CN=Parlandrix end-to-end test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' >"$pki/server.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
export E2E_SERVER_CERT=$pki/server.pem E2E_SERVER_KEY=$pki/server.key
E2E_SERVER_SPKI=$(openssl x509 -in "$pki/server.pem" -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
export E2E_SERVER_SPKI

rm -rf "$E2E_OUTPUT" "$e2e/home"
mkdir -p "$E2E_OUTPUT/logs" "$e2e/home/run"
chmod 700 "$e2e/home/run"
# The app's settings, data and keyring live in a home of the test's own.
export HOME=$e2e/home XDG_RUNTIME_DIR=$e2e/home/run
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

echo "== driving the app ($mode); output in $E2E_OUTPUT"
# E2E_DRIVER runs another script in the same bed, for trying things out.
[[ -n ${E2E_DRIVER:-} ]] && driver=$E2E_DRIVER
exec "${netns[@]}" dbus-run-session -- bash "$here/session.sh" "$driver"
