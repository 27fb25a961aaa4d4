// Which OUTPUT and comparison names the command takes for what it writes, the message for the
// others, and every written photograph format against its row: what it writes reads back with
// other code than the command's, samples and the metadata the row says it carries, nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/output_format.h"
#include "support.h"

namespace zz::cli {
namespace {

struct NameCase {
    const char* output;
    Written kind;
    const char* refusal;  // a part of the message, or nullptr when the name is taken
};

const NameCase kNames[] = {
    {"out.png", Written::kPhoto, nullptr},
    {"dir.y4m/OUT.PNG", Written::kPhoto, nullptr},
    {"out", Written::kPhoto, nullptr},
    {".png", Written::kPhoto, nullptr},  // a hidden file's name, not an extension
    {"out.data", Written::kPhoto, nullptr},
    {"-", Written::kPhoto, nullptr},
    {"out.jpg", Written::kPhoto, "photographs are written as PNG; name the OUTPUT .png"},
    {"out.JPEG", Written::kPhoto, "name the OUTPUT .png"},
    {"out.y4m", Written::kPhoto, "name the OUTPUT .png"},
    {"out.webp", Written::kPhoto, "name the OUTPUT .png"},
    {"out.y4m", Written::kVideo, nullptr},
    {"out.raw", Written::kVideo, nullptr},
    {"out.png", Written::kVideo, "video is written as YUV4MPEG2; name the OUTPUT .y4m"},
    {"clip.mkv", Written::kVideo,
     "or pipe it into ffmpeg: zarididaz in.y4m - | ffmpeg -i - clip.mkv"},
};

TEST(OutputFormat, TakesItsOwnAndUnknownNamesAndRefusesOtherFormats) {
    for (const NameCase& c : kNames) {
        const std::string got = MisnamedOutput(c.output, c.kind, "in.y4m");
        if (c.refusal == nullptr) {
            EXPECT_EQ(got, "") << c.output;
        } else {
            EXPECT_NE(got.find(c.refusal), std::string::npos) << c.output << ": " << got;
        }
    }
}

// The comparison is a photograph whatever the input: a name that says otherwise, or says nothing
// the command knows, is refused.
TEST(OutputFormat, ComparisonTakesAPhotographsNameOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"cmp.png", nullptr},
        {"dir.y4m/CMP.Png", nullptr},
        {"cmp", nullptr},
        {"cmp.y4m", "the comparison is a PNG picture; name it .png"},
        {"cmp.jpg", "name it .png"},
        {"cmp.data", "name it .png"},
    };
    for (const auto& [path, refusal] : cases) {
        const std::string got = MisnamedComparison(path);
        if (refusal == nullptr) {
            EXPECT_EQ(got, "") << path;
        } else {
            EXPECT_NE(got.find(refusal), std::string::npos) << path << ": " << got;
        }
    }
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Each written format is chosen by each of its names, in any case, and its names are refused
// for the other kind of input, so that neither can be written under a name that promises the
// other; a name that says nothing gets the kind's first format.
TEST(OutputFormat, EachWrittenFormatIsChosenByItsNamesAndRefusedForTheOtherKind) {
    for (const OutputFormat& f : OutputFormats()) {
        if (f.written == Written::kNothing) continue;
        const Written other = f.written == Written::kPhoto ? Written::kVideo : Written::kPhoto;
        for (const char* ext : f.extensions) {
            if (ext == nullptr) continue;
            for (const std::string& own : {"out." + std::string(ext), "d/out." + Upper(ext)}) {
                EXPECT_EQ(MisnamedOutput(own, f.written, "in"), "") << own;
                EXPECT_EQ(&FormatFor(f.written, own), &f) << own;
                EXPECT_NE(MisnamedOutput(own, other, "in"), "") << own;
            }
        }
    }
    for (const Written kind : {Written::kPhoto, Written::kVideo})
        for (const char* name : {"-", "out", "out.data"})
            EXPECT_EQ(FormatFor(kind, name).written, kind) << name;
}

// Pixels of every value a channel can take at the picture's depth, in turn.
Photo PatternPhoto(int32_t channels, int32_t bits, PhotoMetadata metadata) {
    Photo p;
    p.width = 7;
    p.height = 5;
    p.channels = channels;
    p.bits = bits;
    p.Allocate();
    for (size_t i = 0; i < p.samples(); ++i) {
        const uint32_t v = static_cast<uint32_t>(i * 2654435761u) >> (32 - bits);
        if (bits == 8) {
            p.data[i] = static_cast<uint8_t>(v);
        } else {
            const uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(p.data.get() + 2 * i, &w, 2);
        }
    }
    p.metadata = std::move(metadata);
    return p;
}

// The metadata with only the kinds in `kinds`.
PhotoMetadata OnlyKinds(PhotoMetadata m, MetadataKinds kinds) {
    if (!(kinds & kColourTags)) {
        m.colour.gamma.reset();
        m.colour.primaries.reset();
        m.colour.srgb_intent.reset();
    }
    if (!(kinds & kIccProfile)) {
        m.colour.icc_name.clear();
        m.colour.icc_profile.clear();
    }
    if (!(kinds & kResolution)) m.resolution.reset();
    if (!(kinds & kExif)) m.exif.clear();
    if (!(kinds & kHdrTags)) {
        m.colour.cicp.reset();
        m.colour.mastering_display.clear();
        m.light_level.clear();
    }
    if (!(kinds & kSignificantBits)) m.significant_bits.reset();
    if (!(kinds & kBackground)) m.background.reset();
    return m;
}

// What a file in each written photograph format holds, read with other code than the command's.
struct Reader {
    const char* format;
    clitest::Picture (*read)(const std::string& bytes, PhotoMetadata* metadata);
};
const Reader kReaders[] = {
    {"PNG", clitest::DecodePngWithLibpng},
};

TEST(OutputFormat, EachPhotoFormatKeepsTheSamplesAndCarriesWhatItsRowSays) {
    // The sRGB tags with their own gamma and primaries; an ICC profile in the other picture, as
    // a file has one or the other.
    PhotoMetadata tagged;
    tagged.colour.gamma = 45455;
    tagged.colour.primaries = {{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}};
    tagged.colour.srgb_intent = 1;
    tagged.resolution = Resolution{3780, 2835, 1};
    tagged.exif = clitest::ExifWithOrientation(6);
    tagged.colour.cicp = {{9, 16, 0, 1}};
    tagged.colour.mastering_display = {0x8A, 0x48, 0x39, 0x08, 0x21, 0x34, 0x9B, 0xAA,
                                       0x19, 0x96, 0x08, 0xFC, 0x3D, 0x13, 0x40, 0x42,
                                       0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32};
    tagged.light_level = {0x00, 0x0F, 0x42, 0x40, 0x00, 0x03, 0x0D, 0x40};
    tagged.significant_bits = {{16, 16, 16, 10}};
    tagged.background = {{1000, 2000, 65535}};
    // Grey has one background sample and no alpha bits.
    PhotoMetadata grey_tagged = tagged;
    grey_tagged.significant_bits = {{8, 8, 8, 0}};
    grey_tagged.background = {{200, 200, 200}};
    PhotoMetadata profiled;
    profiled.colour.icc_name = "scanner";
    profiled.colour.icc_profile = clitest::FakeProfile("RGB ");
    profiled.resolution = Resolution{2, 1, 0};
    profiled.background = {{10, 20, 30}};

    for (const OutputFormat& f : OutputFormats()) {
        if (f.written != Written::kPhoto) continue;
        const Reader* reader = nullptr;
        for (const Reader& r : kReaders)
            reader = std::strcmp(r.format, f.name) == 0 ? &r : reader;
        ASSERT_NE(reader, nullptr) << f.name << " is written but this test cannot read it";
        for (const auto& [channels, bits, metadata] :
             {std::tuple{4, 16, tagged}, std::tuple{3, 8, profiled},
              std::tuple{1, 8, grey_tagged}}) {
            const Photo photo = PatternPhoto(channels, bits, metadata);
            std::string bytes;
            f.write(photo, [&](const void* data, size_t n) {
                bytes.append(static_cast<const char*>(data), n);
            });
            PhotoMetadata got;
            const clitest::Picture back = reader->read(bytes, &got);
            const std::string what = std::string(f.name) + ", " + std::to_string(channels) +
                                     " channels of " + std::to_string(bits) + " bits";
            ASSERT_EQ(back.width, photo.width) << what;
            ASSERT_EQ(back.height, photo.height) << what;
            ASSERT_EQ(back.channels, photo.channels) << what;
            ASSERT_EQ(back.bits, photo.bits) << what;
            for (size_t i = 0; i < photo.samples(); ++i)
                ASSERT_EQ(back.samples[i], photo.sample(i)) << what << ", sample " << i;
            const PhotoMetadata want = OnlyKinds(metadata, f.carries);
            EXPECT_TRUE(got.colour == want.colour) << what << ": colour description";
            EXPECT_TRUE(got.resolution == want.resolution) << what << ": resolution";
            EXPECT_EQ(got.exif, want.exif) << what << ": EXIF";
            EXPECT_EQ(got.light_level, want.light_level) << what << ": light levels";
            EXPECT_EQ(got.significant_bits, want.significant_bits) << what << ": significant bits";
            EXPECT_EQ(got.background, want.background) << what << ": background";
        }
    }
}

// A format that carries less than the photograph has says what the file is without, and only
// then.
TEST(OutputFormat, WhatAFormatLeavesOutIsNamed) {
    const OutputFormat profile_only{"Thin", {"thin"}, Written::kPhoto, nullptr, kIccProfile};
    PhotoMetadata m;
    m.colour.icc_profile = {1, 2, 3};
    EXPECT_EQ(LeftOut(profile_only, m), "");
    m.resolution = Resolution{1, 1, 0};
    m.exif = {'M', 'M', 0, 42};
    EXPECT_EQ(LeftOut(profile_only, m),
              "written without the resolution and the EXIF block, which Thin does not carry");
    m.colour.gamma = 45455;
    EXPECT_EQ(LeftOut(profile_only, m),
              "written without the colour tags (gamma, primaries, sRGB), the resolution and the "
              "EXIF block, which Thin does not carry");
    EXPECT_EQ(LeftOut(FormatFor(Written::kPhoto), m), "") << "PNG carries all of it";
}

}  // namespace
}  // namespace zz::cli
