#!/bin/sh
# The capture daemon's service file: systemd accepts it, and it grants the
# daemon its capabilities and nothing more.
set -eu
template=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/etc"
cp /bin/true "$work/bin/NubraCapture"
echo '{"excludedProcesses":[]}' > "$work/etc/capture.json"
sed -e "s|@NUBRA_BINDIR@|$work/bin|g" -e "s|@NUBRA_CONFIG@|$work/etc/capture.json|g" \
  "$template" > "$work/nubra-capture.service"

fail() { echo "service file: $*" >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
  out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$work/nubra-capture.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
  # verify warns on stderr without failing for unknown keys and bad values
  if printf '%s\n' "$out" | grep -v 'Failed to .* bus\|System has not been booted\|Cannot add dependency job' | grep -q .; then
    fail "systemd-analyze verify: $out"
  fi
fi
unit=$work/nubra-capture.service
value() { sed -n "s/^$1=//p" "$unit"; }
[ "$(value Type)" = simple ] || fail "Type is not simple"
[ "$(value ExecStart)" = "$work/bin/NubraCapture $work/etc/capture.json" ] || fail "ExecStart: $(value ExecStart)"
caps="CAP_NET_ADMIN CAP_SYS_PTRACE CAP_DAC_READ_SEARCH CAP_BPF CAP_PERFMON"
[ "$(value AmbientCapabilities)" = "$caps" ] || fail "AmbientCapabilities: $(value AmbientCapabilities)"
[ "$(value CapabilityBoundingSet)" = "$caps" ] || fail "CapabilityBoundingSet: $(value CapabilityBoundingSet)"
[ "$(value DynamicUser)" = yes ] || fail "the daemon runs as root"
[ -z "$(value User)" ] || fail "a fixed User is set"
for key in NoNewPrivileges ProtectHome PrivateTmp ProtectKernelModules; do
  [ "$(value $key)" = yes ] || fail "$key is not yes"
done
[ "$(value ProtectSystem)" = strict ] || fail "ProtectSystem is not strict"
