#!/usr/bin/env bash
# Times the whole pixfeed process beside tifftopnm (netpbm), tiff2rgba (libtiff) and
# ImageMagick's convert on the same large files and prints one table: wall time (best of
# RUNS, the tools taking turns in every round) of each, pixfeed's peak memory and its
# ratio to the fastest other tool. Every run writes a file of a fresh name, removed
# afterwards: overwriting one file lets the file system skip work and flatters the tool.
# usage: compare_tools.sh BUILD_DIR [WORK_DIR]; CASES="photo aspect" picks cases.
set -euo pipefail
build=${1:?build dir}
work=${2:-$build/bench-files}
runs=${RUNS:-3}
mkdir -p "$work"
pixfeed=${PIXFEED:-$build/pixfeed}  # PIXFEED names another build of it

files=(rgb-none rgb-packbits rgb-lzw-predictor rgb-lzw-predictor-1strip rgb-lzw-predictor-16rows
       rgb-lzw-photo grey-lzw-photo rgb-none-aspect fax-g3 palette-8bit
       rgb-none-tiled rgb-lzw-predictor-tiled rgb16-none rgb16-lzw-predictor
       rgb-deflate-photo rgb-jpeg-photo fax-g4 rgb-none-turned rgb-none-profiled rgb-lzw-photo-profiled)
for f in "${files[@]}"; do
  if [ ! -f "$work/$f.tif" ]; then
    echo "writing the test files into $work ..."
    "$build/make_bench_files" "$work" >/dev/null
    break
  fi
done

# Real ImageMagick only: some machines carry a stand-in named convert.
magick=""
for c in /usr/bin/convert convert; do
  if command -v "$c" >/dev/null && "$c" -version 2>/dev/null | grep -q ImageMagick; then magick=$c; break; fi
done

# name, file, pixfeed's extra arguments after the mode word, mode word, what the peers do
# (plain: the whole picture; grey; box WxH; halve: half the width).
cases=(
  "uncompressed|rgb-none||MX210KC|plain"
  "packbits|rgb-packbits||MX210KC|plain"
  "lzw-predictor|rgb-lzw-predictor||MX210KC|plain"
  "one-strip|rgb-lzw-predictor-1strip||MX210KC|plain"
  "16-row-strips|rgb-lzw-predictor-16rows||MX210KC|plain"
  "photo|rgb-lzw-photo||MX210KC|plain"
  "grey-photo|grey-lzw-photo||MX210KC|plain"
  "grey-mode|rgb-none||MX210K|grey"
  "box|rgb-none|2000 1500|MX210KC|box 2000x1500"
  "aspect|rgb-none-aspect||MX210KC|halve"
  "fax|fax-g3||MX210KC|plain"
  "palette|palette-8bit||MX210KC|plain"
  # The pictures of uncompressed and lzw-predictor in 256 x 256 tiles and in 16 bits:
  # pixfeed's time on them against its time on those rows tells what the layout costs.
  "tiled|rgb-none-tiled||MX210KC|plain"
  "tiled-lzw|rgb-lzw-predictor-tiled||MX210KC|plain"
  "16-bit|rgb16-none||MX210KC|plain"
  "16-bit-lzw|rgb16-lzw-predictor||MX210KC|plain"
  "deflate|rgb-deflate-photo||MX210KC|plain"
  "jpeg|rgb-jpeg-photo||MX210KC|plain"
  "fax-g4|fax-g4||MX210KC|plain"
  # uncompressed and photo again, turned a quarter and with a colour profile: pixfeed's
  # time on them against its time on those files tells what turning and the profile cost
  # (the peers neither turn nor apply the profile by default).
  "turned|rgb-none-turned||MX210KC|plain"
  "profiled|rgb-none-profiled||MX210KC|plain"
  "photo-profiled|rgb-lzw-photo-profiled||MX210KC|plain"
)

serial=0
FreshName() {  # a file name never used before in this run
  serial=$((serial + 1))
  echo "$work/out-$$-$serial.$1"
}

