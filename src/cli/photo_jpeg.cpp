// JPEG in, through libjpeg's own interface rather than TurboJPEG's: only it gives the APP1 (EXIF)
// and APP2 (ICC profile) markers, the reason behind an error (a 12-bit picture is not a corrupt
// one), and every warning as it comes, so that stray bytes between markers can be let through
// while damaged image data is not.
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/errors.h"
#include "cli/photo_io.h"

namespace zz::cli {

namespace {

// As TurboJPEG's limit: a progressive file of thousands of tiny scans is built to take forever.
constexpr int kMaxScans = 500;

// libjpeg reports errors through a callback that must not return; it jumps back to the call
// into the library. Everything it touches lives in this struct, outside the frames that call
// setjmp, and those frames hold no object with a destructor.
struct JpegErrors {
    jpeg_error_mgr mgr;  // first, so that the library's pointer to it is a pointer to this
    std::jmp_buf jump;
    char error[JMSG_LENGTH_MAX];
    int error_code;
    int error_parameter;
    bool end_of_file;                // the data ended early
    char harmless[JMSG_LENGTH_MAX];  // the first warning that lost nothing
};

struct JpegDecoder {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};
    bool created = false;

    JpegDecoder() = default;
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
    ~JpegDecoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

JpegErrors& ErrorsOf(j_common_ptr cinfo) {
    return *reinterpret_cast<JpegErrors*>(cinfo->err);
}

void OnError(j_common_ptr cinfo) {
    JpegErrors& e = ErrorsOf(cinfo);
    (*cinfo->err->format_message)(cinfo, e.error);
    e.error_code = cinfo->err->msg_code;
    e.error_parameter = cinfo->err->msg_parm.i[0];
    std::longjmp(e.jump, 1);
}

// Warnings that lose nothing of the picture: bytes between markers (which the library skips), a
// newer JFIF revision, an unknown Adobe transform code, an ICC marker we then do without.
bool Harmless(int code) {
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM ||
           code == JWRN_BOGUS_ICC;
}

// Any other warning stops the decoding at once: the library would carry on over damaged or
// missing data, filling in grey (and, for a file cut short, writing out every row it announced).
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    JpegErrors& e = ErrorsOf(cinfo);
    const int code = cinfo->err->msg_code;
    if (!Harmless(code)) {
        e.end_of_file = code == JWRN_JPEG_EOF;
        OnError(cinfo);
    }
    if (e.harmless[0] == '\0') (*cinfo->err->format_message)(cinfo, e.harmless);
}

void OnProgress(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (!common->is_decompressor || !cinfo->progressive_mode ||
        cinfo->input_scan_number <= kMaxScans)
        return;
    JpegErrors& e = ErrorsOf(common);
    std::snprintf(e.error, sizeof e.error, "Progressive JPEG image has more than %d scans",
                  kMaxScans);
    std::longjmp(e.jump, 1);
}

// Each of these returns false when the library gave up (the reason is in d.errors).
bool ReadHeader(JpegDecoder& d, std::span<const uint8_t> bytes) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

bool ReadIcc(JpegDecoder& d, JOCTET** data, unsigned int* length) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_read_icc_profile(&d.cinfo, data, length);
    return true;
}

bool ReadPixels(JpegDecoder& d, uint8_t* out, int channels) {
    if (setjmp(d.errors.jump)) return false;
    d.cinfo.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    d.cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d.cinfo);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = out + size_t{d.cinfo.output_scanline} * d.cinfo.output_width * channels;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// The message for data the library could not (or not wholly) decode.
[[noreturn]] void Refuse(const JpegErrors& e, std::span<const uint8_t> bytes, const char* reason) {
    if (e.error_code == JERR_BAD_PRECISION)
        throw FormatError("unsupported: " + std::to_string(e.error_parameter) + "-bit JPEG");
    if (e.error_code == JERR_SOF_UNSUPPORTED || e.error_code == JERR_NOT_COMPILED)
        throw FormatError(std::string("unsupported JPEG (") + reason + ")");
    // A complete file ends with its end-of-image marker; without it, the failure is most likely
    // the cut.
    const bool ends = bytes.size() >= 2 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9;
    if (e.end_of_file || !ends) throw FormatError(std::string("truncated JPEG (") + reason + ")");
    throw FormatError(std::string("corrupt JPEG (") + reason + ")");
}

// The EXIF block of an APP1 marker, as PNG's eXIf chunk holds it: the TIFF structure after the
// "Exif\0\0" signature.
std::vector<uint8_t> ExifOf(const jpeg_decompress_struct& cinfo) {
    static constexpr uint8_t kSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof kSignature + 8) continue;
        if (std::memcmp(m->data, kSignature, sizeof kSignature) != 0) continue;
        const uint8_t* tiff = m->data + sizeof kSignature;
        const bool intel = tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0;
        const bool motorola = tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42;
        const uint8_t* end = m->data + m->data_length;
        if (intel || motorola) return std::vector<uint8_t>(tiff, end);
    }
    return {};
}

}  // namespace

Photo DecodeJpeg(std::span<const uint8_t> bytes, int64_t max_pixels,
                 std::vector<std::string>* warnings) {
    JpegDecoder d;
    d.cinfo.err = jpeg_std_error(&d.errors.mgr);
    d.errors.mgr.error_exit = OnError;
    d.errors.mgr.emit_message = OnMessage;
    d.progress.progress_monitor = OnProgress;
    if (!ReadHeader(d, bytes)) Refuse(d.errors, bytes, d.errors.error);
    const int64_t width = d.cinfo.image_width;
    const int64_t height = d.cinfo.image_height;
    CheckSides("picture", width, height);
    CheckPixelCap("picture", width, height, max_pixels);
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK)
        throw FormatError("CMYK JPEG pictures are not supported");

    Photo photo;
    photo.width = static_cast<int32_t>(width);
    photo.height = static_cast<int32_t>(height);
    photo.bits = 8;
    photo.channels = d.cinfo.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
    photo.metadata.exif = ExifOf(d.cinfo);
    JOCTET* icc = nullptr;
    unsigned int icc_length = 0;
    if (ReadIcc(d, &icc, &icc_length) && icc) {
        photo.metadata.colour.icc_name = "ICC profile";
        photo.metadata.colour.icc_profile.assign(icc, icc + icc_length);
    }
    std::free(icc);

    // Not cleared: only the rows the data actually holds get written and take memory.
    photo.Allocate();
    if (!ReadPixels(d, photo.data.get(), photo.channels)) Refuse(d.errors, bytes, d.errors.error);
    if (d.errors.harmless[0] != '\0' && warnings)
        warnings->push_back(std::string(d.errors.harmless) + "; decoded anyway");
    return photo;
}

}  // namespace zz::cli
