// Which OUTPUT names the command takes for what it writes, and the message for the others.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "cli/output_format.h"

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

// Each written format's name is refused for the other kind of input, so that neither can be
// written under a name that promises the other.
TEST(OutputFormat, EachKindRefusesTheOthersExtension) {
    for (const auto& [kind, other] : {std::pair{Written::kPhoto, Written::kVideo},
                                      std::pair{Written::kVideo, Written::kPhoto}}) {
        const std::string own = std::string("out.") + FormatFor(kind).extension;
        EXPECT_EQ(MisnamedOutput(own, kind, "in"), "") << own;
        EXPECT_NE(MisnamedOutput(own, other, "in"), "") << own;
    }
}

}  // namespace
}  // namespace zz::cli
