#!/usr/bin/env bash
# On demand (not part of the tests: an emulated machine is slow): does the
# record of connects load and work on the kernel Debian 12 users run?
#
#   bench/capture/check-debian-kernel.sh [CHECK-PROGRAM]
#
# Boots Debian's own kernel under qemu with a one-file initramfs whose /init
# is the static check program (bench/capture/kernel-check, target
# capture_kernel_check; built here into $NUBRA_BUILD_DIR or build/ when not
# given). It prints the check's PASS and FAIL lines (with libbpf's word and
# the verifier's log on a refusal) and exits 0 only on "RESULT: PASS".
#
# Debian packages it uses: qemu-system-x86 and cpio (installed when missing,
# as root), and the kernel image linux-image-6.1.0-N-amd64, only downloaded
# (apt-get download) and unpacked, never installed: by default the one that
# linux-image-amd64 names now, else NUBRA_DEBIAN_KERNEL=PACKAGE.
# Work files go to $NUBRA_KERNEL_CHECK_DIR (default /tmp/nubra-kernel-check).
# qemu emulates the machine (TCG); NUBRA_KVM=1 uses KVM instead.
# NUBRA_CHECK_HERE=1 also runs the check on this machine's own kernel first
# (as root, in a network namespace of its own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${NUBRA_KERNEL_CHECK_DIR:-/tmp/nubra-kernel-check}
mkdir -p "$work"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
missing=()
command -v qemu-system-x86_64 >/dev/null 2>&1 || missing+=(qemu-system-x86)
command -v cpio >/dev/null 2>&1 || missing+=(cpio)
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

check=${1:-}
if [ -z "$check" ]; then
  build=${NUBRA_BUILD_DIR:-$root/build}
  cmake -S "$root" -B "$build" -DNUBRA_BENCH=ON >/dev/null
  cmake --build "$build" --target capture_kernel_check -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >/dev/null
  check=$build/bin/capture_kernel_check
fi
[ -x "$check" ] || { echo "check-debian-kernel: no check program at $check" >&2; exit 2; }

# Debian's kernel image package, as the machine's package lists name it.
package=${NUBRA_DEBIAN_KERNEL:-}
if [ -z "$package" ]; then
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-6\.1\.0-[0-9]*-amd64\)$/\1/p' | head -n 1)
fi
[ -n "$package" ] || { echo "check-debian-kernel: no linux-image-6.1.0-*-amd64 known (apt-get update?)" >&2; exit 2; }
kernel=$(find "$work/$package/boot" -name 'vmlinuz-*' 2>/dev/null | head -n 1 || true)
if [ -z "$kernel" ]; then
  rm -rf "${work:?}/$package" "$work/download"
  mkdir -p "$work/download"
  (cd "$work/download" && apt-get download -q "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  deb=$(find "$work/download" -name "${package}_*.deb" | head -n 1)
  [ -n "$deb" ] || { echo "check-debian-kernel: $package did not download" >&2; exit 2; }
  dpkg-deb -x "$deb" "$work/$package"
  rm -rf "$work/download"
  kernel=$(find "$work/$package/boot" -name 'vmlinuz-*' | head -n 1)
fi
echo "check-debian-kernel: kernel $package ($(basename "$kernel"))"

if [ "${NUBRA_CHECK_HERE:-0}" = 1 ]; then
  echo "check-debian-kernel: on this machine's kernel $(uname -r) first"
  "${sudo_cmd[@]}" unshare -n "$check" || true
fi

# The initramfs: the check as /init, and under another name as the program
# it starts to connect (whose identity it then expects).
image=$work/initramfs
rm -rf "$image"
mkdir -p "$image/bin" "$image/dev" "$image/proc" "$image/sys"
cp "$check" "$image/init"
ln "$image/init" "$image/bin/nubra-probe-app"
(cd "$image" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.cpio.gz"

# qemu's emulation by default: about a minute here, and a nested KVM (a
# build machine that is itself a virtual one) may hang at boot.
accel=(-accel tcg)
if [ "${NUBRA_KVM:-0}" = 1 ]; then accel=(-accel kvm -cpu host); fi
log=$work/console.log
echo "check-debian-kernel: booting with ${accel[*]} (console in $log)"
status=0
timeout 900 qemu-system-x86_64 "${accel[@]}" -m 1024 -smp 2 -nographic -no-reboot \
  -kernel "$kernel" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 loglevel=3" </dev/null >"$log" 2>&1 || status=$?
# The machine's whole console (the kernel says little at this log level),
# without the firmware's terminal codes.
tr -d '\r' <"$log" | sed -e 's/\x1bc//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g'
if [ $status -ne 0 ]; then echo "check-debian-kernel: qemu ended with status $status" >&2; fi
tr -d '\r' <"$log" | grep -q '^RESULT: PASS$'
