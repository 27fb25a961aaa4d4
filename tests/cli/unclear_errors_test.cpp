// Uses that used to fail with a misleading message, or fail where they can work: numbers the
// options misread, pictures refused as "corrupt" that are unsupported or only slightly off, a
// comparison quietly not written, and outputs that the write-then-rename cannot reach (a file
// mounted over, a read-only directory, a name at the length limit, a link to a file not there
// yet, a standard output that does not block). Each either works, saying what it did differently,
// or says exactly what is wrong.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support.h"

namespace zz::clitest {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes GoodJpeg() {
    return EncodeJpeg(MakePattern(32, 24, 3, 8, 2), 85);
}

size_t FindMarker(const Bytes& jpeg, uint8_t marker) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
    return 0;
}

// The frame header says 12 bits a sample.
Bytes TwelveBitJpeg() {
    Bytes jpeg = GoodJpeg();
    jpeg[FindMarker(jpeg, 0xC0) + 4] = 12;
    return jpeg;
}

// One stray byte before the quantisation tables, as some cameras write.
Bytes JpegWithAStrayByte() {
    Bytes jpeg = GoodJpeg();
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(FindMarker(jpeg, 0xDB)), 0x00);
    return jpeg;
}

// A small PNG with `count` text chunks after its header.
Bytes PngWithTextChunks(int count) {
    const Bytes png = EncodePngWithLibpng(MakePattern(8, 8, 3, 8, 1), PngLayout::kPlain);
    const std::string keyword = "Comment";
    const Bytes with_one = WithPngChunk(png, "tEXt", Bytes(keyword.begin(), keyword.end() + 1));
    const auto header_end = with_one.begin() + 33;  // signature and header
    const auto chunk_end = header_end + static_cast<std::ptrdiff_t>(with_one.size() - png.size());
    Bytes out(with_one.begin(), chunk_end);
    for (int i = 1; i < count; ++i)
        out.insert(out.end(), header_end, chunk_end);
    out.insert(out.end(), chunk_end, with_one.end());
    return out;
}

const std::string kReference = "\"$Z\" in.png ../ref.png || exit 99\n";
const std::string kSame = "cmp -s out.png ../ref.png && echo same";

