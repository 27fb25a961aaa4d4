// YUV4MPEG2 through the built command: real ffmpeg pipes, and streams written by hand in every
// layout and depth, compared sample for sample with the documented mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace zz::clitest {
namespace {

// Fields other than the four margins keep the defaults of Settings, so a case built with this
// changes only where the filter may write.
Settings WithMargins(int32_t top, int32_t bottom, int32_t left, int32_t right) {
    Settings s;
    s.track[kTrackTop] = top;
    s.track[kTrackBottom] = bottom;
    s.track[kTrackLeft] = left;
    s.track[kTrackRight] = right;
    return s;
}

// Takes luma pixel positions, c the column and r the row, with each range half open. For a 40 x 30
// frame with margins 5, 4, 7 and 6 the inside is rows 5 to 25 and columns 7 to 33. A caller
// holding a chroma position must scale it up to luma pixels first.
bool Inside(const Settings& s, int32_t w, int32_t h, int32_t c, int32_t r) {
    return r >= s.track[kTrackTop] && r < h - s.track[kTrackBottom] && c >= s.track[kTrackLeft] &&
           c < w - s.track[kTrackRight];
}

// Same header and FRAME lines, chroma and alpha planes byte for byte, luma as the reference has
// it, and nothing changed outside the rectangle inside the margins.
void ExpectStreamAsReference(const Stream& in, const Stream& out, const Settings& s) {
    // These three stop the helper early because the loops below index both streams by the input's
    // frame count and size. A failed ASSERT returns from this helper only; the calling test goes
    // on after it.
    ASSERT_EQ(out.header, in.header);
    ASSERT_EQ(out.frame_lines, in.frame_lines);
    ASSERT_EQ(out.frames.size(), in.frames.size());
    const Stream expected = ReferenceStream(in, s);
    // Guards against an empty pass: if the reference equalled the input in every frame, a command
    // that merely copied the stream would satisfy all the other checks.
    bool changed = false;
    for (size_t f = 0; f < in.frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        // Luma is plane 0 and comes first in a frame, so this is also the offset where chroma and
        // alpha begin. For a mono stream it is the whole frame, and the comparison below covers
        // nothing.
        const size_t luma = in.PlaneBytes(0);
        const auto& got = out.frames[f];
        EXPECT_TRUE(std::equal(got.begin() + luma, got.end(), in.frames[f].begin() + luma))
            << "chroma and alpha are copied";
        // Mismatches are counted and checked once a frame, so a broken filter gives one number
        // instead of a failure for each sample.
        int luma_mismatches = 0;
        int border_changes = 0;
        for (int32_t r = 0; r < in.height; ++r)
            for (int32_t c = 0; c < in.width; ++c) {
                luma_mismatches += out.Sample(f, 0, c, r) != expected.Sample(f, 0, c, r);
                // The border is held against the input and not the reference, so a reference that
                // itself wrote outside the margins could not hide the same mistake in the command.
                if (!Inside(s, in.width, in.height, c, r))
                    border_changes += out.Sample(f, 0, c, r) != in.Sample(f, 0, c, r);
            }
        EXPECT_EQ(luma_mismatches, 0);
        EXPECT_EQ(border_changes, 0);
        changed = changed || expected.frames[f] != in.frames[f];
    }
    EXPECT_TRUE(changed) << "the fixture should give the filter work";
}

struct FfmpegCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    const char* source;  // ffmpeg options that produce the stream
    Settings settings;
};

