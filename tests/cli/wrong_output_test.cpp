// Pictures that used to come out wrong with no word said: a JPEG or PNG turned by its EXIF
// orientation lost the tag (and so came out sideways), a colour profile was dropped (an Adobe RGB
// picture became untagged sRGB), and deep y4m samples above their depth's maximum were silently
// rewritten. Now the tag and the profile are carried, into the comparison too, which is drawn
// upright, and such a stream is refused where the bad sample is.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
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

std::vector<Scenario> Scenarios() {
    const Bytes turned = Jpeg(3, ExifWithOrientation(6), {});
    const Bytes rgb_profile = FakeProfile("RGB ");
    const Bytes grey_profile = FakeProfile("GRAY");
    const Bytes png = EncodePngWithLibpng(MakePattern(40, 24, 3, 8, 4), PngLayout::kPlain);
    const std::string compare = "\"$Z\" --compare cmp.png ";
    return {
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

}  // namespace
}  // namespace zz::clitest