# Runs one tool once on case input $2 with peer action $3; prints "seconds kib".
RunOnce() {
  local tool=$1 in=$2 action=$3 extras=$4 mode=$5 out cmd
  case $tool in
    pixfeed)
      out=$(FreshName mx210k)
      # shellcheck disable=SC2086  # the extras are separate arguments
      cmd=("$pixfeed" "$mode" "$in" "$out" $extras) ;;
    tifftopnm)
      out=$(FreshName pnm)
      case $action in
        plain) cmd=(sh -c 'tifftopnm "$1" > "$2"' - "$in" "$out") ;;
        grey) cmd=(sh -c 'tifftopnm "$1" | ppmtopgm > "$2"' - "$in" "$out") ;;
        box*) local box=${action#box }
              cmd=(sh -c 'tifftopnm "$1" | pamscale -xyfit "$3" "$4" > "$2"' - "$in" "$out" "${box%x*}" "${box#*x}") ;;
        halve) cmd=(sh -c 'tifftopnm "$1" | pamscale -xscale 0.5 > "$2"' - "$in" "$out") ;;
      esac ;;
    tiff2rgba)
      # It has no grey or scaled output; it only converts the whole picture.
      [ "$action" = plain ] || return 1
      out=$(FreshName tif)
      cmd=(tiff2rgba "$in" "$out") ;;
    convert)
      case $action in
        plain) out=$(FreshName ppm); cmd=("$magick" "$in" "$out") ;;
        grey) out=$(FreshName pgm); cmd=("$magick" "$in" -colorspace Gray "$out") ;;
        box*) out=$(FreshName ppm); cmd=("$magick" "$in" -scale "${action#box }" "$out") ;;
        halve) out=$(FreshName ppm); cmd=("$magick" "$in" -scale '50%x100%' "$out") ;;
      esac ;;
  esac
  local start end
  start=$(date +%s.%N)
  # A tool that fails on the file (tifftopnm knows no YCbCr) takes no part in the case.
  if ! /usr/bin/time -o "$work/time-$$.txt" -f '%M' "${cmd[@]}" >/dev/null 2>&1; then
    rm -f "$out"
    return 1
  fi
  end=$(date +%s.%N)
  rm -f "$out"
  awk -v a="$start" -v b="$end" -v k="$(tail -1 "$work/time-$$.txt")" 'BEGIN{printf "%.3f %s\n", b - a, k}'
}

tools=(pixfeed)
command -v tifftopnm >/dev/null && tools+=(tifftopnm)
command -v tiff2rgba >/dev/null && tools+=(tiff2rgba)
[ -n "$magick" ] && tools+=(convert)

printf '%-14s %-30s %9s %9s' case file pixfeed KiB
for t in "${tools[@]:1}"; do printf ' %9s' "$t"; done
printf ' %7s\n' ratio
for c in "${cases[@]}"; do
  IFS='|' read -r name file extras mode action <<<"$c"
  if [ -n "${CASES:-}" ] && [[ " $CASES " != *" $name "* ]]; then continue; fi
  in=$work/$file.tif
  declare -A best=() peak=()
  for _ in $(seq "$runs"); do
    for t in "${tools[@]}"; do
      result=$(RunOnce "$t" "$in" "$action" "$extras" "$mode") || continue
      read -r s k <<<"$result"
      if [ -z "${best[$t]:-}" ] || awk "BEGIN{exit !($s < ${best[$t]})}"; then best[$t]=$s; peak[$t]=$k; fi
    done
  done
  # An older build of pixfeed named by PIXFEED may refuse a file: its columns stay empty.
  printf '%-14s %-30s %9s %9s' "$name" "$file.tif${extras:+ $extras}" "${best[pixfeed]:--}" "${peak[pixfeed]:--}"
  fastest=""
  for t in "${tools[@]:1}"; do
    printf ' %9s' "${best[$t]:--}"
    s=${best[$t]:-}
    if [ -n "$s" ] && { [ -z "$fastest" ] || awk "BEGIN{exit !($s < $fastest)}"; }; then fastest=$s; fi
  done
  if [ -n "$fastest" ] && [ -n "${best[pixfeed]:-}" ]; then
    awk -v p="${best[pixfeed]}" -v f="$fastest" 'BEGIN{ if (f > 0) printf " %7.2f\n", p / f; else print "       -" }'
  else
    printf ' %7s\n' -
  fi
  unset best peak
done
rm -f "$work/time-$$.txt"
