#!/usr/bin/env bash
# Runs every test program of the suite, and the fuzz replay programs over the
# seed corpus and the kept regression inputs, under Valgrind's memcheck: any
# invalid access, use of uninitialised memory, or definite or indirect leak
# fails the run. The programs run side by side, each as one process (all its
# test cases), so the whole run takes about as long as the slowest program.
# Shell-script tests (export check, round trip, consumer builds) are left to
# the plain test run.
# Each program has VALGRIND_TIMEOUT seconds (default 1800); one that takes
# longer is killed and counts as failed.
# The programs are those of test.sh's Debug build with warnings as errors
# (scripts/build.sh werror), built there or here when test.sh has not run.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${VALGRIND_TIMEOUT:-1800}
scripts/install-deps.sh valgrind
dir=$(scripts/build.sh werror)
"$dir/fuzz/make_seeds" "$dir/fuzz/seeds" >/dev/null
python3 scripts/make-peer-seeds.py "$dir/fuzz/seeds" >/dev/null

logs=$dir/valgrind-logs
rm -rf "$logs" && mkdir -p "$logs"
# minizip 1.1 leaks the central-directory record that zipOpenNewFileInZip
# prepares when writing the local header (or starting Deflate) fails; nothing
# outside minizip can reach it. Every other leak counts.
cat > "$dir/minizip.supp" <<'SUPP'
{
   minizip-central-record-after-a-failed-local-header
   Memcheck:Leak
   match-leak-kinds: definite
   fun:malloc
   fun:zipOpenNewFileInZip4_64
}
SUPP

programs=()
for t in "$dir"/tests/*_test; do [ -x "$t" ] && programs+=("$t"); done
[ ${#programs[@]} -gt 0 ] || { echo "no test programs in $dir/tests"; exit 1; }

run_one() {  # program [args...]
  local name log start status
  name=$(basename "$1")
  log=$logs/$name.log
  start=$(date +%s)
  status=0
  # nouserintercepts: programs that bring their own operator new (to make an
  # allocation fail) keep it; it allocates with malloc, which memcheck sees.
  env ${paktool:+PAKTOOL="$paktool"} timeout --kill-after=30 "$limit" valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
      --soname-synonyms=somalloc=nouserintercepts \
      --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      --suppressions="$dir/minizip.supp" --log-file="$log.vg" "$@" > "$log" 2>&1 || status=$?
  echo "$status $(( $(date +%s) - start )) $name"
}
# The example tool, for the programs that run it, when this build has it.
paktool=""
[ -x "$dir/examples/paktool" ] && paktool=$dir/examples/paktool
export -f run_one
export dir logs limit paktool

{
  for p in "${programs[@]}"; do printf '%s\0' "$p"; done
  for t in reader writer; do
    printf '%s\0' "$dir/fuzz/fuzz_${t}_replay $dir/fuzz/seeds/$t tests/regressions/$t"
  done
} | xargs -0 -P "$(nproc)" -I{} bash -c 'run_one {}' > "$logs/summary"

failed=0
while read -r status seconds name; do
  if [ "$status" -eq 0 ]; then
    echo "memcheck ok   ${seconds}s $name"
  else
    failed=$((failed + 1))
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "memcheck FAIL ${seconds}s $name (timed out after ${limit}s)"
    else
      echo "memcheck FAIL ${seconds}s $name (exit $status)"
    fi
    grep -E "^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|.*definitely lost|.*indirectly lost)" \
      "$logs/$name.log.vg" | head -5 || true
    tail -5 "$logs/$name.log"
  fi
done < <(sort -k3 "$logs/summary")
total=$(wc -l < "$logs/summary")
echo "$((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
