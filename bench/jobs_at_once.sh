#!/usr/bin/env bash
# Jobs a second when many conversions run at once, as a print server runs them: JOBS loops
# (default 15) convert the large test files in turn for SECONDS_EACH seconds (default 5),
# with pixfeed's default threads and with PIXFEED_THREADS=1 in turn, ROUNDS times each
# (default 2), so that a change in the machine's load falls on both; prints the jobs a
# second of each and their ratio. Each loop writes over one output file of its own.
# usage: jobs_at_once.sh BUILD_DIR [WORK_DIR]; FILES="rgb-lzw-predictor rgb-packbits" picks files.
set -euo pipefail
build=${1:?build dir}
work=${2:-$build/bench-files}
jobs=${JOBS:-15}
seconds=${SECONDS_EACH:-5}
rounds=${ROUNDS:-2}
pixfeed=${PIXFEED:-$build/pixfeed}
read -r -a files <<<"${FILES:-rgb-none rgb-packbits rgb-lzw-predictor rgb-lzw-photo grey-lzw-photo palette-8bit rgb-deflate-photo rgb-jpeg-photo fax-g4}"
for f in "${files[@]}"; do
  [ -f "$work/$f.tif" ] || { echo "no $work/$f.tif: run compare_tools.sh or make_bench_files first" >&2; exit 1; }
done

# One loop: converts the files in turn until the deadline; prints how many it finished.
Loop() {
  local threads=$1 slot=$2 deadline=$3 n=0 i=$2
  local out="$work/jobs-$$-$slot.mx210k"
  while [ "$(date +%s%N)" -lt "$deadline" ]; do
    local f=${files[$((i % ${#files[@]}))]}
    if [ "$threads" = default ]; then
      "$pixfeed" MX210KC "$work/$f.tif" "$out" >/dev/null 2>&1
    else
      PIXFEED_THREADS=1 "$pixfeed" MX210KC "$work/$f.tif" "$out" >/dev/null 2>&1
    fi
    n=$((n + 1)) i=$((i + 1))
  done
  rm -f "$out"
  echo "$n"
}

declare -A done=() took=() rate=()
for round in $(seq "$rounds"); do
  # Each goes first in every other round.
  order=(default one)
  [ $((round % 2)) = 0 ] && order=(one default)
  for threads in "${order[@]}"; do
    start=$(date +%s%N)
    deadline=$((start + seconds * 1000000000))
    for slot in $(seq "$jobs"); do Loop "$threads" "$slot" "$deadline" >"$work/jobs-$$-$slot.count" & done
    wait
    end=$(date +%s%N)
    for slot in $(seq "$jobs"); do
      done[$threads]=$((${done[$threads]:-0} + $(cat "$work/jobs-$$-$slot.count")))
      rm -f "$work/jobs-$$-$slot.count"
    done
    took[$threads]=$((${took[$threads]:-0} + end - start))
  done
done
for threads in default one; do
  rate[$threads]=$(awk -v n="${done[$threads]}" -v t="${took[$threads]}" 'BEGIN{printf "%.1f", n / (t / 1e9)}')
done
printf '%d jobs at once: default threads %s jobs/s, one thread %s jobs/s, ratio %s\n' "$jobs" "${rate[default]}" \
  "${rate[one]}" "$(awk -v a="${rate[default]}" -v b="${rate[one]}" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')"
