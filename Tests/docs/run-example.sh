#!/bin/sh
# Runs the example host against the programs in BINDIR. As root it runs in a
# network namespace of its own (loopback only, with the second loopback
# address that aiortc needs), where the voice and capture steps can run
# without touching the machine's network; otherwise those two are left out.
set -eu
script=$1
bindir=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  unshare --net sh -c '
    ip link set lo up
    ip addr add 127.0.0.2/8 dev lo
    /usr/bin/python3 "$0" --bin "$1" --out "$2" --sandbox' "$script" "$bindir" "$out"
else
  echo "not root: the voice and capture steps need a network namespace and are left out"
  /usr/bin/python3 "$script" --bin "$bindir" --out "$out" vision speak speech
fi
