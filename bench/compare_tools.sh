#!/usr/bin/env bash
# Times the whole pixfeed process beside tifftopnm (netpbm), tiff2rgba (libtiff), ImageMagick's
# convert, GraphicsMagick's gm convert and libvips on the same large files, and prints one
# table. Each case has four rows: wall time with the threads each tool takes by itself, wall
# time with every tool held to one thread, and the CPU (user + system) of each of those runs;
# the best of RUNS (STAT=median: the median), the tools taking turns in every round. Beside
# them pixfeed's peak memory and its ratio to the fastest other tool in that row (the wall
# row against the fastest peer at either thread count). Each peer does its fairest job at
# pixfeed's output size: an aspect row makes 4000 x 6000 out of 8000 x 6000 everywhere.
# Every run writes a file of a fresh name, removed afterwards: overwriting one file lets the
# file system skip work and flatters the tool.
# usage: compare_tools.sh BUILD_DIR [WORK_DIR]; CASES="photo aspect" picks cases; BEFORE names
# an older build of pixfeed, timed in the same rounds in a column of its own.
set -euo pipefail
build=${1:?build dir}
work=${2:-$build/bench-files}
runs=${RUNS:-3}
stat=${STAT:-best}
mkdir -p "$work"
pixfeed=${PIXFEED:-$build/pixfeed}  # PIXFEED names another build of it
before=${BEFORE:-}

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

# The whole-number factors that shrink a picture to a box, for libvips' box filter.
ShrinkFactors() {
  local in=$1 box=$2 w h
  w=$(vipsheader -f width "$in") h=$(vipsheader -f height "$in")
  echo "$(( (w + ${box%x*} - 1) / ${box%x*} )) $(( (h + ${box#*x} - 1) / ${box#*x} ))"
}

# Runs one tool once on case input $2 with peer action $3, on its own threads (threads
# "default") or on one; prints "seconds kib cpu-seconds".
RunOnce() {
  local tool=$1 in=$2 action=$3 extras=$4 mode=$5 threads=$6 out cmd
  local -a env=()
  # Every tool's own knob for its thread count: OpenMP's for both Magicks, libvips' own.
  [ "$threads" = one ] && env=(env PIXFEED_THREADS=1 OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1 VIPS_CONCURRENCY=1)
  local -a limit=()
  case $tool in
    pixfeed|before)
      local program=$pixfeed
      [ "$tool" = before ] && program=$before
      out=$(FreshName mx210k)
      # shellcheck disable=SC2086  # the extras are separate arguments
      cmd=("$program" "$mode" "$in" "$out" $extras) ;;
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
    convert|gm)
      local -a tool_cmd=("$magick")
      if [ "$tool" = gm ]; then
        tool_cmd=(gm convert)
        [ "$threads" = one ] && limit=(-limit threads 1)
      else
        [ "$threads" = one ] && limit=(-limit thread 1)
      fi
      case $action in
        plain) out=$(FreshName pnm); cmd=("${tool_cmd[@]}" "${limit[@]}" "$in" "$out") ;;
        grey) out=$(FreshName pgm); cmd=("${tool_cmd[@]}" "${limit[@]}" "$in" -colorspace Gray "$out") ;;
        box*) out=$(FreshName ppm); cmd=("${tool_cmd[@]}" "${limit[@]}" "$in" -scale "${action#box }" "$out") ;;
        halve) out=$(FreshName ppm); cmd=("${tool_cmd[@]}" "${limit[@]}" "$in" -scale '50%x100%' "$out") ;;
      esac ;;
    vips)
      # copy, colourspace and shrink (a box filter by whole factors); PNM takes the
      # picture's own kind, as pixfeed's grey raster of a fax page.
      case $action in
        plain) out=$(FreshName pnm); cmd=(vips copy "$in" "$out") ;;
        grey) out=$(FreshName pgm); cmd=(vips colourspace "$in" "$out" b-w) ;;
        box*) local factors
              factors=$(ShrinkFactors "$in" "${action#box }") || return 1
              out=$(FreshName ppm)
              # shellcheck disable=SC2086  # two factors
              cmd=(vips shrink "$in" "$out" $factors) ;;
        halve) out=$(FreshName ppm); cmd=(vips shrink "$in" "$out" 2 1) ;;
      esac ;;
  esac
  local start end
  start=$(date +%s.%N)
  # A tool that fails on the file (tifftopnm knows no YCbCr) takes no part in the case.
  if ! /usr/bin/time -o "$work/time-$$.txt" -f '%M %U %S' "${env[@]}" "${cmd[@]}" >/dev/null 2>&1; then
    rm -f "$out"
    return 1
  fi
  end=$(date +%s.%N)
  rm -f "$out"
  read -r kib user sys < <(tail -1 "$work/time-$$.txt")
  awk -v a="$start" -v b="$end" -v k="$kib" -v u="$user" -v s="$sys" 'BEGIN{printf "%.3f %s %.3f\n", b - a, k, u + s}'
}

