#!/bin/sh
# nubra-models against the hub: one small file of a voice pulled into an
# empty store, checked against the blob id the hub lists for it, found again
# by a second pull and by the listing; offline and usage answers.
set -eu
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "hub pull: $*" >&2; exit 1; }
export NUBRA_MODELS_DIR="$work/store"
unset HF_HUB_OFFLINE
repository=rhasspy/piper-voices
path=en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx.json
file=$NUBRA_MODELS_DIR/$repository/$path

"$program" pull "$repository" "$path" > "$work/out" 2> "$work/err" || fail "pull: $(cat "$work/err")"
grep -qx "$repository: licence mit" "$work/out" || fail "no licence line: $(cat "$work/out")"
grep -q "^fetched  $path " "$work/out" || fail "not fetched: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "progress or notes off a terminal: $(cat "$work/err")"
# git's blob id of the file, as the hub's listing records it
[ "$(git hash-object "$file")" = 73ecdec4f6ab17a437936652dfe3a925bb19e098 ] || fail "not the hub's file"
/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))["audio"]["sample_rate"]' "$file" ||
  fail "not a voice's configuration"
[ ! -x "$file" ] || fail "an executable file"
[ -z "$(find "$work/store" -name '*.part')" ] || fail "a partial file is left"

"$program" pull "$repository" "$path" > "$work/out" 2> "$work/err" || fail "second pull: $(cat "$work/err")"
grep -q "^present  $path " "$work/out" || fail "second pull fetched again: $(cat "$work/out")"

"$program" list "$repository" > "$work/out" || fail "list"
grep -qx "$NUBRA_MODELS_DIR (user folder)" "$work/out" || fail "list: no user folder: $(cat "$work/out")"
grep -q "^  $repository  $path  4.97 kB$" "$work/out" || fail "list: no file: $(cat "$work/out")"

# Offline: the file in place will do; one that is not there is refused.
HF_HUB_OFFLINE=1 "$program" pull "$repository" "$path" > "$work/out" || fail "offline pull of a present file"
set +e
HF_HUB_OFFLINE=1 "$program" pull en_US-ljspeech-medium > "$work/out" 2> "$work/err"
offline=$?
"$program" pull > "$work/out" 2> "$work/usage"
usage=$?
"$program" pull "$repository" no/such/file.json > "$work/out" 2> "$work/missing"
missing=$?
set -e
[ $offline = 1 ] && grep -q '^nubra-models: offline: ' "$work/err" || fail "offline: $offline $(cat "$work/err")"
[ $usage = 64 ] && grep -q '^usage: nubra-models' "$work/usage" || fail "usage: $usage $(cat "$work/usage")"
[ $missing = 1 ] && grep -q '^nubra-models: not_found: ' "$work/missing" || fail "missing: $(cat "$work/missing")"
[ ! -e "$NUBRA_MODELS_DIR/$repository/en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx" ] ||
  fail "offline fetched a file"
echo "hub pull: ok"
