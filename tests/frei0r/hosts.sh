#!/usr/bin/env bash
# The plugin in its real hosts, each of them finding it through FREI0R_PATH: every picture a host
# gives back is, byte for byte, the command's on the same RGBA PNG with the same settings (or the
# picture as it went in, where the command refuses margins that leave no frame).
#
#   hosts.sh ffmpeg|melt|gstreamer ZARIDIDAZ TESTHOST PLUGIN_DIR SAMPLE
#   hosts.sh kdenlive ZARIDIDAZ TESTHOST PLUGIN_DIR DESCRIPTION
#
# TESTHOST (zz_frei0r_host) turns the command's options into the plugin's values, so that the
# settings' ranges are read from one place. GStreamer keeps its registry where GST_REGISTRY says.
set -euo pipefail
host=$1
command=$2
testhost=$3
plugin_dir=$4
input=$5
plugin=$plugin_dir/zarididaz.so
export FREI0R_PATH=$plugin_dir
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0
failed() {
  echo "FAIL: $*" >&2
  fail=1
}

# The picture cases: a name and the command's options.
settings=(
  "defaults|"
  "minima|--depth 0 --blur 1 --bump 0 --cubic -50"
  "maxima|--depth 255 --blur 9 --bump 255 --cubic 50"
  "depth 255, blur 1, cubic -50|--depth 255 --blur 1 --cubic -50"
  "margins|--top 1 --left 2 --right 1"
  "margins of 256|--top 256 --bottom 256 --left 256 --right 256"
  "range display|--range-display"
  "range display in margins|--top 1 --left 1 --range-display"
)

# A picture of the sample, W x H pixels of 1 : 1 (a host would scale others), as an 8-bit RGBA
# PNG with an alpha over its whole range: picture W H FILE
picture() {
  ffmpeg -nostdin -v error -y -i "$input" -frames:v 1 -vf "scale=$1:$2,setsar=1,format=rgba,\
geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*13,256)'" "$3"
  [ "$(od -An -tu1 -j24 -N2 "$3" | tr -s ' ')" = " 8 6" ] || failed "$3 is not an 8-bit RGBA PNG"
}

# The raw RGBA pixels of a PNG: raw PNG FILE
raw() { ffmpeg -nostdin -v error -y -i "$1" -f rawvideo -pix_fmt rgba "$2"; }

# What the command makes of a PNG, as raw pixels; the picture itself where it refuses the
# margins (status 2): expected PNG FILE OPTIONS...
expected() {
  local png=$1 out=$2 status=0
  shift 2
  "$command" -q "$@" "$png" "$work/expected.png" 2>"$work/expected.err" || status=$?
  case $status in
    0) raw "$work/expected.png" "$out" ;;
    2) raw "$png" "$out" ;;
    *) failed "zarididaz $* $png: status $status: $(cat "$work/expected.err")" ;;
  esac
}

# The plugin's values for the command's options, a line each: index, name, value, and whether
# the options give it (1) or it stays at its default (0), tab-separated.
values() { "$testhost" "$plugin" values "$@"; }

# The frame k of SIZE bytes in a file of frames: frame FILE SIZE K
frame() { dd if="$1" bs="$2" skip="$3" count=1 status=none; }

