#!/usr/bin/env bash
# Builds and runs the benchmark (pakton over the dorane stand-in and over the
# plain host service, against minizip on its own stdio table and libzip),
# keeps its output and summary in bench/, and draws bench/figures.png from
# the summary with gnuplot.
#
#   scripts/bench-chart.sh [--chart-only] [Google Benchmark options...]
#
# --chart-only redraws the chart from bench/results.tsv without running.
# BUILD_DIR (default build/bench) is the Release build the benchmark runs in.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build/bench}

run=1
if [ "${1:-}" = "--chart-only" ]; then
  run=0
  shift
fi

scripts/install-deps.sh libbenchmark-dev libzip-dev gnuplot-nox

if [ "$run" -eq 1 ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DPAKTON_BENCH=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target pakton_bench >/dev/null
  # The machine's description and load come on standard error.
  "$dir/bench/pakton_bench" --benchmark_color=false --summary_out=bench/results.tsv "$@" 2>&1 \
    | tee bench/results.txt
fi

# Time of each implementation over minizip's, per workload, on a log scale.
gnuplot <<'PLOT'
set terminal pngcairo size 1100,560 font "sans,10"
set output "bench/figures.png"
set datafile separator "\t"
set datafile missing "-"
set title "Time relative to minizip on its stdio table (median of interleaved runs; lower is faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set yrange [0.0005:4]
set ytics ("0.001" 0.001, "0.01" 0.01, "0.1" 0.1, "0.5" 0.5, "1" 1, "2" 2)
set grid ytics
set xtics rotate by -25 noenhanced
set key top center horizontal
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 lc rgb "#555555"
plot "bench/results.tsv" skip 1 using ($2/$3):xtic(1) title "pakton" lc rgb "#1f77b4", \
     "" skip 1 using ($6/$3) title "pakton over the plain host" lc rgb "#9467bd", \
     "" skip 1 using ($4/$3) title "libzip" lc rgb "#ff7f0e", \
     "" skip 1 using ($5/$3) title "limit (zlib, memcpy, stdio alone)" lc rgb "#2ca02c"
PLOT
echo "wrote bench/figures.png"
