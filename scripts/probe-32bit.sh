#!/usr/bin/env bash
# Finds out how this machine runs 32-bit x86 Linux programs, and prints
# "native" or "emulated" on standard output; one line on standard error says
# what was found and what was done.
#   native    a tiny gcc -m32 program runs as it is: nothing is installed or
#             registered.
#   emulated  it does not (the kernel lacks 32-bit support): qemu-i386-static
#             (Debian's qemu-user-static) is installed and registered with
#             binfmt_misc for i386 ELF programs (the F flag: the kernel opens
#             the interpreter at registration), mounting binfmt_misc first
#             where it is not; from then on every 32-bit program on the
#             machine runs under emulation. A registration already there is
#             kept.
# PAKTON_EMULATE_32BIT=1 takes the emulated path on a machine that runs
# 32-bit programs natively, without registering anything: the callers then
# start their 32-bit programs through qemu-i386-static themselves (and take
# 32-bit Wine as not working). Fails, naming what is missing, when 32-bit
# programs run neither natively nor emulated. PAKTON_BINFMT_DIR names the
# binfmt_misc folder (default /proc/sys/fs/binfmt_misc).
# usage: probe-32bit.sh
set -euo pipefail
cd "$(dirname "$0")/.."
binfmt=${PAKTON_BINFMT_DIR:-/proc/sys/fs/binfmt_misc}
qemu=/usr/bin/qemu-i386-static
say() { echo "32-bit: $*" >&2; }

scripts/install-deps.sh gcc-multilib >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return sizeof(void*) == 4 ? 0 : 1; }\n' > "$work/probe.c"
gcc -m32 "$work/probe.c" -o "$work/probe" 2>"$work/gcc.log" ||
  { cat "$work/gcc.log" >&2; say "cannot build a 32-bit program: gcc -m32 failed (gcc-multilib)"; exit 1; }

if [ "${PAKTON_EMULATE_32BIT:-0}" = 1 ]; then
  scripts/install-deps.sh qemu-user-static >&2
  "$qemu" "$work/probe" ||
    { say "emulation forced, but $qemu cannot run a 32-bit program"; exit 1; }
  say "emulation forced (PAKTON_EMULATE_32BIT=1): 32-bit test programs are started through $qemu; nothing registered"
  echo emulated
  exit 0
fi

if "$work/probe" 2>/dev/null; then
  say "this machine's kernel runs 32-bit programs natively; nothing installed or registered"
  echo native
  exit 0
fi

# The kernel runs no 32-bit code: qemu-i386-static as the i386 ELF interpreter.
scripts/install-deps.sh qemu-user-static >&2
[ -x "$qemu" ] || { say "the kernel runs no 32-bit programs and $qemu is missing (qemu-user-static)"; exit 1; }
done_what=""
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>"$work/mount.log" ||
    { cat "$work/mount.log" >&2
      say "the kernel runs no 32-bit programs and binfmt_misc cannot be mounted on $binfmt"; exit 1; }
  done_what="mounted binfmt_misc on $binfmt, "
fi
if [ -e "$binfmt/qemu-i386" ]; then
  done_what="${done_what}kept the qemu-i386 handler already registered in binfmt_misc"
  grep -qx enabled "$binfmt/qemu-i386" || { echo 1 > "$binfmt/qemu-i386"; done_what="$done_what (enabled it)"; }
else
  # The i386 ELF header (ELFCLASS32, little-endian, EM_386; executables and
  # shared objects), as qemu's own binfmt configuration gives it.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s\n' ":qemu-i386:M::$magic:$mask:$qemu:F" > "$binfmt/register" 2>"$work/register.log" ||
    { cat "$work/register.log" >&2
      say "the kernel runs no 32-bit programs and $qemu could not be registered in $binfmt"; exit 1; }
  done_what="${done_what}registered $qemu for i386 ELF programs in binfmt_misc"
fi
"$work/probe" 2>/dev/null ||
  { say "the kernel runs no 32-bit programs, and not even under $qemu ($done_what)"; exit 1; }
say "this machine's kernel runs no 32-bit programs: ${done_what}; they run under emulation"
echo emulated
