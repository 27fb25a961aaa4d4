#include "cli/output_format.h"

#include <iterator>

namespace zz::cli {

namespace {

// Every format whose name an OUTPUT may carry, the written ones first.
constexpr OutputFormat kFormats[] = {
    {"PNG", "png"},      {"YUV4MPEG2", "y4m"}, {"JPEG", "jpg"}, {"JPEG", "jpeg"}, {"GIF", "gif"},
    {"WebP", "webp"},    {"BMP", "bmp"},       {"TIFF", "tif"}, {"TIFF", "tiff"}, {"MP4", "mp4"},
    {"Matroska", "mkv"}, {"QuickTime", "mov"}, {"AVI", "avi"},  {"WebM", "webm"},
};

}  // namespace

const OutputFormat& FormatFor(Written kind) {
    return kFormats[kind == Written::kPhoto ? 0 : 1];
}

std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = base.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string MisnamedOutput(const std::string& output, Written kind, const std::string& input) {
    if (output == "-") return {};
    const std::string ext = Extension(output);
    const OutputFormat& ours = FormatFor(kind);
    if (ext.empty() || ext == ours.extension) return {};
    bool known = false;
    for (const OutputFormat& f : kFormats)
        known = known || ext == f.extension;
    if (!known) return {};
    const std::string name_it = std::string("; name the OUTPUT .") + ours.extension;
    if (kind == Written::kPhoto)
        return std::string("photographs are written as ") + ours.name + name_it;
    return std::string("video is written as ") + ours.name + name_it +
           ", or pipe it into ffmpeg: zarididaz " + input + " - | ffmpeg -i - " + output;
}

}  // namespace zz::cli
