/*
 * Decides which format an output is written in and words the messages about names and metadata
 * that do not fit it. It all rests on one table: rows with a written kind can be produced, and the
 * others let a misleading extension be recognised. Extension reduces a path to a lower-case
 * extension, Named finds its row, and the message functions return an empty string when there is
 * nothing to report.
 */
#include "cli/output_format.h"

#include <vector>

namespace zz::cli {

namespace {

// Every format whose name an OUTPUT may carry, the written ones first; within a kind, the first
// is the one written where the name says nothing.
constexpr OutputFormat kFormats[] = {
    {"PNG",
     {"png"},
     Written::kPhoto,
     EncodePng,
     kColourTags | kIccProfile | kResolution | kExif | kHdrTags | kSignificantBits | kBackground},
    {"YUV4MPEG2", {"y4m"}, Written::kVideo},
    {"JPEG", {"jpg", "jpeg"}},
    {"GIF", {"gif"}},
    {"WebP", {"webp"}},
    {"BMP", {"bmp"}},
    {"TIFF", {"tif", "tiff"}},
    {"MP4", {"mp4"}},
    {"Matroska", {"mkv"}},
    {"QuickTime", {"mov"}},
    {"AVI", {"avi"}},
    {"WebM", {"webm"}},
};

// Expects lower case, as Extension returns it. Null slots in a row are skipped; an unknown or
// empty extension gives null.
const OutputFormat* Named(const std::string& ext) {
    for (const OutputFormat& f : kFormats)
        for (const char* e : f.extensions)
            if (e != nullptr && ext == e) return &f;
    return nullptr;
}

// "A", "A or B", "A, B or C".
std::string Alternatives(const std::vector<std::string>& words, const char* last_joint) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? last_joint : ", ";
        out += words[i];
    }
    return out;
}

// The names of the formats photographs or video are written in ("PNG or WebP"), or the
// extensions to name them by (".png or .webp").
std::string Choices(Written kind, bool extensions) {
    std::vector<std::string> words;
    for (const OutputFormat& f : kFormats)
        if (f.written == kind)
            words.push_back(extensions ? std::string(".") + f.extensions[0] : f.name);
    return Alternatives(words, " or ");
}

}  // namespace

std::span<const OutputFormat> OutputFormats() {
    return kFormats;
}

// The name counts only when its format is written for this kind; otherwise the kind's first row is
// taken. The reference points into the static table.
const OutputFormat& FormatFor(Written kind, const std::string& output) {
    const OutputFormat* named = output == "-" ? nullptr : Named(Extension(output));
    if (named != nullptr && named->written == kind) return *named;
    for (const OutputFormat& f : kFormats)
        if (f.written == kind) return f;
    return kFormats[0];  // not reached: every kind that is written has a row
}

std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // A name that merely begins with a dot, such as ".png", has no extension. Nor has
    // "out.d/photo", since the dot is sought after the last slash.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = base.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string MisnamedOutput(const std::string& output, Written kind, const std::string& input) {
    if (output == "-") return {};
    const OutputFormat* named = Named(Extension(output));
    // A missing or unknown extension passes. What is refused is a name that belongs to another
    // format, such as out.jpg for a photograph, which would hold PNG data.
    if (named == nullptr || named->written == kind) return {};
    const std::string written_as =
        Choices(kind, false) + "; name the OUTPUT " + Choices(kind, true);
    if (kind == Written::kPhoto) return "photographs are written as " + written_as;
    return "video is written as " + written_as + ", or pipe it into ffmpeg: zarididaz " + input +
           " - | ffmpeg -i - " + output;
}

std::string MisnamedComparison(const std::string& path) {
    const std::string ext = Extension(path);
    if (ext.empty()) return {};
    const OutputFormat* named = Named(ext);
    // Stricter than MisnamedOutput: an extension without a row in the table is refused too, while
    // a missing one passes.
    if (named != nullptr && named->written == Written::kPhoto) return {};
    return "the comparison is a " + Choices(Written::kPhoto, false) + " picture; name it " +
           Choices(Written::kPhoto, true);
}

std::string LeftOut(const OutputFormat& format, const PhotoMetadata& metadata) {
    // The kinds this photograph has, less those the format can hold.
    const MetadataKinds missing = KindsOf(metadata) & ~format.carries;
    std::vector<std::string> names;
    for (const MetadataKindName& k : kMetadataKindNames)
        if (missing & k.kind) names.push_back(k.name);
    if (names.empty()) return {};
    return "written without " + Alternatives(names, " and ") + ", which " + format.name +
           " does not carry";
}

}  // namespace zz::cli
