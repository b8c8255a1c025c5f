#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet; quick when nothing is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < scripts/debian-packages.txt
# Node and npm may come from outside Debian's archive; take Debian's only when there are none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Further installers (npm trees, test servers) drop a script here.
for extra in scripts/deps.d/*.sh; do
  [[ -e "$extra" ]] && bash "$extra"
done
exit 0
