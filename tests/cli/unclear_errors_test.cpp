// Uses that used to fail with a misleading message, or fail where they can work: numbers the
// options misread, pictures refused as "corrupt" that are unsupported or only slightly off, a
// comparison quietly not written, and outputs that the write-then-rename cannot reach (a file
// mounted over, a read-only directory, a name at the length limit, a link to a file not there
// yet, a standard output that does not block). Each either works, saying what it did differently,
// or says exactly what is wrong.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <utility>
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

// Stray bytes put in at a place: before the quantisation tables (as some cameras write them), or
// right after the start marker.
Bytes JpegWithStrayBytes(size_t at, size_t count) {
    Bytes jpeg = GoodJpeg();
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), count, 0x00);
    return jpeg;
}

// A JPEG with stray bytes decodes as the clean one does, with the decoder's warning.
Scenario StrayBytes(const char* name, size_t at, size_t count, const std::string& warning) {
    return {.name = name,
            .inputs = {{"clean.jpg", GoodJpeg()}, {"in.jpg", JpegWithStrayBytes(at, count)}},
            .script =
                "\"$Z\" clean.jpg ../ref.png || exit 99\n"
                "\"$Z\" in.jpg out.png\necho \"status $?\"\n"
                "cmp -s out.png ../ref.png && echo same",
            .out = "status 0\nsame\n",
            .err = {"in.jpg", warning, "decoded anyway"},
            .files = {"clean.jpg", "in.jpg", "out.png"}};
}

Bytes Repeated(const Bytes& chunk, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The data of a zTXt or iCCP chunk: a keyword (a profile's name), the compression method, and
// `bytes` letters deflated.
Bytes Deflated(size_t bytes) {
    const Bytes text(bytes, 'a');
    uLongf size = compressBound(text.size());
    Bytes packed(size);
    compress2(packed.data(), &size, text.data(), text.size(), 9);
    Bytes data = Text(std::string("Comment\0\0", 9));
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
    return data;
}

// A small PNG with these chunks before its image data.
Bytes PngWith(const Bytes& chunks) {
    return WithChunksBeforeData(EncodePngWithLibpng(MakePattern(8, 8, 3, 8, 1), PngLayout::kPlain),
                                chunks);
}

// in.png with the chunks that `chunks` makes, made when the test runs.
Input PngMadeWith(const std::string& name, std::function<Bytes()> chunks) {
    return {name, {}, [chunks] { return PngWith(chunks()); }};
}

// A PNG whose metadata passes a limit, counted on the chunks that are kept: refused, naming it.
Scenario OverALimit(const char* name, std::function<Bytes()> chunks, const std::string& message) {
    return {.name = name,
            .inputs = {PngMadeWith("in.png", std::move(chunks))},
            .script = "\"$Z\" in.png out.png\necho \"status $?\"",
            .out = "status 1\n",
            .err = {"in.png: " + message},
            .files = {"in.png"}};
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
        // What the option parser would misread, or say in its own words.
        Refused("output_that_begins_with_a_dash", "in.png -out.png",
                {"'-out.png' is not an option", "write ./ before it or put -- before"}),
        Refused("option_given_twice", "--depth 1 --depth=2 in.png out.png",
                {"--depth: given more than once"}),
        Refused("cpu_level_in_capitals", "--cpu AVX2 in.png out.png",
                {"--cpu: 'AVX2' is not a level; give one of plain, sse2, ssse3, avx2"}),
        Refused("cpu_level_as_a_number", "--cpu 3 in.png out.png", {"--cpu: '3' is not a level"}),
        // The next argument is not taken for the missing value: it could be a file to write.
        Refused("compare_with_nothing_after_the_equals_sign", "--compare= other.png in.png out.png",
                {"--compare: needs a file name"}),
        Refused("depth_with_nothing_after_the_equals_sign", "--depth= 200 in.png out.png",
                {"--depth: needs a value (0..255), and there is none after '='"}),
        Refused("option_without_its_value", "in.png out.png --depth",
                {"--depth: needs a value (0..255)"}),
        Refused("help_to_a_full_device", "--help > /dev/full", {"stdout: cannot write"}),
        {.name = "twelve_bit_jpeg",
         .inputs = {{"in.jpg", TwelveBitJpeg()}},
         .script = "\"$Z\" in.jpg out.png\necho \"status $?\"",
         .out = "status 1\n",
         .err = {"in.jpg: unsupported: 12-bit JPEG"},
         .files = {"in.jpg"}},
        // Chunks the command drops are skipped unread: their number and size count against no
        // limit, and a text that inflates to 9 MiB is never inflated.
        {.name = "png_dropped_chunks_cost_nothing",
         .inputs = {{"plain.png", PngWith({})},
                    PngMadeWith("in.png",
                                [] {
                                    return Repeated(
                                        PngChunk("tEXt", Text(std::string("Comment\0", 8))),
                                        200000);
                                }),
                    PngMadeWith("ztxt.png", [] { return PngChunk("zTXt", Deflated(9 << 20)); }),
                    PngMadeWith("large.png", [] { return PngChunk("tEXt", Bytes(17 << 20, 'a')); }),
                    PngMadeWith("private.png",
                                [] { return PngChunk("prVt", Bytes(17 << 20, 0)); })},
         .script =
             "\"$Z\" plain.png ../ref.png || exit 99\n"
             "for f in in ztxt large private; do \"$Z\" $f.png out.png || echo \"$f failed\"\n"
             "cmp -s out.png ../ref.png || echo \"$f differs\"; done\necho done",
         .out = "done\n",
         .err = {},
         .files = {"in.png", "large.png", "out.png", "plain.png", "private.png", "ztxt.png"}},
        OverALimit(
            "png_kept_chunk_over_16_mib", [] { return PngChunk("eXIf", Bytes(17 << 20, 0)); },
            "a metadata chunk of 17825792 bytes, over the limit of 16 MiB"),
        OverALimit(
            "png_profile_inflating_past_16_mib",
            [] { return PngChunk("iCCP", Deflated(17 << 20)); },
            "an ICC profile that inflates to more than 16 MiB"),
        OverALimit(
            "png_too_many_kept_chunks",
            [] {
                return Repeated(PngChunk("cICP", {1, 13, 0, 1}), 1001);
            },
            "too many metadata chunks (1001, over the limit of 1000)"),
        OverALimit(
            "png_kept_metadata_over_64_mib_in_all",
            [] { return Repeated(PngChunk("mDCv", Bytes(15 << 20, 0)), 5); },
            "too much metadata (78643200 bytes, over the limit of 64 MiB in all)"),
        StrayBytes("jpeg_with_a_stray_byte_decodes_with_a_warning", FindMarker(GoodJpeg(), 0xDB), 1,
                   "1 extraneous bytes before marker 0xdb"),
        StrayBytes("jpeg_with_stray_bytes_after_its_start", 2, 2,
                   "2 extraneous bytes before marker 0xe0"),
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
