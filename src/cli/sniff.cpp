/*
 * Compares the first bytes of an input with fixed signatures. SniffInput picks out the kinds that
 * have their own enum value; for the rest, DescribeOther and IsOtherPicture both go through
 * Identify, so the wording and the picture flag come from the same match. No state is kept between
 * calls.
 */
#include "cli/sniff.h"

#include <cstring>
#include <string_view>

namespace zz::cli {

namespace {

bool Starts(std::span<const uint8_t> head, std::string_view magic, size_t at = 0) {
    // The size test must come first, as it keeps memcmp inside a short head: "WEBP" at 8 needs 12
    // bytes.
    return head.size() >= at + magic.size() &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

struct Known {
    const char* description;
    bool picture;
};

Known Identify(std::span<const uint8_t> head) {
    using namespace std::string_view_literals;
    if (Starts(head, "GIF8")) return {"a GIF picture", true};
    if (Starts(head, "BM")) return {"a BMP picture", true};
    if (Starts(head, "RIFF") && Starts(head, "WEBP", 8)) return {"a WebP picture", true};
    // The sv suffix keeps the zero bytes; a plain literal would end at the first one, leaving "MM"
    // to match alone.
    if (Starts(head, "II*\0"sv) || Starts(head, "MM\0*"sv)) return {"a TIFF picture", true};
    if (Starts(head,
               "\0\0\0\x0C"
               "jP  "sv))
        return {"a JPEG 2000 picture", true};
    if (Starts(head, "ftypavif", 4) || Starts(head, "ftypheic", 4))
        return {"an AVIF or HEIF picture", true};
    // Must stay below the AVIF and HEIF test, whose signatures also begin with "ftyp" at offset 4.
    if (Starts(head, "ftyp", 4)) return {"an MP4 or QuickTime file", false};
    if (Starts(head, "\x1A\x45\xDF\xA3"sv)) return {"a Matroska or WebM file", false};
    if (Starts(head, "RIFF") && Starts(head, "AVI ", 8)) return {"an AVI file", false};
    if (Starts(head, "\0\0\x01\xBA"sv) || Starts(head, "\0\0\x01\xB3"sv))
        return {"an MPEG program stream", false};
    if (Starts(head, "OggS")) return {"an Ogg file", false};
    if (Starts(head, "FLV")) return {"an FLV file", false};
    return {"", false};
}

}  // namespace

InputKind SniffInput(std::span<const uint8_t> head) {
    if (head.empty()) return InputKind::kEmpty;
    if (Starts(head, "\x89PNG\r\n\x1A\n")) return InputKind::kPng;
    // The start-of-image marker alone: what comes before the next marker is the decoder's to judge
    // (stray bytes there are skipped with a warning, like anywhere between markers).
    if (Starts(head, "\xFF\xD8")) return InputKind::kJpeg;
    // Starts has ensured nine bytes, so head[9] is read only when a tenth exists.
    if (Starts(head, "YUV4MPEG2") && (head.size() == 9 || head[9] == ' ' || head[9] == '\n'))
        return InputKind::kY4m;
    return InputKind::kOther;
}

std::string DescribeOther(std::span<const uint8_t> head) {
    return Identify(head).description;
}

bool IsOtherPicture(std::span<const uint8_t> head) {
    return Identify(head).picture;
}

}  // namespace zz::cli
