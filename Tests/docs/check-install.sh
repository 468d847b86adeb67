#!/bin/sh
# cmake --install into a temporary prefix gives working programs: each one in
# bin/ with its manual page, none tied to the build tree, the service file
# naming the installed daemon, and the example host running against them.
set -eu
build=$1
source=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2; fail "cmake --install failed"; }

# The daemon may live in sbin/; the example host finds every program in one
# directory, so it gets a directory of links to the installed programs.
mkdir "$work/programs"
for program in "$@"; do
  binary=$prefix/bin/$program
  [ -x "$binary" ] || binary=$prefix/sbin/$program
  [ -x "$binary" ] || fail "$program is not installed in bin/ or sbin/"
  ln -s "$binary" "$work/programs/$program"
  if readelf -d "$binary" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
    fail "$program keeps a run path into the build tree"
  fi
  if ldd "$binary" | grep 'not found'; then fail "$program misses shared libraries"; fi
  page=$prefix/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "no manual page for $program"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done

case " $* " in
  *" NubraCapture "*)
    unit=$prefix/lib/systemd/system/nubra-capture.service
    [ -f "$unit" ] || fail "no service file"
    [ -f "$prefix/etc/nubra/capture.json" ] || fail "no capture configuration"
    grep -qx "ExecStart=$prefix/s*bin/NubraCapture $prefix/etc/nubra/capture.json" "$unit" ||
      fail "the service does not start the installed daemon: $(grep ExecStart "$unit")"
    if command -v systemd-analyze >/dev/null; then
      systemd-analyze verify --man=no "$unit" 2>&1 | grep -v 'bus\|booted' | grep . &&
        fail "systemd-analyze verify complains"
    fi
    ;;
esac

# Installing again over the same prefix keeps an edited configuration.
if [ -f "$prefix/etc/nubra/capture.json" ]; then
  echo '{"excludedProcesses":[1]}' > "$prefix/etc/nubra/capture.json"
  cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1
  grep -q '\[1\]' "$prefix/etc/nubra/capture.json" || fail "reinstalling overwrote the configuration"
fi

# The installed programs do a host's work.
sh "$source/Tests/docs/run-example.sh" "$source/examples/host/nubra_host.py" "$work/programs"
