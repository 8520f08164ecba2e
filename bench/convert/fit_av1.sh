# Fit to a size and AV1 rows of bench/convert/run.sh (sourced by it, with its
# helpers: make_source, measure, ratio, web_rows, $work, $cache, $rounds).
#   FW_BENCH_ONLY=fit        two passes to a size limit against the command
#                            line's two-pass libx264 at the same bit rate
#   FW_BENCH_ONLY=fit-table  the size check of 8 and 25 MB on 10 s, 60 s and
#                            5 min clips (sizes only, not timed)
#   FW_BENCH_ONLY=av1        AV1 against the command line at the same SVT-AV1
#                            preset and CRF, with peak memory at 1080p

# 720p and 1080p with grain over testsrc2, so that a rate can be held.
grain_source() {  # name size seconds
  local out="$cache/$1"
  [ -s "$out" ] && return 0
  echo "generating $out" >&2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -vf "noise=alls=12:allf=t" -ac 2 -t "$3" -c:v libx264 -preset ultrafast -crf 12 -g 250 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -f mp4 "$out.tmp" && mv "$out.tmp" "$out"
}

# The video bit rate (b/s) of a file's first video stream: what the stream
# holds over its length.
video_rate() {
  ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$1"
}

fit_row() {  # label target src secs max-size(MB)
  local label=$1 target=$2 src=$3 secs=$4 mb=$5
  local last=$(( secs * 25 )) ot=() ct=() om=() r who t m rate
  # Ours once to learn the rate it chose; the command line gets the same.
  "$fwmedia" render "$src" "$work/ours.mp4" 0 "$last" --mp4 --max-size "${mb}M" >/dev/null
  rate=$(video_rate "$work/ours.mp4")
  local cli="ffmpeg -v error -y -t $secs -i '$src' -c:v libx264 -preset veryfast -b:v $rate -pass 1 \
-passlogfile '$work/x264' -an -f null - && ffmpeg -v error -y -t $secs -i '$src' -c:v libx264 -preset veryfast \
-b:v $rate -pass 2 -passlogfile '$work/x264' -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart '$work/cli.mp4'"
  for (( r = 0; r < rounds; r++ )); do
    for who in $([ $(( r % 2 )) -eq 0 ] && echo "cli ours" || echo "ours cli"); do
      if [ "$who" = cli ]; then
        read -r t m < <(measure bash -c "$cli"); ct+=("$t")
      else
        read -r t m < <(measure "$fwmedia" render "$src" "$work/ours.mp4" 0 "$last" --mp4 --max-size "${mb}M")
        ot+=("$t"); om+=("$m")
      fi
    done
  done
  local omed cmed pairs=()
  omed=$(median "${ot[@]}"); cmed=$(median "${ct[@]}")
  for (( r = 0; r < rounds; r++ )); do pairs+=("$(ratio "${ot[r]}" "${ct[r]}")"); done
  printf '%-44s ours %7.2fs  cli %7.2fs  ours/cli %sx, per round %sx (target <= %s)  peak ours %d MB\n' \
    "$label (${secs} s, $rounds rounds)" "$omed" "$cmed" "$(ratio "$omed" "$cmed")" "$(median "${pairs[@]}")" "$target" \
    "$(( $(median "${om[@]}" | cut -d. -f1) / 1024 ))"
  printf '    seconds: ours %s | cli %s; video %s b/s; sizes ours %s, cli %s bytes (limit %s)\n' "${ot[*]}" "${ct[*]}" "$rate" \
    "$(stat -c %s "$work/ours.mp4")" "$(stat -c %s "$work/cli.mp4")" "$(awk -v m="$mb" 'BEGIN { printf "%d", m * 1e6 }')"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ "$only" = fit ]; then
  grain_source fit_grain_720p_60s.mp4 1280x720 60
  echo "Fit to a size: two passes, 720p25 with grain (machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg))"
  fit_row "MP4 --max-size 8M, 20 s" 1.0 "$cache/fit_grain_720p_60s.mp4" 20 8
fi

if [ "$only" = fit-table ]; then
  grain_source fit_grain_720p_300s.mp4 1280x720 300
  echo "Fit to a size: file sizes against the limits (machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg))"
  for mode in mp4 webm av1; do
    for mb in 8 25; do
      for secs in 10 60 300; do
        ext=mp4; [ "$mode" = webm ] && ext=webm
        out="$work/table.$ext"
        rm -f "$out"
        start=$(date +%s.%N)
        if "$fwmedia" render "$cache/fit_grain_720p_300s.mp4" "$out" 0 $(( secs * 25 )) "--$mode" --max-size "${mb}M" \
          >"$work/table.log" 2>&1; then
          size=$(stat -c %s "$out")
          verdict=$(awk -v s="$size" -v l="$(( mb * 1000000 ))" 'BEGIN { print (s <= l && s >= 0.9 * l) ? "ok" : "MISSED" }')
          printf '%-5s %3d MB %4d s: %10d bytes, %5.1f %% of the limit, %s (%.0f s)\n' "$mode" "$mb" "$secs" "$size" \
            "$(awk -v s="$size" -v l="$(( mb * 1000000 ))" 'BEGIN { print 100 * s / l }')" "$verdict" \
            "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')"
        else
          printf '%-5s %3d MB %4d s: refused: %s\n' "$mode" "$mb" "$secs" "$(tail -1 "$work/table.log")"
        fi
      done
    done
  done
fi

if [ "$only" = av1 ]; then
  source_seconds=20 make_source conv_h264_1080p_stereo.mp4 1920x1080 -c:v libx264 -preset ultrafast -g 250 \
    -pix_fmt yuv420p -c:a aac -b:a 128k -f mp4
  echo "AV1 (SVT-AV1 preset 10, CRF 35, Opus 96k) against the command line (machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)); peak memory target <= 800 MB at 1080p"
  av1_cli=(-c:v libsvtav1 -preset 10 -crf 35 -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709
    -color_range tv -c:a libopus -b:a 96k -ar 48000 -movflags +faststart)
  web_rows "AV1 MP4 720p" 1.0 "$cache/conv_h264_720p_stereo.mp4" 10 --av1 -- "${av1_cli[@]}"
  web_rows "AV1 MP4 1080p" 1.0 "$cache/conv_h264_1080p_stereo.mp4" 10 --av1 -- "${av1_cli[@]}"
fi
