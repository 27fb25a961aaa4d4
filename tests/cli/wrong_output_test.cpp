// Pictures that used to come out wrong with no word said: a JPEG or PNG turned by its EXIF
// orientation lost the tag (and so came out sideways), a colour profile was dropped (an Adobe RGB
// picture became untagged sRGB), and deep y4m samples above their depth's maximum were silently
// rewritten. Now the tag and the profile are carried, into the comparison too, which is drawn
// upright, and such a stream is refused where the bad sample is.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace zz::clitest {
namespace {

using Bytes = std::vector<uint8_t>;

// The comparison's strip of words over the panels, for pictures of this size.
constexpr int32_t kLabelRows = 11;

Picture ReadPng(const TempDir& dir, const std::string& name) {
    return DecodePngWithLibpng(ReadFile(dir.Path(name)));
}

Bytes Jpeg(int32_t channels, const Bytes& exif, const Bytes& icc) {
    return WithJpegMarkers(EncodeJpeg(MakePattern(40, 24, channels, 8, 3), 90), exif, icc);
}

// An iCCP chunk's data: name, compression method, the profile deflated.
Bytes IccpChunk(const Bytes& profile) {
    Bytes data = {'s', 'c', 'a', 'n', 'n', 'e', 'r', 0, 0};
    uLongf size = compressBound(profile.size());
    Bytes packed(size);
    compress(packed.data(), &size, profile.data(), profile.size());
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
    return data;
}

// 8 x 8 frames of 16-bit little-endian words, all `fill` but for one word set to `value`.
Input DeepStream(const std::string& chroma, size_t words, int frames, uint16_t fill,
                 int bad_frame = 0, size_t bad_word = 0, uint16_t value = 0) {
    std::string s = "YUV4MPEG2 W8 H8 F25:1 Ip C" + chroma + "\n";
    for (int f = 1; f <= frames; ++f) {
        s += "FRAME\n";
        for (size_t i = 0; i < words; ++i) {
            const uint16_t v = f == bad_frame && i == bad_word ? value : fill;
            s += static_cast<char>(v & 0xFF);
            s += static_cast<char>(v >> 8);
        }
    }
    return {"in.y4m", Bytes(s.begin(), s.end())};
}

// The comparison's before panel is the picture as shown: stored pixel (y, H - 1 - x) at (x, y)
// for orientation 6, a quarter turn clockwise. The outline of the crop may cover some of it.
void ExpectUprightPanel(const TempDir& dir, const Bytes& jpeg) {
    const Picture stored = DecodeJpeg(jpeg);
    const Picture cmp = ReadPng(dir, "cmp.png");
    const int32_t w = stored.height;
    const int32_t h = stored.width;
    ASSERT_EQ(cmp.width, 2 * w + 4);
    ASSERT_EQ(cmp.height, kLabelRows + h + 4 + h);
    int mismatches = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t k = 0; k < 3; ++k)
                mismatches +=
                    cmp.at(x, kLabelRows + y, k) != stored.at(y, stored.height - 1 - x, k);
    EXPECT_LE(mismatches, 3 * 2 * (w / 2 + h / 2 + 2)) << "more than the outline differs";
}

using Chunks = std::vector<std::pair<std::string, Bytes>>;

// The colour of a palette PNG's first entry.
Bytes PaletteEntry0(const Bytes& png) {
    for (const auto& [type, data] : PngChunks(std::string(png.begin(), png.end())))
        if (type == "PLTE") return Bytes(data.begin(), data.begin() + 3);
    return {0, 0, 0};
}

// The chunks of these types that a PNG has, in its order.
Chunks ChunksOf(const TempDir& dir, const std::string& name,
                const std::vector<std::string>& types) {
    Chunks found;
    for (auto& chunk : PngChunks(ReadFile(dir.Path(name))))
        if (std::find(types.begin(), types.end(), chunk.first) != types.end())
            found.push_back(std::move(chunk));
    return found;
}

const std::vector<std::string> kColourChunks = {"cICP", "mDCv", "cLLI", "sBIT", "bKGD"};

