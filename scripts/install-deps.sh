#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing pakton needs and
# the machine lacks. Runs apt-get as root, or through sudo; it waits up to ten
# minutes for an apt or dpkg that holds one of apt's locks instead of failing:
# dpkg's through DPkg::Lock::Timeout, and the package lists' and the package
# cache's, which apt-get (2.6, Debian 12) does not wait for, by trying again
# while apt-get says "Could not get lock". A package NAME:i386 first adds the
# i386 architecture where it is missing.
set -euo pipefail
packages=(cmake make g++ pkg-config zlib1g-dev libminizip-dev libboost-dev libgtest-dev
          zip unzip p7zip-full libarchive-tools python3 binutils "$@")
missing=()
for p in "${packages[@]}"; do
  grep -q 'install ok installed' <<<"$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "installing: ${missing[*]}"
if grep -q ':i386$' <<<"$(printf '%s\n' "${missing[@]}")" &&
   ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
  $sudo dpkg --add-architecture i386
fi
# apt-get ARGS..., again every two seconds while another apt holds a lock,
# for ten minutes at most; its messages only when it fails for good.
apt_get() {
  local deadline=$((SECONDS + 600)) log status
  log=$(mktemp)
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@" >"$log" 2>&1 ||
      status=$?
    if [ $status -ne 0 ] && grep -q 'Could not get lock' "$log" && [ $SECONDS -lt $deadline ]; then
      sleep 2
      continue
    fi
    [ $status -eq 0 ] || cat "$log" >&2
    rm -f "$log"
    return $status
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
