#!/usr/bin/env bash
# Times the whole pixfeed process beside libtiff-based tools on the same large files and
# prints wall time (best of RUNS) and peak memory of each, with pixfeed's ratio to the
# fastest other tool. usage: compare_tools.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?build dir}
work=${2:-$build/bench-files}
runs=${RUNS:-3}
mkdir -p "$work"
pixfeed=$build/pixfeed

if [ ! -f "$work/rgb-none.tif" ]; then
  echo "writing the test files into $work ..."
  "$build/make_bench_files" "$work" >/dev/null
fi

# Real ImageMagick only: some machines carry a stand-in named convert.
magick=""
for c in /usr/bin/convert convert; do
  if command -v "$c" >/dev/null && "$c" -version 2>/dev/null | grep -q ImageMagick; then magick=$c; break; fi
done

measure() {  # prints "seconds kib" of the best run
  local best_s="" best_k=""
  for _ in $(seq "$runs"); do
    local start end s k
    start=$(date +%s.%N)
    /usr/bin/time -o "$work/time.txt" -f '%M' "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    s=$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.3f", b - a}')
    k=$(tail -1 "$work/time.txt")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; best_k=$k; fi
  done
  echo "$best_s $best_k"
}

printf '%-24s %-12s %9s %10s\n' file tool seconds peak-KiB
for f in "$work"/*.tif; do
  name=$(basename "$f")
  read -r ps pk < <(measure "$pixfeed" MX210KC "$f" "$work/out.mx210k")
  printf '%-24s %-12s %9s %10s\n' "$name" pixfeed "$ps" "$pk"
  fastest=""
  for tool in tifftopnm tiff2rgba $magick; do
    case $tool in
      # Every tool writes a file, as pixfeed does.
      tifftopnm) cmd=(sh -c 'tifftopnm "$1" > "$2"' tifftopnm "$f" "$work/out.pnm") ;;
      tiff2rgba) cmd=(tiff2rgba "$f" "$work/out-rgba.tif") ;;
      */convert|convert) cmd=("$tool" "$f" "$work/out.ppm") ;;
    esac
    command -v "${cmd[0]}" >/dev/null || continue
    read -r s k < <(measure "${cmd[@]}")
    printf '%-24s %-12s %9s %10s\n' "$name" "$tool" "$s" "$k"
    if [ -z "$fastest" ] || awk "BEGIN{exit !($s < $fastest)}"; then fastest=$s; fi
  done
  [ -n "$fastest" ] && awk -v p="$ps" -v f="$fastest" -v n="$name" \
    'BEGIN{ if (f > 0) printf "%-24s ratio pixfeed / fastest other: %.2f\n", n, p / f }'
done
# Tiles and 16-bit samples against the same picture in 8-bit strips.
for pair in rgb-none-tiled.tif:rgb-none.tif rgb-lzw-predictor-tiled.tif:rgb-lzw-predictor.tif \
            rgb16-none.tif:rgb-none.tif rgb16-lzw-predictor.tif:rgb-lzw-predictor.tif; do
  f=${pair%%:*} base=${pair#*:}
  [ -f "$work/$f" ] && [ -f "$work/$base" ] || continue
  read -r fs _ < <(measure "$pixfeed" MX210KC "$work/$f" "$work/out.mx210k")
  read -r bs _ < <(measure "$pixfeed" MX210KC "$work/$base" "$work/out.mx210k")
  awk -v a="$fs" -v b="$bs" -v f="$f" -v g="$base" \
    'BEGIN{ if (b > 0) printf "%-28s %7.3f s, %-24s %7.3f s: ratio %.2f\n", f, a, g, b, a / b }'
done
rm -f "$work/out.mx210k" "$work/out-rgba.tif" "$work/out.ppm" "$work/out.pnm" "$work/time.txt"
