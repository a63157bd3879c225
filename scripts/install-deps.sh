#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing pakton needs and
# the machine lacks. Runs apt-get as root, or through sudo; it waits up to ten
# minutes for an apt or dpkg that holds the lock instead of failing. A
# package NAME:i386 first adds the i386 architecture where it is missing.
set -euo pipefail
packages=(cmake make g++ pkg-config zlib1g-dev libminizip-dev libdeflate-dev libboost-dev libgtest-dev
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
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
