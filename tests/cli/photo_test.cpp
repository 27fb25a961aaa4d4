// Photographs through the built command: every PNG kind and JPEG, compared sample for sample with
// the documented mapping and the module run directly.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "support.h"

namespace zz::clitest {
namespace {

// Channels, bits and layout say how the input is made and stored, out_type and out_depth what the
// output's header must say. They differ where a layout has to be expanded: a palette comes out as
// RGB, a transparent colour as an alpha channel, 1-bit grey as 8-bit grey.
struct PngKind {
    const char* name;
    int32_t channels;
    int32_t bits;
    PngLayout layout;
    int out_type;  // what the written file must be
    int out_depth;
};

// RangeDisplay picks rows by index, so new kinds go at the end. The names become parts of test
// names, which GoogleTest wants unique and made of letters, digits and underscores.
const PngKind kPngKinds[] = {
    {"grey8", 1, 8, PngLayout::kPlain, PNG_COLOR_TYPE_GRAY, 8},
    {"grey16", 1, 16, PngLayout::kPlain, PNG_COLOR_TYPE_GRAY, 16},
    {"greyalpha8", 2, 8, PngLayout::kPlain, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"greyalpha16", 2, 16, PngLayout::kPlain, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"rgb8", 3, 8, PngLayout::kPlain, PNG_COLOR_TYPE_RGB, 8},
    {"rgb16", 3, 16, PngLayout::kPlain, PNG_COLOR_TYPE_RGB, 16},
    {"rgba8", 4, 8, PngLayout::kPlain, PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"rgba16", 4, 16, PngLayout::kPlain, PNG_COLOR_TYPE_RGB_ALPHA, 16},
    {"palette", 3, 8, PngLayout::kPalette, PNG_COLOR_TYPE_RGB, 8},
    {"palettealpha", 4, 8, PngLayout::kPalette, PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"greytrns8", 1, 8, PngLayout::kGreyTrns, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"rgbtrns16", 3, 16, PngLayout::kRgbTrns, PNG_COLOR_TYPE_RGB_ALPHA, 16},
    {"grey1bit", 1, 8, PngLayout::kGrey1, PNG_COLOR_TYPE_GRAY, 8},
    {"interlaced", 3, 8, PngLayout::kAdam7, PNG_COLOR_TYPE_RGB, 8},
};

Settings DefaultSettings() {
    return Settings{};
}

Settings StrongWithMargins() {
    Settings s;
    // In the order Settings::Args spells them: depth, blur, bump, cubic, then top, bottom, left,
    // right. The four margins differ so that two sides mixed up would show; in the 61 x 47 fixture
    // they leave rows 5 to 43 and columns 7 to 58 to the filter.
    const int32_t tracks[kTrackCount] = {200, 5, 64, -20, 5, 3, 7, 2};
    std::copy(tracks, tracks + kTrackCount, s.track);
    return s;
}

Picture FixturePicture(const PngKind& kind) {
    const bool palette = kind.layout == PngLayout::kPalette;
    // The odd width leaves the last byte of a 1-bit row partly filled: 61 pixels take 8 bytes with
    // 3 bits over. A palette needs the pattern with few colours, since the encoder throws at more
    // than 256.
    Picture p = MakePattern(61, 47, kind.channels, kind.bits, 7, palette);
    // The encoder sets a bit for anything but zero, so the levels are split at the middle first;
    // otherwise nearly the whole picture would turn white.
    if (kind.layout == PngLayout::kGrey1)
        for (uint16_t& v : p.samples)
            v = v > 127 ? 255 : 0;
    return p;
}

// Every sample outside the rectangle inside the margins is the input's.
void ExpectBorderUnchanged(const Picture& in, const Picture& out, const Settings& s) {
    const int32_t top = s.track[kTrackTop], bottom = s.track[kTrackBottom];
    const int32_t left = s.track[kTrackLeft], right = s.track[kTrackRight];
    int mismatches = 0;
    for (int32_t r = 0; r < in.height; ++r)
        for (int32_t c = 0; c < in.width; ++c) {
            // Bottom and right count inward from the far edge: with 47 rows and a bottom margin of
            // 3, row 43 is the last one inside. With four zero margins nothing is outside and the
            // check holds trivially.
            const bool inside =
                r >= top && r < in.height - bottom && c >= left && c < in.width - right;
            if (inside) continue;
            for (int32_t k = 0; k < in.channels; ++k)
                mismatches += in.at(c, r, k) != out.at(c, r, k);
        }
    EXPECT_EQ(mismatches, 0);
}

void ExpectSameSamples(const Picture& expected, const Picture& actual) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.channels, expected.channels);
    ASSERT_EQ(actual.bits, expected.bits);
    size_t mismatches = 0;
    size_t first = 0;
    // The counter is raised only on a difference, so first keeps the earliest one. Samples are
    // interleaved: in an RGB picture 61 pixels wide, sample 200 is channel 2 of pixel 66, that is
    // row 1, column 5.
    for (size_t i = 0; i < expected.samples.size(); ++i)
        if (expected.samples[i] != actual.samples[i] && mismatches++ == 0) first = i;
    EXPECT_EQ(mismatches, 0u) << "first at sample " << first << ": expected "
                              << expected.samples[first] << ", got " << actual.samples[first];
}

