#!/usr/bin/env bash
# Runs the README's two commands as a user on a bare Debian would: in a minimal root of the given
# release made with debootstrap (git, CA certificates and python3, nothing else), on a fresh clone
# of this checkout's HEAD. Run as root, on a Debian or Ubuntu host with debootstrap.
#
#   bash scripts/debian_root_check.sh RELEASE [FOLDER]
#
# RELEASE is a Debian code name (bookworm, trixie) or number (12, 13); FOLDER (default
# /var/tmp/ombrival-root-RELEASE) is made once and kept, so a second run only clones again and
# repeats the commands (its packages, virtualenv and compiler cache then already there: remove
# the folder for a check from nothing). The commands' output goes to FOLDER.log too; the script
# exits with the first command's failure. Not part of the test command: from nothing it takes
# about an hour on 8 cores.
#
# The packages come from debootstrap's own default mirror, unless DEBIAN_MIRROR names another
# (a local mirror or a caching proxy, say); the root's apt then keeps using the one debootstrap
# used. No mirror is written here, so where packages come from stays each machine's own choice.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

case "${1:-}" in
  12|bookworm) release=bookworm ;;
  13|trixie) release=trixie ;;
  "") echo "usage: $0 RELEASE [FOLDER]   (RELEASE: bookworm, trixie, 12 or 13)" >&2; exit 2 ;;
  *) release=$1 ;;
esac
dir=${2:-/var/tmp/ombrival-root-$release}
mirror=()
[ -z "${DEBIAN_MIRROR:-}" ] || mirror=("$DEBIAN_MIRROR")
[ "$(id -u)" = 0 ] || { echo "$0: run as root (debootstrap and chroot need it)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "$0: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

if [ ! -x "$dir/usr/bin/python3" ]; then
  echo "== debootstrap $release into $dir"
  debootstrap --variant=minbase --include=git,ca-certificates,python3 "$release" "$dir" "${mirror[@]}"
fi

# A host behind a proxy that re-signs HTTPS has its authority in /usr/local/share/ca-certificates;
# apt, git and pip inside the root must trust it too. pip reads its own bundle unless told.
ca_env=()
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
  chroot "$dir" update-ca-certificates >/dev/null
  ca_env=(PIP_CERT=/etc/ssl/certs/ca-certificates.crt)
fi
cp -L /etc/resolv.conf "$dir/etc/resolv.conf"

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount_in() {  # type source target
  mkdir -p "$dir$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$dir$3"; else mount -t "$1" "$2" "$dir$3"; fi
  mounted+=("$dir$3")
}
mount_in proc proc /proc
mount_in sysfs sys /sys
mount_in bind /dev /dev
mount_in devpts devpts /dev/pts
mount_in tmpfs tmpfs /dev/shm

rm -rf "$dir/root/ombrival"
git clone -q "$here" "$dir/root/ombrival"
echo "== $release: $(cat "$dir/etc/debian_version"), clone of $(git -C "$here" rev-parse --short HEAD)"

run() {
  echo "== $release: bash scripts/$1"
  local start=$SECONDS
  chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb "${ca_env[@]}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    OMBRIVAL_JOBS="${OMBRIVAL_JOBS:-$(nproc)}" \
    /bin/bash -c "cd /root/ombrival && bash scripts/$1"
  echo "== $release: scripts/$1 exited 0 after $((SECONDS - start)) s"
}
{
  run demo.sh
  run test.sh
} 2>&1 | tee "$dir.log"
