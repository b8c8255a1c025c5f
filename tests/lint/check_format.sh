#!/usr/bin/env bash
# Fails when clang-format would change any of our C++ files; `clang-format -i` on the files it names
# mends them. Generated and third-party code is not ours and is left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | grep -v '/node_modules/')
else
  mapfile -t files < <(find src config tests bench fuzz -name '*.cpp' -o -name '*.hpp' | grep -v '/node_modules/')
fi
existing=()
for f in "${files[@]}"; do [[ -f $f ]] && existing+=("$f"); done
clang-format --dry-run -Werror "${existing[@]}"
echo "format: ${#existing[@]} files as clang-format writes them"