using PhotoParam = std::tuple<PngKind, bool>;

class PngKinds : public ::testing::TestWithParam<PhotoParam> {};

TEST_P(PngKinds, MatchTheMappedModuleResult) {
    const auto& [kind, strong] = GetParam();
    const Settings settings = strong ? StrongWithMargins() : DefaultSettings();
    TempDir dir;
    const Picture source = FixturePicture(kind);
    // The first sample serves as the transparent colour, so in the grey layout at least the first
    // pixel is transparent; layouts without such a colour ignore it.
    WriteFile(dir.Path("in.png"), EncodePngWithLibpng(source, kind.layout, source.samples[0]));
    // Read back instead of reusing source, because decoding expands the file as the output is
    // expected to be: greytrns8 is written with one channel and read with two.
    const Picture in = DecodePngWithLibpng(ReadFile(dir.Path("in.png")));

    const RunResult run = RunCommand(dir, "\"$Z\"" + settings.Args() + " in.png out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const Picture out = DecodePngWithLibpng(ReadFile(dir.Path("out.png")));
    // DecodePngWithLibpng notes these two before it asks for expansion, so they describe the file
    // as stored.
    EXPECT_EQ(out.color_type, kind.out_type);
    EXPECT_EQ(out.bit_depth, kind.out_depth);

    const Picture expected = ReferencePhoto(in, settings);
    // If the filter had nothing to change, a command that merely copied its input would pass.
    EXPECT_NE(expected.samples, in.samples) << "the fixture should give the filter work";
    ExpectSameSamples(expected, out);
    ExpectBorderUnchanged(in, out, settings);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.png", "out.png"}));
}

INSTANTIATE_TEST_SUITE_P(Cli, PngKinds,
                         ::testing::Combine(::testing::ValuesIn(kPngKinds), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<PhotoParam>& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_strong_margins" : "_defaults");
                         });

struct JpegKind {
    const char* name;
    int32_t channels;
    int out_type;
};

class JpegKinds : public ::testing::TestWithParam<JpegKind> {};

// 65 x 49 is one more than a multiple of 16 both ways, so the 16 x 16 blocks of 4:2:0 are cut at
// the right and bottom edges.
TEST_P(JpegKinds, MatchTheMappedModuleResult) {
    const JpegKind kind = GetParam();
    TempDir dir;
    const std::vector<uint8_t> jpeg = EncodeJpeg(MakePattern(65, 49, kind.channels, 8, 3), 90);
    WriteFile(dir.Path("in.jpg"), jpeg);
    const RunResult run = RunCommand(dir, "\"$Z\" in.jpg out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture out = DecodePngWithLibpng(ReadFile(dir.Path("out.png")));
    EXPECT_EQ(out.color_type, kind.out_type);
    EXPECT_EQ(out.bit_depth, 8);
    // JPEG loses detail, so the reference starts from the decoded bytes and not from the pattern.
    // The command has to arrive at the same samples as DecodeJpeg for the two to agree.
    ExpectSameSamples(ReferencePhoto(DecodeJpeg(jpeg), Settings{}), out);
}

INSTANTIATE_TEST_SUITE_P(Cli, JpegKinds,
                         ::testing::Values(JpegKind{"rgb", 3, PNG_COLOR_TYPE_RGB},
                                           JpegKind{"grey", 1, PNG_COLOR_TYPE_GRAY}),
                         [](const ::testing::TestParamInfo<JpegKind>& p) {
                             return std::string(p.param.name);
                         });

// Range display inverts the rectangle: y to 4096 - y, cb and cr negated. Taken back through the
// mapping, each channel becomes nearly M - C (the rounding of y, cb and cr on the way in costs a
// little), and everything outside the rectangle stays exact.
class RangeDisplay : public ::testing::TestWithParam<PngKind> {};

// ReferencePhoto covers luma-only changes and range display negates chroma as well, so the output
// is held against the inverted input instead.
TEST_P(RangeDisplay, InvertsTheRectangleOnly) {
    const PngKind kind = GetParam();
    Settings s;
    s.range_display = true;
    // In the 61 x 47 fixture these margins leave rows 4 to 40 and columns 9 to 59. The loop bounds
    // below repeat the numbers and must change with them.
    s.track[kTrackTop] = 4;
    s.track[kTrackBottom] = 6;
    s.track[kTrackLeft] = 9;
    s.track[kTrackRight] = 1;
    TempDir dir;
    WriteFile(dir.Path("in.png"), EncodePngWithLibpng(FixturePicture(kind), kind.layout));
    const Picture in = DecodePngWithLibpng(ReadFile(dir.Path("in.png")));
    const RunResult run = RunCommand(dir, "\"$Z\"" + s.Args() + " in.png out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture out = DecodePngWithLibpng(ReadFile(dir.Path("out.png")));
    ASSERT_EQ(out.samples.size(), in.samples.size());
    ExpectBorderUnchanged(in, out, s);

    const int32_t colours = in.channels >= 3 ? 3 : 1;
    // Half a step of y, cb and cr each, through the inverse matrix (at most 1 + 1.772 steps for
    // blue), twice because both values differ from their exact ones, and the final rounding.
    const int64_t tolerance = 3 * in.max() / 4096 + 1;
    int64_t worst = 0;
    for (int32_t r = 4; r < in.height - 6; ++r)
        for (int32_t c = 9; c < in.width - 1; ++c) {
            for (int32_t k = 0; k < colours; ++k)
                worst = std::max<int64_t>(
                    worst, std::abs(int64_t{out.at(c, r, k)} - (in.max() - in.at(c, r, k))));
            // Alpha takes no part in the inversion and stays exact even inside the rectangle.
            if (in.channels == 2 || in.channels == 4) {
                EXPECT_EQ(out.at(c, r, in.channels - 1), in.at(c, r, in.channels - 1));
            }
        }
    // Integer division makes the tolerance 3 * 255 / 4096 + 1 = 1 for 8 bits and 3 * 65535 / 4096
    // + 1 = 48 for 16.
    EXPECT_LE(worst, tolerance);
}

// These rows are grey8, greyalpha16, rgb8, rgb16 and palettealpha.
INSTANTIATE_TEST_SUITE_P(Cli, RangeDisplay,
                         ::testing::Values(kPngKinds[0], kPngKinds[3], kPngKinds[4], kPngKinds[5],
                                           kPngKinds[9]),
                         [](const ::testing::TestParamInfo<PngKind>& p) {
                             return std::string(p.param.name);
                         });

// Joined by &&, the commands stop at the first that fails, and its status is the one asserted. The
// other three files must equal the single-threaded one byte for byte, so holding that one against
// the reference covers them all.
TEST(Photo, ThreadCountStdioAndSamplesGiveTheSameBytes) {
    TempDir dir;
    const RunResult run = RunCommand(dir, "cp '" ZZ_SAMPLES_DIR
                                          "/coffee.png' in.png && "
                                          "\"$Z\" --threads 1 in.png one.png && "
                                          "\"$Z\" --threads 6 in.png six.png && "
                                          "\"$Z\" in.png all.png && "
                                          "\"$Z\" --threads 3 - - < in.png > piped.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string one = ReadFile(dir.Path("one.png"));
    EXPECT_EQ(ReadFile(dir.Path("six.png")), one);
    EXPECT_EQ(ReadFile(dir.Path("all.png")), one);
    EXPECT_EQ(ReadFile(dir.Path("piped.png")), one);
    const Picture in = DecodePngWithLibpng(ReadFile(dir.Path("in.png")));
    ExpectSameSamples(ReferencePhoto(in, Settings{}), DecodePngWithLibpng(one));
}

TEST(Photo, ComparisonShowsBeforeAfterAndTheEnlargedCrop) {
    TempDir dir;
    const Picture source = MakePattern(64, 48, 3, 8, 11);
    WriteFile(dir.Path("in.png"), EncodePngWithLibpng(source, PngLayout::kPlain));
    const RunResult run = RunCommand(dir, "\"$Z\" --compare cmp.png in.png out.png");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"cmp.png", "in.png", "out.png"}));
    const Picture out = DecodePngWithLibpng(ReadFile(dir.Path("out.png")));
    const Picture cmp = DecodePngWithLibpng(ReadFile(dir.Path("cmp.png")));
    // Under a strip of 11 rows for the words, side by side with a 4-pixel gap; under them the two
    // crops of half the size, doubled.
    const int32_t gap = 4;
    const int32_t top = 11;
    ASSERT_EQ(cmp.width, 2 * 64 + gap);
    ASSERT_EQ(cmp.height, top + 48 + gap + 48);
    ASSERT_EQ(cmp.channels, 3);
    // The panels are the pictures, but for the outline that marks where the crop comes from.
    const auto panel_mismatches = [&](const Picture& picture, int32_t x0) {
        int mismatches = 0;
        for (int32_t r = 0; r < 48; ++r)
            for (int32_t c = 0; c < 64; ++c)
                for (int32_t k = 0; k < 3; ++k)
                    mismatches += cmp.at(x0 + c, top + r, k) != picture.at(c, r, k);
        return mismatches;
    };
    // A one-pixel line around the 32 x 24 crop covers 34 * 26 - 32 * 24 = 116 pixels, or 348
    // samples. This is an upper limit because a line pixel may happen to have the picture's value.
    const int outline = 3 * 2 * (32 + 24 + 2);
    EXPECT_LE(panel_mismatches(source, 0), outline);
    EXPECT_LE(panel_mismatches(out, 64 + gap), outline);
    // "before" over the left half, "after", a letter shorter, over the right one: the columns the
    // words take in the strip, which is otherwise of one colour.
    const auto word_width = [&](int32_t x0) {
        int32_t first = -1;
        int32_t last = -1;
        // The strip's top left pixel is taken as its background, so no letter may reach it. Both
        // end columns count: 3 to 40 is a width of 38, and a strip without letters gives 0.
        for (int32_t c = 0; c < 64; ++c)
            for (int32_t r = 0; r < top; ++r)
                if (cmp.at(x0 + c, r, 0) != cmp.at(0, 0, 0)) {
                    if (first < 0) first = c;
                    last = c;
                }
        return first < 0 ? 0 : last - first + 1;
    };
    EXPECT_GT(word_width(0), word_width(64 + gap));
    EXPECT_GT(word_width(64 + gap), 20);
    // The crop is enlarged pixel for pixel: every 2 x 2 block is one colour.
    int uneven = 0;
    // The crops start at row 11 + 48 + 4 = 63, and 48 rows in steps of two end at row 110, the
    // last one, so r + 1 stays in the picture.
    for (int32_t r = top + 48 + gap; r < cmp.height; r += 2)
        for (int32_t c = 0; c < 64; c += 2)
            for (int32_t k = 0; k < 3; ++k)
                uneven += cmp.at(c, r, k) != cmp.at(c + 1, r + 1, k);
    EXPECT_EQ(uneven, 0);
}

}  // namespace
}  // namespace zz::clitest
