#!/bin/sh
# Runs a command in a network namespace of its own, whose loopback and nftables rules nothing else
# shares; the command brings loopback up itself. Needs root and nft; exits 77 (skipped) without.
if [ "$(id -u)" != 0 ] || ! command -v nft >/dev/null 2>&1; then
  echo "skipped: a network namespace and nftables need root and the nft command" >&2
  exit 77
fi
exec unshare --net -- env PARLANDRIX_OWN_NETWORK_NAMESPACE=1 "$@"