# Each case's frame in a host's output of frames, one case after another, against the command's:
# check_cases HOST PNG OUTPUT BYTES
check_cases() {
  local host_name=$1 png=$2 output=$3 bytes=$4 k=0 entry
  local size
  size=$(stat -c %s "$output")
  [ "$size" = $((bytes * ${#settings[@]})) ] ||
    failed "$host_name, $png: $size bytes, not ${#settings[@]} frames of $bytes"
  for entry in "${settings[@]}"; do
    read -ra options <<<"${entry#*|}"
    expected "$png" "$work/expected.rgba" "${options[@]}"
    if ! cmp -s "$work/expected.rgba" <(frame "$output" "$bytes" $k); then
      failed "$host_name, $(basename "$png"), ${entry%%|*}: not the command's picture"
    fi
    k=$((k + 1))
  done
}

# A clip of 10 frames of W x H with motion and a changing alpha, as PNGs F00.png ... F09.png:
# clip W H
clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=$(($1 + 1))x$(($2 + 1)):r=25,crop=$1:$2:0:0,\
setsar=1,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*13+N*20,256)'" \
    -frames:v 10 -start_number 0 "$work/f%02d.png"
}

# A host's clip against the command, frame by frame, each with its options:
# check_clip HOST OUTPUT BYTES OPTIONS-OF-FRAME... (one word of options a frame, "-" for none)
check_clip() {
  local host_name=$1 output=$2 bytes=$3 k=0 word
  shift 3
  local size
  size=$(stat -c %s "$output")
  [ "$size" = $((bytes * 10)) ] || failed "$host_name: the clip came out as $size bytes, not 10 frames"
  for word in "$@"; do
    local opts=()
    [ "$word" = - ] || read -ra opts <<<"${word//,/ }"
    expected "$work/f0$k.png" "$work/expected.rgba" "${opts[@]}"
    cmp -s "$work/expected.rgba" <(frame "$output" "$bytes" $k) ||
      failed "$host_name: frame $k of the clip is not the command's"
    k=$((k + 1))
  done
}

run_ffmpeg() {
  # ffmpeg 5.1 pads rows to 64 bytes: only widths of a multiple of 16 pixels arrive packed.
  local size w h graph k
  for size in 16x1 16x5 96x61 1920x1081; do
    w=${size%x*} h=${size#*x}
    picture "$w" "$h" "$work/in.png"
    local args=(-nostdin -v error -y -i "$work/in.png")
    k=0
    for entry in "${settings[@]}"; do
      read -ra options <<<"${entry#*|}"
      # Positional values, every one of them, the bool as y or n; both spellings of the filter.
      local list=()
      while IFS=$'\t' read -r index name value given; do
        if [ "$index" = 8 ]; then
          [ "$value" = 1 ] && list+=(y) || list+=(n)
        else
          list+=("$value")
        fi
      done < <(values "${options[@]}")
      graph=$(IFS='|'; echo "${list[*]}")
      if [ ${#options[@]} = 0 ]; then
        graph=zarididaz
      elif ((k % 2)); then
        graph="filter_name=zarididaz:filter_params=$graph"
      else
        graph="zarididaz:$graph"
      fi
      args+=(-vf "frei0r=$graph" -f rawvideo -pix_fmt rgba "$work/out$k.rgba")
      k=$((k + 1))
    done
    ffmpeg "${args[@]}" || failed "ffmpeg on $size"
    for ((k = 0; k < ${#settings[@]}; k++)); do cat "$work/out$k.rgba"; done >"$work/out.rgba"
    check_cases ffmpeg "$work/in.png" "$work/out.rgba" $((w * h * 4))
  done

  # Values as users type them: beyond [0, 1] they count as its ends, an empty one is 0, and
  # those left out keep their defaults.
  picture 96 61 "$work/in.png"
  ffmpeg -nostdin -v error -y -i "$work/in.png" -vf "frei0r=zarididaz:2.5||-1|1e9" \
    -f rawvideo -pix_fmt rgba "$work/typed.rgba"
  expected "$work/in.png" "$work/expected.rgba" --depth 255 --blur 1 --bump 0 --cubic 50
  cmp -s "$work/expected.rgba" "$work/typed.rgba" || failed "ffmpeg: values beyond 0 and 1"

  # A clip: as many frames out as in, each the command's.
  clip 96 61
  ffmpeg -nostdin -v error -y -framerate 25 -start_number 0 -i "$work/f%02d.png" -fps_mode passthrough \
    -vf frei0r=zarididaz:0.8 -f rawvideo -pix_fmt rgba "$work/clip.rgba"
  check_clip ffmpeg "$work/clip.rgba" $((96 * 61 * 4)) --depth,204 --depth,204 --depth,204 \
    --depth,204 --depth,204 --depth,204 --depth,204 --depth,204 --depth,204 --depth,204
}

profile() {
  printf 'description=%sx%s\nframe_rate_num=25\nframe_rate_den=1\nwidth=%s\nheight=%s\n' \
    "$1" "$2" "$1" "$2" >"$3"
  printf 'progressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%s\n' \
    "$1" >>"$3"
  printf 'display_aspect_den=%s\ncolorspace=601\n' "$2" >>"$3"
}

run_melt() {
  # MLT 7.12's avformat consumer writes white frames with a side under 6, whatever is filtered:
  # at those sizes, five frames on two threads must come out, of the right size.
  local size w h
  for size in 1x1 7x5; do
    w=${size%x*} h=${size#*x}
    picture "$w" "$h" "$work/in.png"
    profile "$w" "$h" "$work/profile"
    melt -silent -profile "$work/profile" "avformat:$work/in.png" out=4 \
      -attach-clip frei0r.zarididaz depth=1 \
      -consumer "avformat:$work/out.rgba" f=rawvideo pix_fmt=rgba real_time=-2 >"$work/melt.log" 2>&1 ||
      failed "melt on $size: $(cat "$work/melt.log")"
    [ "$(stat -c %s "$work/out.rgba")" = $((w * h * 4 * 5)) ] || failed "melt on $size: not 5 frames"
  done
  for size in 7x6 97x61 1921x1081; do
    w=${size%x*} h=${size#*x}
    picture "$w" "$h" "$work/in.png"
    profile "$w" "$h" "$work/profile"
    # One clip of the picture a case, each with its own instance, its values by name (and the
    # maxima by index).
    local args=(-silent -profile "$work/profile")
    for entry in "${settings[@]}"; do
      read -ra options <<<"${entry#*|}"
      args+=("avformat:$work/in.png" out=0 -attach-clip frei0r.zarididaz)
      while IFS=$'\t' read -r index name value given; do
        [ "$given" = 1 ] || continue
        if [ "${entry%%|*}" = maxima ]; then args+=("$index=$value"); else args+=("$name=$value"); fi
      done < <(values "${options[@]}")
    done
    args+=(-consumer "avformat:$work/out.rgba" f=rawvideo pix_fmt=rgba real_time=0)
    melt "${args[@]}" >"$work/melt.log" 2>&1 || failed "melt on $size: $(cat "$work/melt.log")"
    check_cases melt "$work/in.png" "$work/out.rgba" $((w * h * 4))
  done

  # A clip with a keyframed depth, on four threads with an instance each: frame k has the depth
  # of the keyframes' line through (0, 0) and (9, 1), round(255 k / 9).
  clip 97 61
  ffmpeg -nostdin -v error -y -framerate 25 -start_number 0 -i "$work/f%02d.png" -c:v png "$work/clip.mkv"
  profile 97 61 "$work/profile"
  melt -silent -profile "$work/profile" "avformat:$work/clip.mkv" out=9 \
    -attach-clip frei0r.zarididaz "depth=0=0;9=1" \
    -consumer "avformat:$work/clip.rgba" f=rawvideo pix_fmt=rgba real_time=-4 >"$work/melt.log" 2>&1 ||
    failed "melt on the clip: $(cat "$work/melt.log")"
  local depths=() k
  for k in 0 1 2 3 4 5 6 7 8 9; do depths+=("--depth,$(((510 * k + 9) / 18))"); done
  check_clip "melt, keyframed depth" "$work/clip.rgba" $((97 * 61 * 4)) "${depths[@]}"
}

run_gstreamer() {
  # The element and its properties under the names GStreamer makes of the plugin's.
  gst-inspect-1.0 frei0r-filter-zarididaz >"$work/inspect.txt" 2>&1 ||
    failed "gst-inspect-1.0 finds no frei0r-filter-zarididaz: $(head -5 "$work/inspect.txt")"
  local listed
  listed=$(sed -n 's/^  \([a-z-]*\) *: .*/\1/p' "$work/inspect.txt" |
    grep -v -x -e name -e parent -e qos | tr '\n' ' ')
  [ "$listed" = "blur bottom bump cubic depth left range-display right top " ] ||
    failed "gst-inspect-1.0 lists the properties $listed"
  grep -q 'Boolean. Default: false' "$work/inspect.txt" || failed "range-display is no boolean"

  local size w h
  for size in 1x1 7x5 97x61 1921x1081; do
    w=${size%x*} h=${size#*x}
    picture "$w" "$h" "$work/in.png"
    # One picture through a tee to a branch a case, each with its own instance, on threads of
    # their own.
    local pipeline="filesrc location=$work/in.png ! pngdec ! videoconvert ! tee name=t" k=0
    for entry in "${settings[@]}"; do
      read -ra options <<<"${entry#*|}"
      pipeline+=" t. ! queue ! frei0r-filter-zarididaz"
      while IFS=$'\t' read -r index name value given; do
        [ "$given" = 1 ] || continue
        if [ "$index" = 8 ]; then
          [ "$value" = 1 ] && value=true || value=false
        fi
        pipeline+=" ${name// /-}=$value"
      done < <(values "${options[@]}")
      pipeline+=" ! filesink location=$work/out$k.rgba"
      k=$((k + 1))
    done
    # shellcheck disable=SC2086 # the pipeline is gst-launch's words
    gst-launch-1.0 -q $pipeline >"$work/gst.log" 2>&1 || failed "gst-launch on $size: $(cat "$work/gst.log")"
    for ((k = 0; k < ${#settings[@]}; k++)); do cat "$work/out$k.rgba"; done >"$work/out.rgba"
    check_cases gstreamer "$work/in.png" "$work/out.rgba" $((w * h * 4))
  done

  clip 97 61
  gst-launch-1.0 -q multifilesrc location="$work/f%02d.png" index=0 stop-index=9 \
    caps=image/png,framerate=25/1 ! pngdec ! videoconvert ! frei0r-filter-zarididaz depth=0.2 \
    range-display=false ! filesink location="$work/clip.rgba" >"$work/gst.log" 2>&1 ||
    failed "gst-launch on the clip: $(cat "$work/gst.log")"
  local k frames=()
  for k in 0 1 2 3 4 5 6 7 8 9; do frames+=(--depth,51); done
  check_clip gstreamer "$work/clip.rgba" $((97 * 61 * 4)) "${frames[@]}"
}

run_kdenlive() {
  local xml=$input
  xmllint --noout "$xml" || failed "$xml is not well-formed"
  local x=(xmllint --xpath)
  [ "$("${x[@]}" 'string(/effect/@tag)' "$xml")" = frei0r.zarididaz ] || failed "tag is not frei0r.zarididaz"
  [ "$("${x[@]}" 'string(/effect/@id)' "$xml")" = frei0r.zarididaz ] || failed "id is not frei0r.zarididaz"
  head -c 200 "$xml" | grep -q '<!DOCTYPE kpartgui>' || failed "no <!DOCTYPE kpartgui>"
  for field in name description author; do
    [ -n "$("${x[@]}" "string(/effect/$field)" "$xml")" ] || failed "no <$field>"
  done
  # What MLT lists of the plugin (from an instance of its own): the names Kdenlive sets.
  melt -query filter=frei0r.zarididaz >"$work/query.txt" 2>/dev/null
  local titles
  titles=$(sed -n 's/^    title: //p' "$work/query.txt")
  [ "$(echo "$titles" | wc -l)" = 9 ] || failed "melt -query lists $(echo "$titles" | wc -l) parameters"
  local count i names=()
  count=$("${x[@]}" 'count(/effect/parameter)' "$xml")
  [ "$count" = 9 ] || failed "$count parameters, not 9"
  for ((i = 1; i <= count; i++)); do
    local p="/effect/parameter[$i]" a=()
    for attr in name type default min max factor offset; do
      a+=("$("${x[@]}" "string($p/@$attr)" "$xml")")
    done
    names+=("${a[0]}")
    echo "$titles" | grep -q -x -F "${a[0]}" || failed "melt -query lists no parameter \"${a[0]}\""
    [ -n "$("${x[@]}" "string($p/name)" "$xml")" ] || failed "${a[0]} has no <name>"
    if [ "${a[1]}" = bool ]; then
      "$testhost" "$plugin" kdenlive "${a[0]}" bool "${a[2]}" 0 1 1 0 || fail=1
      continue
    fi
    [ "$("${x[@]}" "string($p/@decimals)" "$xml")" = 0 ] || failed "${a[0]}: decimals are not 0"
    local kind=constant
    [ "${a[0]}" = depth ] && kind=animated
    [ "${a[1]}" = $kind ] || failed "${a[0]} is ${a[1]}, not $kind"
    "$testhost" "$plugin" kdenlive "${a[@]}" || fail=1
  done
  [ "${names[*]}" = "depth blur bump cubic top bottom left right range display" ] ||
    failed "the parameters are ${names[*]}, not in the plugin's order"
}

case $host in
  ffmpeg) run_ffmpeg ;;
  melt) run_melt ;;
  gstreamer) run_gstreamer ;;
  kdenlive) run_kdenlive ;;
  *) echo "unknown host $host" >&2; exit 2 ;;
esac
[ "$fail" = 0 ] || exit 1
echo "$host: the plugin's pictures are the command's"