std::vector<Scenario> Scenarios() {
    const std::string long_name = std::string(245, 'a') + ".png";
    // As another user where the command runs as root, so that a directory's mode counts.
    const std::string as_user =
        "as_user() { if [ \"$(id -u)\" = 0 ]; then setpriv --reuid=65534 --regid=65534 "
        "--clear-groups \"$@\"; else \"$@\"; fi; }\n";
    return {
        Refused("option_value_a_word", "--depth abc in.png out.png",
                {"--depth", "'abc' is not a number"}),
        Refused("option_value_in_hexadecimal", "--bump 0x10 in.png out.png",
                {"--bump", "'0x10' is not a number"}),
        Refused("option_value_with_a_space", "--blur ' 2' in.png out.png",
                {"--blur", "' 2' is not a number"}),
        Refused("option_value_with_an_exponent", "--threads 1e2 in.png out.png",
                {"--threads", "not a number"}),
        Refused("option_value_too_large_for_any_number",
                "--top 99999999999999999999 in.png out.png", {"--top", "not in range 0 to 256"}),
        Refused("compare_to_an_empty_name", "--compare '' in.png out.png",
                {"--compare", "needs a file name"}),
        {.name = "twelve_bit_jpeg",
         .inputs = {{"in.jpg", TwelveBitJpeg()}},
         .script = "\"$Z\" in.jpg out.png\necho \"status $?\"",
         .out = "status 1\n",
         .err = {"in.jpg: unsupported: 12-bit JPEG"},
         .files = {"in.jpg"}},
        {.name = "png_with_200000_text_chunks",
         .inputs = {{"in.png", PngWithTextChunks(200000)}},
         .script = "\"$Z\" in.png out.png\necho \"status $?\"",
         .out = "status 1\n",
         .err = {"in.png: too many metadata chunks (200000, over the limit of 1000)"},
         .files = {"in.png"}},
        {.name = "jpeg_with_a_stray_byte_decodes_with_a_warning",
         .inputs = {{"clean.jpg", GoodJpeg()}, {"in.jpg", JpegWithAStrayByte()}},
         .script = "\"$Z\" clean.jpg ../ref.png || exit 99\n"
                   "\"$Z\" in.jpg out.png\necho \"status $?\"\n" +
                   kSame,
         .out = "status 0\nsame\n",
         .err = {"in.jpg", "1 extraneous bytes before marker 0xdb", "decoded anyway"},
         .files = {"clean.jpg", "in.jpg", "out.png"}},
        // A file asked for and not written fails the run, and says so under --quiet too; the
        // stream itself is written.
        {.name = "quiet_comparison_of_a_stream_without_frames",
         .inputs = {TextFile("in.y4m", "YUV4MPEG2 W8 H8 F25:1 C420jpeg\n")},
         .script = "\"$Z\" -q --compare cmp.png in.y4m out.y4m\necho \"status $?\"\n"
                   "cmp -s in.y4m out.y4m && echo written",
         .out = "status 1\nwritten\n",
         .err = {"cmp.png: not written: the stream has no frames"},
         .files = {"in.y4m", "out.y4m"}},
        // Where the name cannot be replaced, the finished result is written into the file.
        {.name = "output_mounted_over_is_written_in_place",
         .inputs = {PngFile("in.png"), TextFile("out.png", "earlier")},
         .script = kReference + "echo earlier > ../mounted.png\n"
                                "unshare -m sh -c 'mount --bind ../mounted.png out.png && "
                                "exec \"$Z\" in.png out.png'\necho \"status $?\"\n"
                                "cat out.png; cmp -s ../mounted.png ../ref.png && echo same",
         .out = "status 0\nearliersame\n",
         .err = {"out.png", "Device or resource busy", "written in place"},
         .files = {"in.png", "out.png"},
         .needs = kNeedMountNamespace},
        {.name = "writable_file_in_a_read_only_directory_is_written_in_place",
         .inputs = {PngFile("in.png")},
         .script = kReference + as_user +
                   "mkdir ro && echo earlier > ro/out.png && chmod 666 ro/out.png && "
                   "chmod 555 ro && chmod 755 . ..\n"
                   "as_user \"$Z\" in.png ro/out.png\necho \"status $?\"\nchmod 755 ro\n"
                   "cmp -s ro/out.png ../ref.png && echo same",
         .out = "status 0\nsame\n",
         .err = {"ro/out.png", "Permission denied", "written in place"},
         .files = {"in.png", "ro"}},
        // 249 characters: the temporary name beside it must be shorter than ".NAME.zarididaz-…".
        {.name = "name_at_the_length_limit_written_and_replaced",
         .inputs = {PngFile("in.png")},
         .script = kReference + "n=" + long_name +
                   "\n\"$Z\" in.png $n\necho \"status $?\"\n\"$Z\" in.png $n\necho \"status $?\"\n"
                   "cmp -s $n ../ref.png && echo same",
         .out = "status 0\nstatus 0\nsame\n",
         .err = {},
         .files = {long_name, "in.png"}},
        {.name = "name_at_the_length_limit_without_unnamed_files",
         .inputs = {PngFile("in.png"), TextFile(long_name, "earlier")},
         .script = kReference + "(without_proc \"$Z\" in.png " + long_name +
                   ")\necho \"status $?\"\ncmp -s " + long_name + " ../ref.png && echo same",
         .out = "status 0\nsame\n",
         .err = {},
         .files = {long_name, "in.png"},
         .needs = kNeedHiddenProc},
        // A link is followed to its end, to the file it names even when that is not there yet.
        {.name = "link_to_a_file_not_there_yet",
         .inputs = {PngFile("in.png")},
         .script = kReference +
                   "ln -s real.png out.png\n\"$Z\" in.png out.png\necho \"status $?\"\n"
                   "[ -L out.png ] && echo link\ncmp -s real.png ../ref.png && echo same",
         .out = "status 0\nlink\nsame\n",
         .err = {},
         .files = {"in.png", "out.png", "real.png"}},
        {.name = "links_to_a_file_elsewhere",
         .inputs = {PngFile("in.png")},
         .script = kReference + "mkdir d && echo earlier > d/real.png && chmod 600 d/real.png\n"
                                "ln -s d/real.png step.png && ln -s step.png out.png\n"
                                "\"$Z\" in.png out.png\necho \"status $?\"\n"
                                "[ -L out.png ] && [ -L step.png ] && echo links\n"
                                "stat -c %a d/real.png\ncmp -s d/real.png ../ref.png && echo same",
         .out = "status 0\nlinks\n600\nsame\n",
         .err = {},
         .files = {"d", "in.png", "out.png", "step.png"}},
        // Standard output made non-blocking by whoever shares it, and a reader that only starts
        // once the pipe is full.
        {.name = "non_blocking_standard_output_and_a_slow_reader",
         .inputs = {NoiseStream("in.y4m")},
         .script =
             "\"$Z\" in.y4m ../ref.y4m || exit 99\n"
             "perl -MFcntl -e 'fcntl(STDOUT, F_SETFL, fcntl(STDOUT, F_GETFL, 0) | O_NONBLOCK) "
             "or die; exec @ARGV or die' \"$Z\" in.y4m - | { sleep 0.3; cat > out.y4m; }\n"
             "echo \"status $?\"\ncmp -s out.y4m ../ref.y4m && echo same",
         .out = "status 0\nsame\n",
         .err = {},
         .files = {"in.y4m", "out.y4m"}},
    };
}

class UnclearErrors : public ::testing::TestWithParam<Scenario> {};

TEST_P(UnclearErrors, WorkOrSayExactlyWhy) {
    RunScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cli, UnclearErrors, ::testing::ValuesIn(Scenarios()), ScenarioName);

}  // namespace
}  // namespace zz::clitest
