// Bad input, bad output and bad command lines: each gets one line naming the file and the
// problem, the documented exit status, and leaves no file behind (nor touches one that was there).
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace zz::clitest {
namespace {

using Bytes = std::vector<uint8_t>;

// Each call has to give the same bytes: Cases() encodes the picture once to cut it and a second
// time to learn its length. The 20x16 size also comes back in the message the margin case expects.
Bytes GoodPng() {
    return EncodePngWithLibpng(MakePattern(20, 16, 3, 8, 1), PngLayout::kPlain);
}
Bytes GoodJpeg() {
    return EncodeJpeg(MakePattern(32, 24, 3, 8, 2), 85);
}

// Works on its own copy and hands that back. `keep` has to be no more than the current size, since
// resize would otherwise pad with zeros and the result would be longer, not cut.
Bytes Cut(Bytes bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// The PNG with its header's size replaced (and the header's checksum made right again).
Bytes PngOfSize(uint32_t w, uint32_t h) {
    Bytes png = GoodPng();
    // PNG stores sizes big-endian, width at offset 16 and height at 20, after the 8-byte signature
    // and the chunk's length and type. A width of 20000 is 0x4E20, so bytes 16 to 19 become 00 00
    // 4E 20.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    // The checksum covers the 4 type bytes and 13 data bytes from offset 12, not the length before
    // them, and is stored at offset 29. With a stale one the file could be refused as corrupt
    // before its size is looked at.
    const uLong crc = crc32(0, png.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// A byte of the compressed pixels flipped: the chunk's checksum no longer fits.
Bytes CorruptPng() {
    Bytes png = GoodPng();
    // The header chunk ends at offset 33, and the next chunk's length and type take 8 bytes, so
    // its data start at 41. The offset holds only while the encoder puts the pixel chunk straight
    // after the header.
    png[41 + 10] ^= 0x55;
    return png;
}

Bytes JpegOfSize(uint16_t w, uint16_t h) {
    Bytes jpeg = GoodJpeg();
    // Looks for the first baseline (C0) or progressive (C2) frame header, starting after the
    // two-byte start marker. The bound keeps i + 8, the last byte written, inside the buffer. If
    // neither marker turns up, the picture comes back unchanged.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // After the marker come two length bytes and one precision byte, then height before
            // width, both big-endian. A height of 30000 is 0x7530, stored as 75 30. JPEG has no
            // checksum over this header, so nothing else needs mending.
            jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(h);
            jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(w);
            break;
        }
    return jpeg;
}

// Garbage in the middle of the coded data, markers that cannot be there among it.
Bytes CorruptJpeg() {
    Bytes jpeg = GoodJpeg();
    // The last 100 bytes stay as they were, end marker included, so the file is damaged inside
    // rather than cut short. The picture has to encode to at least 200 bytes, or the unsigned
    // subtraction wraps. The filler depends only on the position, so every run sees the same
    // damage.
    for (size_t i = jpeg.size() - 200; i < jpeg.size() - 100; ++i)
        jpeg[i] = static_cast<uint8_t>(i * 37 + 11);
    return jpeg;
}

// 8 x 8 4:2:0 frames of 96 bytes; the last one cut short by `short_by` bytes.
Bytes Y4m(const std::string& header, int frames, size_t short_by = 0, size_t frame_bytes = 96) {
    // `header` comes without its newline. A `frame_bytes` other than 96 makes the data disagree
    // with the header: a 16x16 4:2:0 frame needs 384 bytes, so with 490 given, 106 are left over
    // where the second FRAME line should start.
    std::string s = header + "\n";
    for (int f = 0; f < frames; ++f)
        s += "FRAME\n" + std::string(frame_bytes, static_cast<char>(100 + f));
    // A whole frame is 6 + 96 = 102 bytes. Cutting 10 leaves 86 bytes of the last frame's samples,
    // while cutting 99 leaves just "FRA", a broken frame line. `short_by` must not exceed the
    // stream's length.
    s.resize(s.size() - short_by);
    return Bytes(s.begin(), s.end());
}

// Takes a string_view so that the zero bytes in the MP4 and WebP signatures survive; a plain C
// string would end at the first one. The callers need the `sv` suffix for the same reason.
Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// One failing run: the files to put in the scratch directory, the command line, and what must come
// of it.
struct BadCase {
    const char* name;
    std::vector<Input> inputs;
    std::string args;  // after the command
    // 1 when a file cannot be read, decoded or written; 2 when the request itself is refused, as
    // with a clashing output name, an unsuitable output type or margins that leave too little
    // picture.
    int status;
    std::vector<std::string> message;  // all in the one line on stderr
};

// `args` becomes shell text, which is how a case can redirect standard input. The MP4 signature is
// written as two adjacent literals because the "f" of "ftyp" would otherwise be read as another
// digit of the \x18 escape.
std::vector<BadCase> Cases() {
    using namespace std::string_view_literals;
    // Agrees with the 96-byte frames Y4m() writes by default: 64 luma samples and two 4x4 chroma
    // planes. Cases using it therefore fail for their own reason and not for the header.
    const std::string w8 = "YUV4MPEG2 W8 H8 F25:1 Ip C420jpeg";
    // The margin cases sit just past the limit: 16 - 6 - 7 leaves 3 rows, and 8 - 3 - 2 leaves 3
    // columns, both under 4. "./in.png" is spelled unlike "in.png", so comparing the two names as
    // text would not catch the clash.
    return {
        {"missing_input", {}, "nope.png out.png", 1, {"nope.png", "No such file"}},
        {"directory_input", {}, ". out.png", 1, {".:", "is a directory"}},
        {"empty_input", {{"in.png", {}}}, "in.png out.png", 1, {"in.png", "empty"}},
        {"png_truncated_in_the_pixels",
         {{"in.png", Cut(GoodPng(), 60)}},
         "in.png out.png",
         1,
         {"in.png", "truncated PNG"}},
        {"png_without_its_end",
         {{"in.png", Cut(GoodPng(), GoodPng().size() - 12)}},
         "in.png out.png",
         1,
         {"in.png", "truncated PNG"}},
        {"png_corrupt", {{"in.png", CorruptPng()}}, "in.png out.png", 1, {"in.png", "corrupt PNG"}},
        {"png_too_large",
         {{"in.png", PngOfSize(20000, 16)}},
         "in.png out.png",
         1,
         {"in.png", "20000x16", "beyond the limit"}},
        {"jpeg_truncated",
         {{"in.jpg", Cut(GoodJpeg(), GoodJpeg().size() - 40)}},
         "in.jpg out.png",
         1,
         {"in.jpg", "truncated JPEG"}},
        {"jpeg_corrupt", {{"in.jpg", CorruptJpeg()}}, "in.jpg out.png", 1, {"in.jpg", "JPEG"}},
        {"jpeg_too_large",
         {{"in.jpg", JpegOfSize(16, 30000)}},
         "in.jpg out.png",
         1,
         {"in.jpg", "16x30000", "beyond the limit"}},
        {"y4m_truncated_last_frame",
         {{"in.y4m", Y4m(w8, 3, 10)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "truncated", "frame 3"}},
        {"y4m_truncated_frame_line",
         {{"in.y4m", Y4m(w8, 2, 99)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "truncated", "frame 2"}},
        {"y4m_truncated_from_stdin",
         {{"in.y4m", Y4m(w8, 3, 10)}},
         "- out.y4m < in.y4m",
         1,
         {"stdin", "truncated", "frame 3"}},
        {"y4m_without_width",
         {{"in.y4m", Y4m("YUV4MPEG2 H8 C420jpeg", 1)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "width"}},
        {"y4m_bad_height",
         {{"in.y4m", Y4m("YUV4MPEG2 W8 H-8", 1)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "height", "H-8"}},
        {"y4m_unknown_chroma",
         {{"in.y4m", Y4m("YUV4MPEG2 W8 H8 C420x", 1)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "unknown chroma format", "C420x"}},
        {"y4m_depth_beyond_16",
         {{"in.y4m", Y4m("YUV4MPEG2 W8 H8 C444p17", 1)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "unknown chroma format", "C444p17"}},
        {"y4m_unknown_interlacing",
         {{"in.y4m", Y4m("YUV4MPEG2 W8 H8 Ix", 1)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "unknown interlacing", "Ix"}},
        {"y4m_unknown_range",
         {{"in.y4m", Y4m("YUV4MPEG2 W8 H8 XCOLORRANGE=WIDE", 1)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "colour range"}},
        {"y4m_too_large",
         {{"in.y4m", Y4m("YUV4MPEG2 W20000 H20000", 1)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "20000x20000", "beyond the limit"}},
        // The header promises 16 x 16 frames; the data holds 8 x 8 ones.
        {"y4m_size_not_matching_the_data",
         {{"in.y4m", Y4m("YUV4MPEG2 W16 H16", 2, 0, 96 * 5 + 10)}},
         "in.y4m out.y4m",
         1,
         {"in.y4m", "frame 2", "FRAME line"}},
        {"other_video_format",
         {{"in.mp4", Text("\0\0\0\x18"
                          "ftypisomxx"sv)}},
         "in.mp4 out.y4m",
         1,
         {"in.mp4", "MP4", "ffmpeg -i in.mp4 -f yuv4mpegpipe - | zarididaz"}},
        {"other_picture_format",
         {{"in.webp", Text("RIFF\x10\0\0\0WEBPVP8 "sv)}},
         "in.webp out.png",
         1,
         {"in.webp", "WebP", "ffmpeg -i in.webp in.png"}},
        {"unknown_format",
         {{"in.txt", Text("hello, world\n")}},
         "in.txt out.png",
         1,
         {"in.txt", "not a PNG, JPEG or YUV4MPEG2", "ffmpeg"}},
        {"output_directory_missing",
         {{"in.png", GoodPng()}},
         "in.png no/such/dir/out.png",
         1,
         {"no/such/dir/out.png", "cannot write"}},
        {"output_is_a_directory", {{"in.png", GoodPng()}}, "in.png .", 1, {"is a directory"}},
        {"output_names_the_input",
         {{"in.png", GoodPng()}},
         "in.png ./in.png",
         2,
         {"./in.png", "names the input"}},
        // Every case runs with --compare cmp.png.
        {"compare_names_the_output",
         {{"in.png", GoodPng()}},
         "in.png cmp.png",
         2,
         {"cmp.png", "--compare names the OUTPUT"}},
        {"photo_output_not_png", {{"in.png", GoodPng()}}, "in.png out.jpg", 2, {"out.jpg", "PNG"}},
        {"video_output_not_y4m",
         {{"in.y4m", Y4m(w8, 1)}},
         "in.y4m out.mp4",
         2,
         {"out.mp4", "YUV4MPEG2", "ffmpeg -i - out.mp4"}},
        {"margins_too_large_for_the_photo",
         {{"in.png", GoodPng()}},
         "--top 6 --bottom 7 in.png out.png",
         2,
         {"in.png", "less than 4x4", "20x16"}},
        {"margins_too_large_for_the_video",
         {{"in.y4m", Y4m(w8, 1)}},
         "--left 3 --right 2 in.y4m out.y4m",
         2,
         {"in.y4m", "less than 4x4", "8x8"}},
    };
}

// The instantiated suite is called Cli/BadInput, so the plain TEST(BadInput, ...) further down,
// which has a different fixture, does not clash with it.
class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, OneLineTheStatusAndNoFileLeft) {
    const BadCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> names;
    for (const Input& input : c.inputs) {
        WriteFile(dir.Path(input.name), input.bytes);
        names.push_back(input.name);
    }
    // A file already at the output's place must survive a failed run untouched.
    WriteFile(dir.Path("out.png"), std::string("earlier"));
    // Both files are planted for every case, whichever of them the case names, so no input may be
    // called out.png or out.y4m.
    WriteFile(dir.Path("out.y4m"), std::string("earlier"));
    names.push_back("out.png");
    names.push_back("out.y4m");
    // Vectors compare in order, so the expected names are sorted to match the directory listing.
    std::sort(names.begin(), names.end());

    // cmp.png is left out of `names`, so a comparison picture left behind by a failed run shows up
    // in the listing below.
    const RunResult run = RunCommand(dir, "\"$Z\" --compare cmp.png " + c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    // Has to stop the test here: on an empty string, find gives npos and size() - 1 wraps to the
    // same value, so the one-line check below would pass.
    ASSERT_FALSE(run.err.empty());
    // The first newline must also be the last character, which rules out both a second line and a
    // missing line end.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(run.err.rfind("zarididaz: ", 0), 0u) << run.err;
    for (const std::string& part : c.message)
        EXPECT_NE(run.err.find(part), std::string::npos) << "'" << part << "' in: " << run.err;
    // Also catches temporary files under names the test cannot know.
    EXPECT_EQ(dir.Files(), names);
    // The listing shows only that the file exists; its content shows that it was not rewritten.
    EXPECT_EQ(ReadFile(dir.Path("out.png")), "earlier");
    EXPECT_EQ(ReadFile(dir.Path("out.y4m")), "earlier");
}

INSTANTIATE_TEST_SUITE_P(Cli, BadInput, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BadCase>& p) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique within the suite.
                             return std::string(p.param.name);
                         });

// On standard output nothing can be taken back: the command stops before the broken frame, so
// what came out is whole frames only.
TEST(BadInput, TruncatedStreamOnStdoutStopsBetweenFrames) {
    TempDir dir;
    // Three whole frames, then a fourth with 56 of its 96 sample bytes.
    const Bytes input = Y4m("YUV4MPEG2 W8 H8 F25:1 Ip C420jpeg", 4, 40);
    WriteFile(dir.Path("in.y4m"), input);
    const RunResult run = RunCommand(dir, "\"$Z\" - - < in.y4m");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("frame 4"), std::string::npos) << run.err;
    const size_t header = std::string("YUV4MPEG2 W8 H8 F25:1 Ip C420jpeg\n").size();
    // Stops the test if the output is shorter than the header, as the unsigned subtraction below
    // would wrap. The input's header length is used, so the output's header is expected to be
    // equally long.
    ASSERT_GE(run.out.size(), header);
    EXPECT_EQ((run.out.size() - header) % (6 + 96), 0u) << run.out.size();
    // An upper bound only: 34 + 3 * 102 = 340 bytes. Fewer whole frames pass too.
    EXPECT_LE(run.out.size(), header + 3 * (6 + 96));
}

// Needs no status or inputs of its own: every case expects 2 and runs on the same valid picture,
// so the option is the only thing to refuse.
struct UsageCase {
    const char* name;
    std::string args;
    std::vector<std::string> message;
};

// Most range cases sit one step outside a limit, so a limit that is off by one shows. "--cubic
// -51" also checks that a negative number is taken as the option's value, and "--cubic=51" covers
// the joined spelling.
std::vector<UsageCase> UsageCases() {
    return {
        {"depth_over", "--depth 256", {"--depth", "0 to 255"}},
        {"depth_under", "--depth -1", {"--depth", "0 to 255"}},
        {"blur_under", "--blur 0", {"--blur", "1 to 9"}},
        {"blur_over", "--blur 10", {"--blur", "1 to 9"}},
        {"bump_over", "--bump 256", {"--bump", "0 to 255"}},
        {"cubic_under", "--cubic -51", {"--cubic", "-50 to 50"}},
        {"cubic_over", "--cubic=51", {"--cubic", "-50 to 50"}},
        {"top_over", "--top 257", {"--top", "0 to 256"}},
        {"bottom_over", "--bottom 300", {"--bottom", "0 to 256"}},
        {"left_under", "--left -1", {"--left", "0 to 256"}},
        {"right_over", "--right 1000", {"--right", "0 to 256"}},
        {"threads_zero", "--threads 0", {"--threads", "1 to 1024"}},
        {"not_a_number", "--depth lots", {"--depth"}},
        {"unknown_option", "--sharpness 3", {"--sharpness"}},
        {"compare_to_stdout", "--compare -", {"--compare"}},
    };
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, RefusedBeforeAnythingIsWritten) {
    const UsageCase& c = GetParam();
    TempDir dir;
    WriteFile(dir.Path("in.png"), GoodPng());
    const RunResult run = RunCommand(dir, "\"$Z\" " + c.args + " in.png out.png");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    for (const std::string& part : c.message)
        EXPECT_NE(run.err.find(part), std::string::npos) << "'" << part << "' in: " << run.err;
    // No earlier output is planted here, so even an empty out.png would fail the test.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.png"});
}

INSTANTIATE_TEST_SUITE_P(Cli, Usage, ::testing::ValuesIn(UsageCases()),
                         [](const ::testing::TestParamInfo<UsageCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(Usage, MissingOperandsAndTerminals) {
    TempDir dir;
    WriteFile(dir.Path("in.png"), GoodPng());
    // No operand, one and three: exactly two are accepted.
    EXPECT_EQ(RunCommand(dir, "\"$Z\"").status, 2);
    EXPECT_EQ(RunCommand(dir, "\"$Z\" in.png").status, 2);
    EXPECT_EQ(RunCommand(dir, "\"$Z\" in.png out.png extra").status, 2);
    // Pictures are not written to a terminal.
    const RunResult tty = RunCommand(dir, "script -qec '\"$Z\" in.png -' /dev/null");
    // `script` runs the command on a pseudo-terminal, and its -e option passes on the command's
    // exit status. The single quotes leave $Z to the inner shell, so Z has to be in the
    // environment.
    EXPECT_EQ(tty.status, 2);
    // The pseudo-terminal merges both of the command's streams, so the message arrives on script's
    // standard output, not in `err`.
    EXPECT_NE(tty.out.find("terminal"), std::string::npos) << tty.out;
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.png"});
}

TEST(Usage, HelpNamesEveryOptionAndVersionPrintsOneLine) {
    TempDir dir;
    const RunResult help = RunCommand(dir, "\"$Z\" --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The ranges must read as they do here, so changing an option's limits means changing this
    // list along with UsageCases(). The last entry is no option but part of the ffmpeg advice.
    for (const char* option :
         {"--depth 0..255", "--blur 1..9", "--bump 0..255", "--cubic -50..50", "--top 0..256",
          "--bottom 0..256", "--left 0..256", "--right 0..256", "--range-display", "--threads",
          "--compare", "--quiet", "--force", "--max-pixels", "--help", "--version", "yuv4mpegpipe"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const RunResult version = RunCommand(dir, "\"$Z\" --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("zarididaz ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
}

// Devices and named pipes are written in place: renaming a finished file over one would replace
// it. A fifo in the scratch directory stands for /dev/null here.
TEST(Output, NamedPipeIsWrittenInPlace) {
    TempDir dir;
    WriteFile(dir.Path("in.png"), GoodPng());
    // The reader starts in the background first, because opening a fifo for writing blocks until
    // something reads it. The closing `test -p` turns a pipe replaced by a regular file into a
    // failing status.
    const RunResult run = RunCommand(dir,
                                     "mkfifo out.fifo && (cat out.fifo > got.png &) && "
                                     "\"$Z\" in.png out.fifo && \"$Z\" in.png out.png && "
                                     "wait && test -p out.fifo");
    ASSERT_EQ(run.status, 0) << run.err;
    // The second run, into an ordinary file, supplies the bytes to expect.
    EXPECT_EQ(ReadFile(dir.Path("got.png")), ReadFile(dir.Path("out.png")));
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"got.png", "in.png", "out.fifo", "out.png"}));
}

// Stopped by a signal halfway through, the command leaves no file: the input is a pipe that
// delivers one frame and then stays open, so the command is certainly still running.
TEST(Output, SignalRemovesTheTemporaryFile) {
    TempDir dir;
    WriteFile(dir.Path("frame.y4m"), Y4m("YUV4MPEG2 W8 H8 F25:1 Ip C420jpeg", 1));
    // The feeder also runs in the background, since its open waits for a reader. `exec` makes the
    // sleep take over the feeder's process, so killing $feeder ends the sleep itself. The final
    // `exit 0` keeps the script's own status apart from the command's, which is echoed instead.
    const RunResult run = RunCommand(dir,
                                     "mkfifo in.fifo\n"
                                     "{ cat frame.y4m; exec sleep 30; } > in.fifo &\n"
                                     "feeder=$!\n"
                                     "\"$Z\" in.fifo out.y4m &\n"
                                     "pid=$!\n"
                                     "wait_written $pid 30\n"
                                     "kill -TERM $pid\n"
                                     "wait $pid\n"
                                     "echo \"status $?\"\n"
                                     "kill $feeder\n"
                                     "exit 0");
    ASSERT_EQ(run.status, 0) << run.err;
    // 143 is 128 + 15, the shell's status for a process ended by SIGTERM.
    EXPECT_EQ(run.out, "status 143\n");
    // Neither out.y4m nor a partly written file under another name may remain.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"frame.y4m", "in.fifo"}));
}

}  // namespace
}  // namespace zz::clitest
