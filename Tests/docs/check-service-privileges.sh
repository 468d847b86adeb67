#!/bin/sh
# The capture daemon does its whole job with exactly the privileges its
# service file grants: an unprivileged user holding only the service's
# ambient capabilities, no new privileges, a read-only file system. The example host's capture step
# (gate, caught and declined programs) runs against it in a network namespace
# of its own. Exit status 77 (skipped) without root.
set -eu
daemon=$1
unit=$2
example=$3
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
command -v setpriv >/dev/null || { echo "needs setpriv"; exit 77; }
unshare --net true 2>/dev/null || { echo "needs network namespaces"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
caps=$(sed -n 's/^AmbientCapabilities=//p' "$unit" | tr 'A-Z' 'a-z' | sed 's/cap_/+/g; s/ /,/g')
[ -n "$caps" ] || { echo "the service grants no capabilities"; exit 1; }
mkdir "$work/programs"
# As the service has it (ProtectSystem=strict), the daemon sees the whole
# file system read-only, in a mount namespace of its own; the process id
# stays the daemon's through every exec.
cat > "$work/programs/NubraCapture" <<WRAP
#!/bin/sh
exec unshare --mount sh -c '
  mount --make-rprivate / && mount -o remount,bind,ro / || exit 1
  exec setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs \
    --inh-caps=-all,$caps --ambient-caps=-all,$caps --bounding-set=-all,$caps \
    "$daemon" "\$@"' sh "\$@"
WRAP
chmod 755 "$work/programs/NubraCapture"
echo "NubraCapture as uid 65534 with $caps, on a read-only file system"
unshare --net sh -c '
  ip link set lo up
  /usr/bin/python3 "$0" --bin "$1" --out "$2" --sandbox capture' "$example" "$work/programs" "$work"
