# The four contents the benchmarks measure, made with ffmpeg from the bundled samples; sourced by
# scripts/bench.sh and scripts/bench-stream.sh.
#
#   testsrc2   ffmpeg's test pattern: flat areas, hard edges, moving text (8-bit 4:2:0)
#   pan        a camera pan over a large picture (the sample cat, scaled up three times) with fresh
#              grain in every frame (noise=alls=6:allf=t), 8-bit 4:2:0
#   photo      the sample photograph scaled up to the frame, fresh noise in every frame, 8-bit 4:2:0
#   pan10      the pan as 10-bit 4:2:2 (yuv422p10le)
#
#   make_stream CONTENT WIDTH HEIGHT FRAMES FILE    (run from the repository's top)
bench_contents=(testsrc2 pan photo pan10)

bench_filters() {  # CONTENT WIDTH HEIGHT
    local pan="scale=$(($2 * 3)):-2:flags=lanczos,crop=$2:$3:x='min(n*$(($2 / 160))\,iw-ow)':y='(ih-oh)/2+n*$(($3 / 540))'"
    case $1 in
    testsrc2) echo "format=yuv420p" ;;
    pan) echo "$pan,noise=alls=6:allf=t,format=yuv420p" ;;
    photo) echo "scale=$2:$3:flags=bicubic,setsar=1,noise=alls=8:allf=t,format=yuv420p" ;;
    pan10) echo "$pan,noise=alls=6:allf=t,format=yuv422p10le" ;;
    *) echo "no content $1 (testsrc2, pan, photo or pan10)" >&2 && return 1 ;;
    esac
}

make_stream() {  # CONTENT WIDTH HEIGHT FRAMES FILE
    local input=(-loop 1 -i samples/chelsea.png) filters
    case $1 in
    testsrc2) input=(-f lavfi -i "testsrc2=size=$2x$3:rate=25") ;;
    photo) input=(-loop 1 -i samples/coffee.png) ;;
    esac
    filters=$(bench_filters "$1" "$2" "$3")
    ffmpeg -v error -nostdin -y "${input[@]}" -vf "$filters" -frames:v "$4" -strict -1 \
        -f yuv4mpegpipe "$5"
}
