#!/bin/sh
# With none of the programs built, every step of the example host says that
# it is skipped and why, and the host still ends with status 0.
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
/usr/bin/python3 "$script" --bin "$work/bin" --out "$work/out" > "$work/log" 2>&1 || {
  cat "$work/log"; echo "the host failed without programs"; exit 1; }
cat "$work/log"
for step in vision speak speech voice capture; do
  grep -A1 "^$step:" "$work/log" | grep -q "skipped: .* is not built" || {
    echo "step $step did not skip with a message"; exit 1; }
done
! grep -q Traceback "$work/log"