// A picture with the given chunks before its data; out.png and cmp.png must then have exactly
// the chunks listed of kColourChunks.
Scenario Carried(const char* name, const Bytes& png, const Chunks& in, const Chunks& out,
                 const Chunks& cmp) {
    Bytes chunks;
    for (const auto& [type, data] : in) {
        const Bytes chunk = PngChunk(type.c_str(), data);
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    return {.name = name,
            .inputs = {{"in.png", WithChunksBeforeData(png, chunks)}},
            .script = "\"$Z\" --compare cmp.png in.png out.png\necho \"status $?\"",
            .out = "status 0\n",
            .err = {},
            .files = {"cmp.png", "in.png", "out.png"},
            .check = [out, cmp](const TempDir& dir) {
                EXPECT_EQ(ChunksOf(dir, "out.png", kColourChunks), out);
                EXPECT_EQ(ChunksOf(dir, "cmp.png", kColourChunks), cmp);
            }};
}

std::vector<Scenario> Scenarios() {
    // BT.2020 and PQ, full range; a mastering display's colour volume; light levels of 1000 and
    // 400 cd/m2.
    const Bytes cicp = {9, 16, 0, 1};
    const Bytes mdcv = {0x8A, 0x48, 0x39, 0x08, 0x21, 0x34, 0x9B, 0xAA, 0x19, 0x96, 0x08, 0xFC,
                        0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32};
    const Bytes clli = {0x00, 0x98, 0x96, 0x80, 0x00, 0x3D, 0x09, 0x00};
    const Bytes rgb16 = EncodePngWithLibpng(MakePattern(24, 16, 3, 16, 5), PngLayout::kPlain);
    const Bytes rgba8 = EncodePngWithLibpng(MakePattern(24, 16, 4, 8, 5), PngLayout::kPlain);
    const Bytes palette =
        EncodePngWithLibpng(MakePattern(24, 16, 3, 8, 5, true), PngLayout::kPalette);
    Picture two_levels = MakePattern(24, 16, 1, 8, 5);
    for (uint16_t& v : two_levels.samples)
        v = v > 127 ? 255 : 0;
    const Bytes grey1 = EncodePngWithLibpng(two_levels, PngLayout::kGrey1);
    const Bytes turned = Jpeg(3, ExifWithOrientation(6), {});
    const Bytes rgb_profile = FakeProfile("RGB ");
    const Bytes grey_profile = FakeProfile("GRAY");
    const Bytes png = EncodePngWithLibpng(MakePattern(40, 24, 3, 8, 4), PngLayout::kPlain);
    const std::string compare = "\"$Z\" --compare cmp.png ";
    return {
        // HDR: the filter changes samples, not what they mean, so cICP, mDCv and cLLI stay; the
        // comparison keeps the samples' encoding and display, not the frame's light levels.
        Carried("hdr_chunks_are_carried", rgb16,
                {{"cICP", cicp}, {"mDCv", mdcv}, {"cLLI", clli}, {"sBIT", {10, 10, 10}}},
                {{"cICP", cicp}, {"mDCv", mdcv}, {"cLLI", clli}}, {{"cICP", cicp}, {"mDCv", mdcv}}),
        // The filter uses every bit of grey and colour; alpha passes through with its own figure.
        // The background is in the samples the picture has now.
        Carried("significant_alpha_bits_and_background_are_kept", rgba8,
                {{"sBIT", {5, 6, 5, 4}}, {"bKGD", {0, 10, 0, 20, 0, 30}}},
                {{"sBIT", {8, 8, 8, 4}}, {"bKGD", {0, 10, 0, 20, 0, 30}}}, {}),
        Carried("palette_background_becomes_its_colour", palette, {{"bKGD", {0}}},
                {{"bKGD",
                  {0, PaletteEntry0(palette)[0], 0, PaletteEntry0(palette)[1], 0,
                   PaletteEntry0(palette)[2]}}},
                {}),
        Carried("one_bit_grey_background_scaled_as_the_samples", grey1, {{"bKGD", {0, 1}}},
                {{"bKGD", {0, 255}}}, {}),
        {.name = "jpeg_orientation_is_carried_and_the_comparison_stands_upright",
         .inputs = {{"in.jpg", turned}},
         .script = compare + "in.jpg out.png\necho \"status $?\"",
         .out = "status 0\n",
         .err = {},
         .files = {"cmp.png", "in.jpg", "out.png"},
         .check =
             [turned](const TempDir& dir) {
                 const Picture out = ReadPng(dir, "out.png");
                 EXPECT_EQ(out.exif, ExifWithOrientation(6));
                 EXPECT_EQ(out.width, 40) << "the pixels stay as stored";
                 EXPECT_TRUE(ReadPng(dir, "cmp.png").exif.empty()) << "drawn upright already";
                 ExpectUprightPanel(dir, turned);
             }},
        {.name = "png_exif_is_carried",
         .inputs = {{"in.png", WithPngChunk(png, "eXIf", ExifWithOrientation(8))}},
         .script = "\"$Z\" in.png out.png\necho \"status $?\"",
         .out = "status 0\n",
         .err = {},
         .files = {"in.png", "out.png"},
         .check =
             [](const TempDir& dir) {
                 EXPECT_EQ(ReadPng(dir, "out.png").exif, ExifWithOrientation(8));
             }},
        {.name = "jpeg_profile_is_carried_into_the_output_and_the_comparison",
         .inputs = {{"in.jpg", Jpeg(3, {}, rgb_profile)}},
         .script = compare + "in.jpg out.png\necho \"status $?\"",
         .out = "status 0\n",
         .err = {},
         .files = {"cmp.png", "in.jpg", "out.png"},
         .check =
             [rgb_profile](const TempDir& dir) {
                 EXPECT_EQ(ReadPng(dir, "out.png").icc, rgb_profile);
                 EXPECT_EQ(ReadPng(dir, "cmp.png").icc, rgb_profile);
             }},
        // The comparison is RGB: a grey profile cannot describe it, and stays off it.
        {.name = "grey_profile_is_carried_into_the_grey_output_only",
         .inputs = {{"in.jpg", Jpeg(1, {}, grey_profile)}},
         .script = compare + "in.jpg out.png\necho \"status $?\"",
         .out = "status 0\n",
         .err = {},
         .files = {"cmp.png", "in.jpg", "out.png"},
         .check =
             [grey_profile](const TempDir& dir) {
                 EXPECT_EQ(ReadPng(dir, "out.png").icc, grey_profile);
                 EXPECT_TRUE(ReadPng(dir, "cmp.png").icc.empty());
             }},
        {.name = "png_profile_reaches_the_comparison",
         .inputs = {{"in.png", WithPngChunk(png, "iCCP", IccpChunk(rgb_profile))}},
         .script = compare + "in.png out.png\necho \"status $?\"",
         .out = "status 0\n",
         .err = {},
         .files = {"cmp.png", "in.png", "out.png"},
         .check = [rgb_profile](
                      const TempDir& dir) { EXPECT_EQ(ReadPng(dir, "cmp.png").icc, rgb_profile); }},
        // 4:2:0 at 10 bits: 64 luma words, then 16 of Cb; the first Cb word of frame 2 is 0xFFFF.
        {.name = "ten_bit_sample_above_the_maximum_is_refused",
         .inputs = {DeepStream("420p10", 96, 3, 512, 2, 64, 0xFFFF)},
         .script = "\"$Z\" in.y4m out.y4m\necho \"status $?\"",
         .out = "status 1\n",
         .err = {"in.y4m: frame 2: sample 65535 in the Cb plane (column 0, row 0) is above the "
                 "10-bit maximum of 1023"},
         .files = {"in.y4m"}},
        // On standard output nothing can be taken back: it stops before the frame.
        {.name = "twelve_bit_luma_above_the_maximum_stops_standard_output",
         .inputs = {DeepStream("mono12", 64, 2, 100, 1, 8 + 3, 4096)},
         .script = "\"$Z\" in.y4m - > out.y4m\necho \"status $?\"\ncat out.y4m",
         .out = "status 1\nYUV4MPEG2 W8 H8 F25:1 Ip Cmono12\n",
         .err = {"frame 1: sample 4096 in the Y plane (column 3, row 1)", "12-bit maximum of 4095"},
         .files = {"in.y4m", "out.y4m"}},
        {.name = "ten_bit_samples_at_the_maximum_pass",
         .inputs = {DeepStream("444p10", 192, 2, 1023)},
         .script = "\"$Z\" in.y4m out.y4m\necho \"status $?\"",
         .out = "status 0\n",
         .err = {},
         .files = {"in.y4m", "out.y4m"}},
        {.name = "sixteen_bit_samples_use_the_whole_word",
         .inputs = {DeepStream("mono16", 64, 2, 0xFFFF)},
         .script = "\"$Z\" in.y4m out.y4m\necho \"status $?\"",
         .out = "status 0\n",
         .err = {},
         .files = {"in.y4m", "out.y4m"}},
    };
}

class WrongOutput : public ::testing::TestWithParam<Scenario> {};

TEST_P(WrongOutput, ComesOutAsItShouldOrIsRefused) {
    RunScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cli, WrongOutput, ::testing::ValuesIn(Scenarios()), ScenarioName);

// The luma samples that come back unchanged wherever the warp writes, as the README lists them:
// in limited range, those whose filter luma lies within the warp's limits of -278 to 4468, from
// lowest to highest; in full range, every one.
struct Unchanged {
    int32_t bits;
    uint32_t lowest;
    uint32_t highest;
};
constexpr Unchanged kLimitedRange[] = {{8, 1, 255},     {9, 2, 510},      {10, 5, 1020},
                                       {11, 9, 2039},   {12, 18, 4078},   {13, 36, 8157},
                                       {14, 72, 16314}, {15, 143, 32629}, {16, 285, 65258}};

// A mono frame holding every sample value of its depth where the warp writes (columns 1 to w - 3
// and rows 1 to h - 3: there, with --depth 0, every position is a whole pixel); mid grey around.
Stream EveryValue(int32_t bits, bool full_range) {
    const uint32_t values = 1u << bits;
    Stream s;
    s.bits = bits;
    s.width = static_cast<int32_t>(std::min<uint32_t>(16384, values + 3));
    s.height = static_cast<int32_t>((values + s.width - 4) / (s.width - 3)) + 3;
    s.planes = 1;
    s.shift_x = s.shift_y = 0;
    s.full_range = full_range;
    s.header = "YUV4MPEG2 W" + std::to_string(s.width) + " H" + std::to_string(s.height) +
               " F25:1 Ip Cmono" + (bits > 8 ? std::to_string(bits) : "") +
               (full_range ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED");
    const size_t bytes = bits > 8 ? 2 : 1;
    std::vector<uint8_t> frame(static_cast<size_t>(s.width) * s.height * bytes);
    uint32_t next = 0;
    for (int32_t r = 0; r < s.height; ++r)
        for (int32_t c = 0; c < s.width; ++c) {
            const bool inside = c >= 1 && c <= s.width - 3 && r >= 1 && r <= s.height - 3;
            const uint32_t v = inside ? std::min(next++, values - 1) : values / 2;
            const size_t i = static_cast<size_t>(r) * s.width + c;
            if (bytes == 2) {
                frame[2 * i] = static_cast<uint8_t>(v);
                frame[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                frame[i] = static_cast<uint8_t>(v);
            }
        }
    s.frame_lines = {"FRAME"};
    s.frames = {frame};
    return s;
}

// At every depth, in both ranges, each value at the warp's places comes back unchanged exactly
// when the README says it does, and any other moves towards the range.
TEST(WrongOutput, LumaComesBackUnchangedExactlyWithinTheWarpsLimits) {
    for (const bool full : {false, true}) {
        for (const Unchanged& u : kLimitedRange) {
            SCOPED_TRACE(std::to_string(u.bits) + (full ? " bits, full range" : " bits, limited"));
            const uint32_t lowest = full ? 0 : u.lowest;
            const uint32_t highest = full ? (1u << u.bits) - 1 : u.highest;
            TempDir dir;
            const Stream in = EveryValue(u.bits, full);
            WriteFile(dir.Path("in.y4m"), in.Bytes());
            ASSERT_EQ(RunCommand(dir, "\"$Z\" --depth 0 in.y4m out.y4m").status, 0);
            const Stream out = ParseStream(ReadFile(dir.Path("out.y4m")));
            ASSERT_EQ(out.frames.size(), 1u);
            int wrong = 0;
            for (int32_t r = 1; r <= in.height - 3; ++r)
                for (int32_t c = 1; c <= in.width - 3; ++c) {
                    const uint32_t was = in.Sample(0, 0, c, r);
                    const uint32_t now = out.Sample(0, 0, c, r);
                    const bool kept = was >= lowest && was <= highest;
                    wrong += kept ? now != was : was < lowest ? now <= was : now >= was;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
}  // namespace zz::clitest