# The best or the median of the numbers given.
Pick() {
  printf '%s\n' "$@" | sort -g | awk -v stat="$stat" '{v[NR] = $1}
    END{ if (NR == 0) exit; if (stat == "median") print v[int((NR + 1) / 2)]; else print v[1] }'
}

tools=(pixfeed)
[ -n "$before" ] && tools+=(before)
command -v tifftopnm >/dev/null && tools+=(tifftopnm)
command -v tiff2rgba >/dev/null && tools+=(tiff2rgba)
[ -n "$magick" ] && tools+=(convert)
command -v gm >/dev/null && tools+=(gm)
command -v vips >/dev/null && command -v vipsheader >/dev/null && tools+=(vips)
# They never take a second thread: their one-thread row is their default run.
single=" tifftopnm tiff2rgba "

printf '%-14s %-30s %-8s %9s %9s' case file row pixfeed KiB
for t in "${tools[@]:1}"; do printf ' %9s' "$t"; done
printf ' %7s\n' ratio
for c in "${cases[@]}"; do
  IFS='|' read -r name file extras mode action <<<"$c"
  if [ -n "${CASES:-}" ] && [[ " $CASES " != *" $name "* ]]; then continue; fi
  in=$work/$file.tif
  # Samples per tool and row, space-separated; pixfeed's peak memory of each row.
  declare -A wall=() one=() cpu=() cpu1=() kib=()
  for _ in $(seq "$runs"); do
    for t in "${tools[@]}"; do
      for threads in default one; do
        [ "$threads" = one ] && [[ $single == *" $t "* ]] && continue
        result=$(RunOnce "$t" "$in" "$action" "$extras" "$mode" "$threads") || continue
        read -r s k u <<<"$result"
        if [ "$threads" = default ]; then
          wall[$t]+=" $s"; cpu[$t]+=" $u"
          [[ $single == *" $t "* ]] && { one[$t]+=" $s"; cpu1[$t]+=" $u"; }
        else
          one[$t]+=" $s"; cpu1[$t]+=" $u"
        fi
        if [ "$t" = pixfeed ] && { [ -z "${kib[$threads]:-}" ] || [ "$k" -gt "${kib[$threads]}" ]; }; then
          kib[$threads]=$k
        fi
      done
    done
  done
  # The fastest peer of each row; the wall row's takes either thread count.
  declare -A fastest=() value=()
  for row in wall one cpu cpu1; do
    for t in "${tools[@]}"; do
      # shellcheck disable=SC2086  # the samples are separate words
      case $row in
        wall) v=$(Pick ${wall[$t]:-}) ;;
        one) v=$(Pick ${one[$t]:-}) ;;
        cpu) v=$(Pick ${cpu[$t]:-}) ;;
        cpu1) v=$(Pick ${cpu1[$t]:-}) ;;
      esac
      value[$row.$t]=$v
      [ "$t" = pixfeed ] || [ "$t" = before ] || [ -z "$v" ] && continue
      f=${fastest[$row]:-}
      if [ -z "$f" ] || awk "BEGIN{exit !($v < $f)}"; then fastest[$row]=$v; fi
    done
  done
  f1=${fastest[one]:-}
  if [ -n "$f1" ] && { [ -z "${fastest[wall]:-}" ] || awk "BEGIN{exit !($f1 < ${fastest[wall]})}"; }; then
    fastest[wall]=$f1
  fi
  # An older build of pixfeed named by PIXFEED may refuse a file: its columns stay empty.
  for row in wall one cpu cpu1; do
    label=$row; [ "$row" = one ] && label=1-thread; [ "$row" = cpu1 ] && label=1-t-cpu
    k=-
    [ "$row" = wall ] && k=${kib[default]:--}
    [ "$row" = one ] && k=${kib[one]:--}
    if [ "$row" = wall ]; then
      printf '%-14s %-30s' "$name" "$file.tif${extras:+ $extras}"
    else
      printf '%-14s %-30s' "" ""
    fi
    p=${value[$row.pixfeed]:-}
    printf ' %-8s %9s %9s' "$label" "${p:--}" "$k"
    for t in "${tools[@]:1}"; do printf ' %9s' "${value[$row.$t]:--}"; done
    f=${fastest[$row]:-}
    if [ -n "$f" ] && [ -n "$p" ]; then
      awk -v p="$p" -v f="$f" 'BEGIN{ if (f > 0) printf " %7.2f\n", p / f; else print "       -" }'
    else
      printf ' %7s\n' -
    fi
  done
  unset wall one cpu cpu1 kib fastest value
done
rm -f "$work/time-$$.txt"
