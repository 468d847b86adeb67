#!/bin/sh
# The suite's end-to-end tests, once, against the installed programs: the
# build is installed into a temporary prefix and, in a mount namespace of
# this test's own, each installed program is bound over its build-tree copy,
# so every end-to-end test that runs a program runs the installed one. Other
# processes on the machine keep seeing the build tree unchanged.
# Exit status 77 (skipped) without root.
set -eu
build=$1
shift
[ "$(id -u)" = 0 ] || { echo "needs root for a mount namespace"; exit 77; }
unshare --mount --propagation private true 2>/dev/null || { echo "needs mount namespaces"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2; exit 1; }

binds=""
for program in "$@"; do
  installed=$prefix/bin/$program
  [ -x "$installed" ] || installed=$prefix/sbin/$program
  [ -x "$installed" ] || { echo "$program is not installed" >&2; exit 1; }
  binds="$binds mount --bind '$installed' '$build/bin/$program' &&"
done
# The inner ctest keeps its logs in a Testing folder of its own (bound over
# the build's), so that they do not mix with those of the ctest running this.
mkdir -p "$work/Testing" "$build/Testing"
binds="$binds mount --bind '$work/Testing' '$build/Testing' &&"
jobs=$(nproc)
unshare --mount --propagation private sh -c "
  $binds
  echo 'the end-to-end tests run against:' && md5sum $(for p in "$@"; do printf "'%s' " "$build/bin/$p"; done) &&
  ctest --test-dir '$build' -L e2e -E '^docs\\.' --output-on-failure -j $jobs --timeout 600"