// Where it appears, -strict -1 is needed because ffmpeg otherwise refuses to write these pixel
// formats as YUV4MPEG2. The size of 33x17 is odd both ways, so the halved chroma planes have to
// round up, to 17x9.
const FfmpegCase kFfmpegCases[] = {
    {"yuv420p", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames 5 -pix_fmt yuv420p", Settings{}},
    {"yuv444p10",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames 5 -pix_fmt yuv444p10le -strict -1",
     WithMargins(7, 0, 30, 11)},
    {"yuv420p_odd_size", "-f lavfi -i testsrc=size=33x17:rate=25 -frames 3 -pix_fmt yuv420p",
     Settings{}},
    {"yuv422p12_margins",
     "-f lavfi -i testsrc2=size=96x64:rate=25 -frames 3 -pix_fmt yuv422p12le -strict -1",
     WithMargins(3, 5, 2, 9)},
    {"gray16_full",
     "-f lavfi -i testsrc2=size=96x64:rate=25 -frames 3 -pix_fmt gray16le -strict -1", Settings{}},
    {"yuvj420p_full",
     "-f lavfi -i testsrc2=size=96x64:rate=25 -frames 3 -pix_fmt yuvj420p -strict -1", Settings{}},
};

class FfmpegPipe : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegPipe, FiltersLumaAndKeepsTheRest) {
    const FfmpegCase& c = GetParam();
    TempDir dir;
    // The source runs twice, once into in.y4m for the comparison and once into the pipe that the
    // command reads. This relies on ffmpeg's test pattern giving the same bytes each time. Without
    // -nostdin, ffmpeg might read the standard input it shares with the test.
    std::string source = "ffmpeg -v error -nostdin ";
    source += c.source;
    source += " -f yuv4mpegpipe -";
    // The stream goes through the command in a pipe, and its output into ffmpeg again.
    const RunResult run = RunCommand(
        dir, source + " > in.y4m && " + source + " | \"$Z\"" + c.settings.Args() +
                 " - - | tee out.y4m | ffmpeg -v error -nostdin -f yuv4mpegpipe -i - -f framecrc -"
                 " > crc.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const Stream in = ParseStream(ReadFile(dir.Path("in.y4m")));
    const Stream out = ParseStream(ReadFile(dir.Path("out.y4m")));
    ExpectStreamAsReference(in, out, c.settings);
    const std::string crc = ReadFile(dir.Path("crc.txt"));
    // framecrc writes one line for each frame after header lines that start with '#', so the
    // newlines less the '#' signs give the frames: 11 lines of which 6 are headers leave 5.
    EXPECT_EQ(std::count(crc.begin(), crc.end(), '\n') - std::count(crc.begin(), crc.end(), '#'),
              static_cast<std::ptrdiff_t>(in.frames.size()))
        << "ffmpeg reads back every frame:\n"
        << crc;
}

INSTANTIATE_TEST_SUITE_P(Cli, FfmpegPipe, ::testing::ValuesIn(kFfmpegCases),
                         [](const ::testing::TestParamInfo<FfmpegCase>& p) {
                             return std::string(p.param.name);
                         });

// A stream written by hand: random samples over the whole range of the depth, a FRAME line with
// parameters on the second frame.
Stream MakeStream(const std::string& header, uint32_t seed) {
    // Parsing the header with no frames after it fills in the depth, planes and sizes, so the
    // frames made below take their layout from the same parser that reads the command's output.
    Stream s = ParseStream(header + "\n");
    std::mt19937 rng(seed);
    for (int f = 0; f < 2; ++f) {
        size_t bytes = 0;
        for (int32_t p = 0; p < s.planes; ++p)
            bytes += s.PlaneBytes(p);
        std::vector<uint8_t> frame(bytes);
        // The largest sample of the depth, 1023 at 10 bits. Deep samples must stay within it,
        // because the command refuses a stream that has one above it.
        const uint32_t max = (1u << s.bits) - 1;
        if (s.bits > 8) {
            for (size_t i = 0; i < bytes; i += 2) {
                const uint32_t v = rng() % (max + 1);
                // Deep samples are two bytes, low byte first: 0x3A5 is stored as A5 03.
                frame[i] = static_cast<uint8_t>(v);
                frame[i + 1] = static_cast<uint8_t>(v >> 8);
            }
        } else {
            for (uint8_t& v : frame)
                v = static_cast<uint8_t>(rng());
        }
        s.frames.push_back(frame);
        // Each frame needs its own line here, so the two lists must grow together. The parameters
        // on the second let the tests see that FRAME lines are passed on unaltered.
        s.frame_lines.push_back(f == 0 ? "FRAME" : "FRAME Ip XTEST=1");
    }
    return s;
}

// Nine depths, four layouts and two ranges give 72 headers, and the six added by hand make 78. The
// odd size of 23 x 13 leaves a part-filled chroma sample at the right and bottom edges of the
// subsampled layouts.
std::vector<std::string> Headers() {
    std::vector<std::string> headers;
    for (int bits = 8; bits <= 16; ++bits)
        for (const char* layout : {"mono", "420", "422", "444"})
            for (bool full : {false, true}) {
                std::string header = "YUV4MPEG2 W23 H13 F25:1 Ip C";
                header += layout;
                if (bits > 8) {
                    // The depth follows mono directly, as in Cmono10, but takes a p after the
                    // other layouts, as in C420p10. At 8 bits there is no suffix.
                    if (std::string_view(layout) != "mono") header += 'p';
                    header += std::to_string(bits);
                }
                if (full) header += " XCOLORRANGE=FULL";
                headers.push_back(header);
            }
    // Missing tokens take their defaults (4:2:0, 8 bits, limited range); tokens in any order;
    // every 4:2:0 siting; the other layouts ffmpeg writes.
    headers.push_back("YUV4MPEG2 W23 H13");
    headers.push_back("YUV4MPEG2 C420p10 XCOLORRANGE=LIMITED A1:1 H13 Ib F30000:1001 W23");
    headers.push_back("YUV4MPEG2 W23 H13 C420mpeg2 XYSCSS=420MPEG2");
    headers.push_back("YUV4MPEG2 W23 H13 C420paldv Im");
    headers.push_back("YUV4MPEG2 W23 H13 C411 XYSCSS=411");
    headers.push_back("YUV4MPEG2 W23 H13 C444alpha");
    return headers;
}

class Y4mLayouts : public ::testing::TestWithParam<std::string> {};

TEST_P(Y4mLayouts, RoundTripExactlyAndMatchTheReference) {
    // The four margins all differ, so two sides mixed up would show. In a 23 x 13 frame they leave
    // rows 2 to 9 and columns 4 to 21.
    const Settings s = WithMargins(2, 3, 4, 1);
    TempDir dir;
    const Stream in = MakeStream(GetParam(), 5);
    WriteFile(dir.Path("in.y4m"), in.Bytes());
    const RunResult run = RunCommand(dir, "\"$Z\" --quiet" + s.Args() + " in.y4m out.y4m");
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectStreamAsReference(in, ParseStream(ReadFile(dir.Path("out.y4m"))), s);
}

INSTANTIATE_TEST_SUITE_P(Cli, Y4mLayouts, ::testing::ValuesIn(Headers()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             // The index keeps names unique even if two headers become alike once
                             // their punctuation turns into underscores. The 10 characters skipped
                             // are "YUV4MPEG2 " with its space.
                             std::string name = std::to_string(p.index) + "_";
                             for (char c : p.param.substr(10))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Range display inverts the rectangle: y to 4096 - y, cb and cr negated; on the samples that is
// 2 K + S - Y for luma and 2 Z - C for chroma (Z the centre), but for the rounding on the way in.
// Chroma samples follow the pixel at their top-left corner; everything else stays exact.
TEST(Y4m, RangeDisplayInvertsTheRectangleOnly) {
    for (const char* header : {"YUV4MPEG2 W40 H30 C420jpeg", "YUV4MPEG2 W40 H30 C444p10",
                               "YUV4MPEG2 W40 H30 C422p12 XCOLORRANGE=FULL"}) {
        SCOPED_TRACE(header);
        Settings s = WithMargins(5, 4, 7, 6);
        s.range_display = true;
        TempDir dir;
        const Stream in = MakeStream(header, 9);
        WriteFile(dir.Path("in.y4m"), in.Bytes());
        const RunResult run = RunCommand(dir, "\"$Z\"" + s.Args() + " in.y4m out.y4m");
        ASSERT_EQ(run.status, 0) << run.err;
        const Stream out = ParseStream(ReadFile(dir.Path("out.y4m")));
        ASSERT_EQ(out.frames.size(), in.frames.size());
        // One 8-bit step at this depth, so the 8-bit constants below scale with it: 4 at 10 bits,
        // 16 at 12 bits.
        const int32_t unit = 1 << (in.bits - 8);
        const int32_t max = (1 << in.bits) - 1;
        // The sum of a luma sample and its mirror image. In limited range at 8 bits it is 32 + 219
        // = 251, which swaps 16 and 235; at 10 bits it is 1004. In full range 0 swaps with the
        // maximum.
        const int64_t luma_mirror = in.full_range ? max : 2 * 16 * unit + 219 * unit;
        const int64_t chroma_mirror = 2 * 128 * unit;
        int wrong = 0;
        for (size_t f = 0; f < in.frames.size(); ++f)
            for (int32_t p = 0; p < in.planes; ++p)
                for (int32_t r = 0; r < in.PlaneHeight(p); ++r)
                    for (int32_t c = 0; c < in.PlaneWidth(p); ++c) {
                        // With a left margin of 7 and halved chroma, chroma column 3 stands at
                        // luma column 6 and must be unchanged, while column 4 stands at 8 and must
                        // be mirrored.
                        const int32_t x = p == 0 ? c : c << in.shift_x;
                        const int32_t y = p == 0 ? r : r << in.shift_y;
                        const int64_t was = in.Sample(f, p, c, r);
                        const int64_t now = out.Sample(f, p, c, r);
                        if (!Inside(s, in.width, in.height, x, y)) {
                            // Outside the rectangle no rounding is allowed for: a sample must come
                            // back exactly.
                            wrong += now != was;
                            continue;
                        }
                        // The clamp matters at the ends: 8-bit chroma 0 mirrors to 256, which is
                        // held at 255, and limited luma 255 mirrors to -4, which is held at 0.
                        const int64_t mirrored = std::clamp<int64_t>(
                            (p == 0 ? luma_mirror : chroma_mirror) - was, 0, max);
                        wrong += std::abs(now - mirrored) > 1;
                    }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Y4m, ThreadCountDoesNotChangeTheOutput) {
    TempDir dir;
    const RunResult run = RunCommand(
        dir,
        "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=256x144 -frames 4 -pix_fmt yuv420p "
        "-f yuv4mpegpipe in.y4m && "
        "\"$Z\" --threads 1 in.y4m one.y4m && \"$Z\" --threads 7 in.y4m seven.y4m && "
        "\"$Z\" in.y4m all.y4m");
    ASSERT_EQ(run.status, 0) << run.err;
    // The run with one thread is the base for both the run with seven and the one that leaves the
    // count to the command. Whole files are compared, headers included.
    const std::string one = ReadFile(dir.Path("one.y4m"));
    EXPECT_EQ(ReadFile(dir.Path("seven.y4m")), one);
    EXPECT_EQ(ReadFile(dir.Path("all.y4m")), one);
}

// The comparison of a stream shows its most changed frame: the same picture as the comparison of
// a stream that holds only that frame. The middle frame is random noise, which the filter changes
// far more than the flat frames around it.
TEST(Y4m, ComparisonShowsTheMostChangedFrame) {
    const Stream noisy = MakeStream("YUV4MPEG2 W96 H64 F25:1 C420jpeg", 3);
    // Copied for its header and sizes only; the frames and their lines are replaced below. With
    // the noise in the middle, a command that took the first or the last frame would fail.
    Stream three = noisy;
    three.frames.assign(3, std::vector<uint8_t>(noisy.frames[0].size(), 128));
    three.frames[1] = noisy.frames[0];
    three.frame_lines.assign(3, "FRAME");
    Stream one = three;
    one.frames = {noisy.frames[0]};
    one.frame_lines = {"FRAME"};
    TempDir dir;
    WriteFile(dir.Path("three.y4m"), three.Bytes());
    WriteFile(dir.Path("one.y4m"), one.Bytes());
    const RunResult run = RunCommand(dir,
                                     "\"$Z\" --compare three.png three.y4m out3.y4m && "
                                     "\"$Z\" --compare one.png one.y4m out1.y4m");
    ASSERT_EQ(run.status, 0) << run.err;
    // Compares the encoded files byte for byte, so anything drawn in the picture that depended on
    // the frame's place in the stream would fail this too.
    EXPECT_EQ(ReadFile(dir.Path("three.png")), ReadFile(dir.Path("one.png")));
}

TEST(Y4m, StopsAtOnceWhenTheReaderClosesThePipe) {
    TempDir dir;
    // The 40 frames come to about 18 MB, far more than a pipe holds, so the command is still
    // writing when head leaves after 1000 bytes. PIPESTATUS must be read straight after the
    // pipeline, as the next command overwrites it. The closing exit 0 leaves run.status to report
    // only the setup, with 99 if ffmpeg failed.
    const RunResult run = RunCommand(
        dir,
        "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=640x480 -frames 40 -pix_fmt yuv420p "
        "-f yuv4mpegpipe in.y4m || exit 99\n"
        "\"$Z\" in.y4m - | head -c 1000 > /dev/null\n"
        "echo \"${PIPESTATUS[0]}\"\n"
        "exit 0");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out, "0\n") << "a closed pipe is a failure";
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Abort"), std::string::npos) << run.err;
    // One line of explanation is accepted, and so is silence.
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// The progress line needs a terminal on stderr: script(1) gives the command one.
TEST(Y4m, ShowsProgressOnATerminalOnly) {
    TempDir dir;
    // With -e, script returns the command's own status, and -q drops its start and end messages,
    // so quiet.txt holds only what the command printed. The single quotes leave $Z to the shell
    // that script starts, so Z has to be in the environment. Different exit codes tell which step
    // failed.
    const RunResult run = RunCommand(
        dir,
        "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=64x48 -frames 5 -pix_fmt yuv420p "
        "-f yuv4mpegpipe in.y4m || exit 99\n"
        "script -qec '\"$Z\" in.y4m a.y4m' /dev/null > tty.txt || exit 98\n"
        "script -qec '\"$Z\" --quiet in.y4m b.y4m' /dev/null > quiet.txt || exit 97\n"
        "\"$Z\" in.y4m c.y4m");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tty = ReadFile(dir.Path("tty.txt"));
    EXPECT_NE(tty.find("5 frames"), std::string::npos) << tty;
    EXPECT_NE(tty.find("fps"), std::string::npos) << tty;
    EXPECT_NE(tty.find("%"), std::string::npos) << "the count is known for a file: " << tty;
    EXPECT_EQ(ReadFile(dir.Path("quiet.txt")), "");
    // The last run, to c.y4m, has no terminal on stderr, so any progress text it wrote would
    // appear here.
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace zz::clitest
