#!/usr/bin/env bash
# Installs what the build and the app need and is not there yet; with --tests, what the tests need
# too. Quick when nothing is missing. A desktop user is asked for sudo only when a Debian package
# is missing; everything else (npm trees, test tools) is installed as that user.
set -euo pipefail
cd "$(dirname "$0")/.."
lists=(scripts/debian-packages.txt)
extras=(scripts/deps.d/*.sh)
if [[ "${1:-}" == --tests ]]; then
  lists+=(scripts/debian-test-packages.txt)
  extras+=(scripts/deps.d/tests/*.sh)
fi

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < <(cat "${lists[@]}")
# Node and npm may come from outside Debian's archive; take Debian's only when there are none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  as_root=()
  if [[ "$(id -u)" != 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "deps: these Debian packages are missing and there is no sudo to install them: ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
    echo "deps: installing with sudo: ${missing[*]}"
  else
    echo "deps: installing ${missing[*]}"
  fi
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Further installers (npm trees, test servers) drop a script in deps.d/ (deps.d/tests/ for tests only).
for extra in "${extras[@]}"; do
  [[ -e "$extra" ]] && bash "$extra"
done
exit 0
