#!/bin/sh
# korvidctl ics on a data file of 100,000 records (bench/make_data.cpp), its
# output into a file, against a floor in the same run: a process that reads
# the data file and writes the same bytes. Also its peak RSS against the
# data file's size. Medians of RUNS (11):
#   ics_100k ratio=X goal<=2
#   ics_100k_rss ratio=X goal<=1.5
# Usage: bench/ics.sh BUILD_DIR
set -eu
BUILD=${1:?usage: bench/ics.sh BUILD_DIR}
KORVIDCTL=$BUILD/tools/korvidctl
RUNNER=$BUILD/bench/bench_ics_run
MAKE_DATA=$BUILD/bench/make_bench_data
RUNS=${RUNS:-11}
for prog in "$KORVIDCTL" "$RUNNER" "$MAKE_DATA"; do
    [ -e "$prog" ] || { echo "ics.sh: $prog is not built" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/korvid-ics.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
"$MAKE_DATA" "$WORK/MessData.dat" 100000 30
TZ=Asia/Tokyo "$RUNNER" "$KORVIDCTL" "$WORK/MessData.dat" "$WORK/board.ics" "$RUNS" > "$WORK/runs"
data_kb=$(( $(wc -c < "$WORK/MessData.dat") / 1024 ))
out_kb=$(( $(wc -c < "$WORK/board.ics") / 1024 ))
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ics_us=$(sed 's/.*ics_us=\([0-9]*\).*/\1/' "$WORK/runs" | median)
floor_us=$(sed 's/.*floor_us=\([0-9]*\).*/\1/' "$WORK/runs" | median)
ics_kb=$(sed 's/.*ics_kb=\([0-9]*\).*/\1/' "$WORK/runs" | median)
echo "ics: ${ics_us} us against ${floor_us} us; peak RSS ${ics_kb} kB for a data file of ${data_kb} kB and ${out_kb} kB written (median of $RUNS)" >&2
awk -v i="$ics_us" -v f="$floor_us" -v k="$ics_kb" -v d="$data_kb" 'BEGIN {
    printf "ics_100k ratio=%.2f goal<=2\n", i / f
    printf "ics_100k_rss ratio=%.2f goal<=1.5\n", k / d }'
