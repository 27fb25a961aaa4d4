/*
 * Runs the built command through bash in a scratch directory, and makes the inputs and the
 * reference results its output is held against. A scenario writes its inputs, runs its script,
 * then compares standard output, parts of standard error and the files left behind. Pictures and
 * streams come from fixed seeds and pass through libpng, TurboJPEG or the stream parser on their
 * way in and out. The references map samples to luma, run the module in this process and add the
 * change in luma back to the input's samples. The module's weights outlive a host, so they are
 * rebuilt before each reference frame.
 */
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/embedded_host.h"

namespace zz::clitest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp writes the final name over the X characters in place, so the pattern has to be a
    // modifiable string.
    std::string pattern = (fs::temp_directory_path() / "zarididaz-cli-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // The command works one level below the root. Its script, standard output and standard error
    // are kept in the root itself, where Files does not list them.
    work_ = root_ + "/work";
    fs::create_directory(work_);
}

// A scenario may have taken the write permission off the work directory, and its entries could not
// be removed then, so the owner's rights are put back first. Errors are dropped because a
// destructor must not throw.
TempDir::~TempDir() {
    std::error_code ignored;
    fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

// Lists one level only: a subdirectory appears by its own name and its contents do not.
std::vector<std::string> TempDir::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Expected lists are compared element by element and so have
    // to be written in this byte order, capitals before small letters.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// For scripts that stop the command halfway: how far it has written its output file, found
// through the descriptors it holds, since an unfinished output has no name (or a temporary one).
constexpr const char* kShellHelpers = R"sh(
written() {
  local n=0 f s
  for f in /proc/$1/fd/*; do
    case "$(readlink "$f")" in *' (deleted)'|*.zarididaz-*) ;; *) continue ;; esac
    s=$(stat -Lc %s "$f" 2>/dev/null) && [ "$s" -gt "$n" ] && n=$s
  done
  echo $n
}
# Becomes a command where /proc is hidden (and so no unnamed file can be linked in): the shell
# that calls it is replaced, so "without_proc ... &" gives the command's own pid in $!, and a
# command in the foreground is run as "(without_proc ...)". (A function body in a subshell of its
# own would fork once more in the background, and a signal to $! would then miss the command.)
without_proc() {
  exec unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh "$@"
}
wait_written() {
  local i
  for i in $(seq 400); do [ "$(written $1)" -gt "$2" ] && return 0; sleep 0.05; done
  echo "pid $1 did not write $2 bytes" >&2
  return 1
}
)sh";

}  // namespace

// The command goes into a script file, so its quotes and line breaks need no further escaping.
// With pipefail a pipeline fails if any of its parts does. A second call on the same directory
// overwrites the script and both captured outputs, while the work directory keeps its files.
RunResult RunCommand(const TempDir& dir, const std::string& command) {
    const std::string script = dir.root() + "/command.sh";
    WriteFile(script, std::string("set -o pipefail\nexport Z='" ZZ_COMMAND "'\n") + kShellHelpers +
                          "cd '" + dir.work() + "'\n" + command + "\n");
    const std::string out = dir.root() + "/stdout";
    const std::string err = dir.root() + "/stderr";
    const int raw = std::system(("bash '" + script + "' >'" + out + "' 2>'" + err + "'").c_str());
    RunResult result;
    // This is the status of the script's last command, or of its exit. If bash itself dies of a
    // signal, the number follows the shell's own convention: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

namespace {

// Empty when the machine has what the scenario needs; else what it lacks.
std::string Missing(unsigned needs, const TempDir& dir) {
    if ((needs & kNeedRoot) && geteuid() != 0) return "not root: files cannot be given away";
    // Hiding /proc is done with a mount in a namespace of its own, so both needs depend on
    // unshare. Whether it is permitted is found by trying it.
    if ((needs & (kNeedMountNamespace | kNeedHiddenProc)) &&
        RunCommand(dir, "unshare -m true").status != 0)
        return "no mount namespace of our own here";
#if defined(__SANITIZE_ADDRESS__)
    if (needs & kNeedHiddenProc) return "AddressSanitizer needs the /proc this hides";
#endif
    if (needs & kNeedUnnamedFiles) {
        // Support for unnamed files depends on the file system, so the probe opens one in the very
        // directory the scenario will use. It has no name and is gone once closed.
        const int fd = open(dir.work().c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (fd < 0) return "the scratch file system has no O_TMPFILE";
        close(fd);
        // Giving an unnamed file its name goes through /proc/self/fd, which takes search
        // permission on that directory.
        if (access("/proc/self/fd", X_OK) != 0) return "no /proc to link unnamed files through";
    }
    return {};
}

}  // namespace

// The script's own status is not compared, so scenarios echo the status they care about into
// standard output. A preparation step that ends the script with exit 99 shows up as output that is
// not there.
void RunScenario(const Scenario& c) {
    TempDir dir;
    const std::string missing = Missing(c.needs, dir);
    // GTEST_SKIP returns from this function, so nothing is written or run when a need is not met.
    if (!missing.empty()) GTEST_SKIP() << missing;
    // A generator takes precedence over stored bytes, and it is called here, when the scenario
    // runs, not when the table is built.
    for (const Input& input : c.inputs)
        WriteFile(dir.Path(input.name), input.make ? input.make() : input.bytes);
    const RunResult run = RunCommand(dir, c.script);
    EXPECT_EQ(run.out, c.out) << run.err;
    // Each part may stand anywhere in standard error; an empty list leaves that text unchecked.
    for (const std::string& part : c.err)
        EXPECT_NE(run.err.find(part), std::string::npos) << "'" << part << "' in: " << run.err;
    EXPECT_EQ(dir.Files(), c.files);
    // The check has to run before the function returns, since dir deletes the files on its way
    // out.
    if (c.check) c.check(dir);
}

// For command lines that must be turned down with status 2. The file list holds just the input, so
// an output created before the refusal would fail the scenario too.
Scenario Refused(const char* name, const std::string& args, std::vector<std::string> err) {
    return {.name = name,
            .inputs = {PngFile("in.png")},
            .script = "\"$Z\" " + args + "\necho \"status $?\"",
            .out = "status 2\n",
            .err = std::move(err),
            .files = {"in.png"}};
}

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
    return info.param.name;
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are with the system
// before a command is started to read them. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

bool Exists(const std::string& path) {
    return fs::exists(path);
}

// Draws a diagonal ramp with six flat discs over it and a little noise, which gives a filter
// slopes, hard edges and texture. Everything comes from one generator in a fixed order, so an
// added or moved draw changes the fixtures that use this. The standard does not fix the
// distribution's output, so pictures may differ between standard libraries.
Picture MakePattern(int32_t w, int32_t h, int32_t channels, int32_t bits, uint32_t seed,
                    bool few_colours) {
    Picture p;
    p.width = w;
    p.height = h;
    p.channels = channels;
    p.bits = bits;
    p.samples.resize(static_cast<size_t>(w) * h * channels);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Disc {
        double x, y, radius, level[3];
    };
    std::vector<Disc> discs(6);
    for (Disc& d : discs) {
        d.x = unit(rng) * w;
        d.y = unit(rng) * h;
        // From 10 to 35 percent of the shorter side: 4.7 to 16.45 pixels for a 61 x 47 picture.
        d.radius = (0.1 + 0.25 * unit(rng)) * std::min(w, h);
        for (double& l : d.level)
            l = unit(rng);
    }
    const int32_t colours = channels >= 3 ? 3 : 1;
    const bool alpha = channels == 2 || channels == 4;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            for (int32_t k = 0; k < colours; ++k) {
                // The ramp runs from 0.2 in the top left corner to nearly 0.8 in the bottom right
                // one, which leaves room at both ends for the filter to add or take away.
                double v = 0.2 + 0.6 * (c + 0.5 * r) / (w + 0.5 * h);
                // Every disc is looked at, so where several overlap the last one in the list
                // shows.
                for (const Disc& d : discs)
                    if (std::hypot(c - d.x, r - d.y) < d.radius) v = d.level[k];
                // Up to 0.015 either way, just under 4 levels of 255.
                v += 0.03 * (unit(rng) - 0.5);
                // Six levels per channel, 0, 51, 102 and so on to 255 in 8 bits, allow at most 6 *
                // 6 * 6 = 216 colours, which a palette of 256 can hold. Alpha can double that, and
                // the encoder counts what really occurs.
                if (few_colours) v = std::round(std::clamp(v, 0.0, 1.0) * 5) / 5;
                p.at(c, r, k) =
                    static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * p.max()));
            }
            if (alpha) {
                // With few colours the integer division gives two values: for a width of 61,
                // columns 0 to 30 are transparent and 31 to 60 opaque. Otherwise alpha rises
                // evenly from 0 in the first column to full in the last, which needs a width of at
                // least 2.
                const double a = few_colours ? (c * 2 / w) : static_cast<double>(c) / (w - 1);
                p.at(c, r, channels - 1) = static_cast<uint16_t>(std::lround(a * p.max()));
            }
        }
    }
    return p;
}

namespace {

// libpng does not allow its error function to return. The exception takes the place of the usual
// longjmp, and the encoder and decoder catch it to free the libpng structures before passing it
// on.
[[noreturn]] void ThrowPngError(png_structp, png_const_charp message) {
    throw std::runtime_error(std::string("libpng: ") + message);
}
void IgnorePngWarning(png_structp, png_const_charp) {}

// The pointer is the vector that png_set_write_fn was given, so the file grows in memory as libpng
// hands out pieces.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void NoFlush(png_structp) {}

// Borrows the string, which has to outlive the reading.
struct ReadCursor {
    const std::string* bytes;
    size_t pos;
};
void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
    // png_error does not come back, so a file cut short ends in an exception and the copy below
    // stays within the string.
    if (cursor->pos + length > cursor->bytes->size()) png_error(png, "read past the end");
    std::memcpy(data, cursor->bytes->data() + cursor->pos, length);
    cursor->pos += length;
}

}  // namespace

// The value of transparent matters to the two tRNS layouts alone. Samples must fit the layout: a
// palette takes three or four channels of 8 bits, kGrey1 a single channel.
std::vector<uint8_t> EncodePngWithLibpng(const Picture& p, PngLayout layout, uint16_t transparent) {
    std::vector<uint8_t> out;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowPngError, IgnorePngWarning);
    png_infop info = png_create_info_struct(png);
    try {
        png_set_write_fn(png, &out, AppendBytes, NoFlush);
        // Indexed by the number of channels, so entry 0 is a filler.
        static const int kTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
        const size_t pixels = static_cast<size_t>(p.width) * p.height;
        std::vector<std::vector<uint8_t>> rows(p.height);
        int depth = p.bits;
        int type = kTypes[p.channels];
        if (layout == PngLayout::kPalette) {
            // Colours are numbered in the order they first appear, and alpha is part of the key,
            // so one colour at two opacities takes two entries.
            std::map<std::vector<uint16_t>, int> index;
            std::vector<png_color> colours;
            std::vector<png_byte> alphas;
            std::vector<uint8_t> indices(pixels);
            for (size_t i = 0; i < pixels; ++i) {
                std::vector<uint16_t> key(p.samples.begin() + i * p.channels,
                                          p.samples.begin() + (i + 1) * p.channels);
                // emplace leaves an existing entry alone and returns it, so it->second is the
                // right index whether the colour is new or known.
                auto [it, added] = index.emplace(key, static_cast<int>(colours.size()));
                if (added) {
                    colours.push_back(png_color{static_cast<png_byte>(key[0]),
                                                static_cast<png_byte>(key[1]),
                                                static_cast<png_byte>(key[2])});
                    alphas.push_back(p.channels == 4 ? static_cast<png_byte>(key[3]) : 255);
                }
                indices[i] = static_cast<uint8_t>(it->second);
            }
            // Beyond 256 colours the 8-bit indices above have already wrapped, so this has to stop
            // the work before anything is written.
            if (colours.size() > 256) throw std::runtime_error("too many colours for a palette");
            type = PNG_COLOR_TYPE_PALETTE;
            depth = 8;
            png_set_IHDR(png, info, p.width, p.height, depth, type, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
            if (p.channels == 4)
                png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
            for (int32_t r = 0; r < p.height; ++r)
                rows[r].assign(indices.begin() + static_cast<size_t>(r) * p.width,
                               indices.begin() + static_cast<size_t>(r + 1) * p.width);
        } else {
            if (layout == PngLayout::kGrey1) depth = 1;
            png_set_IHDR(png, info, p.width, p.height, depth, type,
                         layout == PngLayout::kAdam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            if (layout == PngLayout::kGreyTrns || layout == PngLayout::kRgbTrns) {
                png_color_16 colour{};
                // One value fills all the fields: libpng uses gray for a grey picture and the
                // other three for RGB, where the transparent colour is therefore a neutral grey.
                colour.gray = colour.red = colour.green = colour.blue = transparent;
                png_set_tRNS(png, info, nullptr, 0, &colour);
            }
            const size_t row_samples = static_cast<size_t>(p.width) * p.channels;
            for (int32_t r = 0; r < p.height; ++r) {
                const uint16_t* src = &p.samples[r * row_samples];
                std::vector<uint8_t>& row = rows[r];
                if (depth == 1) {
                    row.assign((p.width + 7) / 8, 0);
                    // The leftmost pixel goes into the highest bit: pixel 10 is in byte 1 under
                    // the mask 0x80 >> 2 = 0x20. Unused bits at the end of a row stay zero.
                    for (int32_t c = 0; c < p.width; ++c)
                        if (src[c]) row[c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
                } else if (depth == 16) {
                    row.resize(row_samples * 2);
                    for (size_t i = 0; i < row_samples; ++i) {
                        row[2 * i] = static_cast<uint8_t>(src[i] >> 8);  // PNG is big-endian
                        row[2 * i + 1] = static_cast<uint8_t>(src[i]);
                    }
                } else {
                    row.assign(src, src + row_samples);
                }
            }
        }
        // Collected once all rows are filled, because assign and resize may move a row's storage.
        std::vector<png_bytep> pointers;
        for (auto& row : rows)
            pointers.push_back(row.data());
        png_write_info(png, info);
        if (layout == PngLayout::kAdam7) png_set_interlace_handling(png);
        png_write_image(png, pointers.data());
        png_write_end(png, info);
    } catch (...) {
        // Destroying the write structure frees the info structure with it; the error then goes on
        // to the caller.
        png_destroy_write_struct(&png, &info);
        throw;
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {

// What libpng says of the chunks around the picture, in the command's terms.
cli::PhotoMetadata PngMetadata(png_structp png, png_infop info) {
    cli::PhotoMetadata m;
    png_fixed_point gamma = 0;
    // libpng's fixed point counts in hundred-thousandths, so a gamma of 1 / 2.2 arrives as 45455.
    if (png_get_gAMA_fixed(png, info, &gamma)) m.colour.gamma = static_cast<uint32_t>(gamma);
    png_fixed_point c[8] = {};
    // The order is white, red, green, blue, x before y, and the copy keeps it.
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        m.colour.primaries.emplace();
        std::copy(c, c + 8, m.colour.primaries->begin());
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) m.colour.srgb_intent = static_cast<uint8_t>(intent);
    png_charp name = nullptr;
    int method = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_length = 0;
    // The name and the profile belong to the info structure, so they are copied while it still
    // exists.
    if (png_get_iCCP(png, info, &name, &method, &profile, &profile_length)) {
        m.colour.icc_name = name;
        m.colour.icc_profile.assign(profile, profile + profile_length);
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit))
        m.resolution = cli::Resolution{x, y, static_cast<uint8_t>(unit)};
    png_bytep exif = nullptr;
    png_uint_32 exif_length = 0;
    if (png_get_eXIf_1(png, info, &exif_length, &exif)) m.exif.assign(exif, exif + exif_length);
    // The decoder calls this after expansion has been applied, so a palette counts as colour here
    // and a transparent colour as alpha.
    const bool grey = !(png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR);
    const bool alpha = png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA;
    png_color_8p sbit = nullptr;
    if (png_get_sBIT(png, info, &sbit)) {
        const png_byte a = alpha ? sbit->alpha : 0;
        // A grey picture has one figure, which is repeated for the three colour places. The fourth
        // is 0 without alpha.
        m.significant_bits = grey ? std::array<uint8_t, 4>{sbit->gray, sbit->gray, sbit->gray, a}
                                  : std::array<uint8_t, 4>{sbit->red, sbit->green, sbit->blue, a};
    }
    png_color_16p bkgd = nullptr;
    if (png_get_bKGD(png, info, &bkgd))
        m.background = grey ? std::array<uint16_t, 3>{bkgd->gray, bkgd->gray, bkgd->gray}
                            : std::array<uint16_t, 3>{bkgd->red, bkgd->green, bkgd->blue};
    // This libpng knows none of the HDR chunks: they come as unknown ones (KeepHdrChunks).
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < count; ++i) {
        const std::string type(reinterpret_cast<const char*>(chunks[i].name), 4);
        const std::vector<uint8_t> data(chunks[i].data, chunks[i].data + chunks[i].size);
        // Taken only at its exact length of four bytes; the other two are kept raw at whatever
        // length they have.
        if (type == "cICP" && data.size() == 4)
            m.colour.cicp = {{data[0], data[1], data[2], data[3]}};
        if (type == "mDCv") m.colour.mastering_display = data;
        if (type == "cLLI") m.light_level = data;
    }
    return m;
}

}  // namespace

// The result mixes two views: color_type and bit_depth are those of the stored file, while
// channels, bits and samples are those after expansion. A 1-bit grey file gives bit_depth 1 and
// bits 8. A null metadata means the caller does not want it.
Picture DecodePngWithLibpng(const std::string& bytes, cli::PhotoMetadata* metadata) {
    Picture p;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowPngError, IgnorePngWarning);
    png_infop info = png_create_info_struct(png);
    ReadCursor cursor{&bytes, 0};
    try {
        png_set_read_fn(png, &cursor, ReadBytes);
        // Names of five bytes each, closing zero included; the literal's own terminator closes the
        // last one.
        static const png_byte kHdrChunks[] = "cICP\0mDCv\0cLLI";
        // Has to come before png_read_info, which already reads the chunks ahead of the picture
        // data and would drop unknown ones.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kHdrChunks, 3);
        png_read_info(png, info);
        p.color_type = png_get_color_type(png, info);
        p.bit_depth = png_get_bit_depth(png, info);
        // Turns a palette into RGB, low-depth grey into 8 bits, and tRNS into an alpha channel.
        png_set_expand(png);
        // PNG stores the high byte first. After the swap the low byte comes first, which is the
        // order the samples are put together in below.
        if (p.bit_depth == 16) png_set_swap(png);
        png_set_interlace_handling(png);
        // Applies the requests above to info. The channels, depth and row size read from here on
        // are those of the rows libpng will deliver.
        png_read_update_info(png, info);
        p.width = static_cast<int32_t>(png_get_image_width(png, info));
        p.height = static_cast<int32_t>(png_get_image_height(png, info));
        p.channels = png_get_channels(png, info);
        p.bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
        const size_t row_bytes = png_get_rowbytes(png, info);
        std::vector<uint8_t> data(row_bytes * p.height);
        std::vector<png_bytep> rows(p.height);
        for (int32_t r = 0; r < p.height; ++r)
            rows[r] = data.data() + r * row_bytes;
        png_read_image(png, rows.data());
        // Reads on to the end of the file, so chunks that follow the picture data are in info
        // before the metadata is taken.
        png_read_end(png, info);
        cli::PhotoMetadata m = PngMetadata(png, info);
        p.exif = m.exif;
        p.icc = m.colour.icc_profile;
        if (metadata) *metadata = std::move(m);
        p.samples.resize(static_cast<size_t>(p.width) * p.height * p.channels);
        for (size_t i = 0; i < p.samples.size(); ++i)
            p.samples[i] = p.bits == 16
                               ? static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8))
                               : data[i];
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return p;
}

namespace {

// Overwrites bytes that must already be there and does not grow the vector. 300 in four bytes
// becomes 00 00 01 2C; with fewer bytes the high part of v is dropped.
void PutBigEndian(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

}  // namespace

std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data) {
    // Length, type and checksum take 4 bytes each. With 4 bytes of data the chunk has 16, and the
    // checksum starts at 12.
    std::vector<uint8_t> chunk(12 + data.size());
    PutBigEndian(chunk, 0, static_cast<uint32_t>(data.size()), 4);
    std::copy(type, type + 4, chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    // The checksum covers type and data but not the length field, hence the start at byte 4.
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4));
    PutBigEndian(chunk, 8 + data.size(), static_cast<uint32_t>(crc), 4);
    return chunk;
}

std::vector<uint8_t> WithPngChunk(std::vector<uint8_t> png, const char* type,
                                  const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> chunk = PngChunk(type, data);
    // The 8-byte signature and the whole IHDR chunk, 12 bytes of frame around 13 of data, come to
    // 33. The new chunk therefore lands ahead of a palette and everything else that must follow
    // IHDR.
    const size_t after_header = 8 + 12 + 13;
    png.insert(png.begin() + after_header, chunk.begin(), chunk.end());
    return png;
}

// Splits a file into types and data without verifying checksums. A chunk that claims more bytes
// than are left ends the list, and those before it are returned.
std::vector<std::pair<std::string, std::vector<uint8_t>>> PngChunks(const std::string& png) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data() + at);
        const size_t length =
            (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
        // The loop condition guarantees at least 12 bytes from here, so the subtraction cannot
        // wrap; adding the untrusted length to at is avoided.
        if (length > png.size() - at - 12) break;
        chunks.emplace_back(png.substr(at + 4, 4), std::vector<uint8_t>(p + 8, p + 8 + length));
        at += 12 + length;
    }
    return chunks;
}

// Takes finished chunks, as PngChunk builds them, and places them directly before the first IDAT,
// so behind a palette if there is one. Without an IDAT they go after the last chunk.
std::vector<uint8_t> WithChunksBeforeData(std::vector<uint8_t> png,
                                          const std::vector<uint8_t>& chunks) {
    const std::string bytes(png.begin(), png.end());
    size_t at = 8;
    for (const auto& [type, data] : PngChunks(bytes)) {
        if (type == "IDAT") break;
        at += 12 + data.size();
    }
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunks.begin(), chunks.end());
    return png;
}

// The markers go right behind the two bytes that open a JPEG, Exif ahead of the profile. An empty
// vector leaves its marker out, and with both empty the file comes back as it was.
std::vector<uint8_t> WithJpegMarkers(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& exif,
                                     const std::vector<uint8_t>& icc) {
    std::vector<uint8_t> markers;
    auto add = [&](uint8_t marker, std::string_view signature, const std::vector<uint8_t>& data) {
        const size_t at = markers.size();
        markers.resize(at + 4);
        markers[at] = 0xFF;
        markers[at + 1] = marker;
        // The length counts its own two bytes but not the marker's. A 300-byte profile with its
        // 14-byte signature gives 2 + 14 + 300 = 316. The field has 16 bits, so signature and data
        // together may take 65533 bytes.
        PutBigEndian(markers, at + 2, static_cast<uint32_t>(2 + signature.size() + data.size()), 2);
        markers.insert(markers.end(), signature.begin(), signature.end());
        markers.insert(markers.end(), data.begin(), data.end());
    };
    using namespace std::string_view_literals;
    // The string_view literal keeps the embedded zeros, which a plain C string would end at.
    if (!exif.empty()) add(0xE1, "Exif\0\0"sv, exif);
    // One marker holds the whole profile: sequence number 1 of 1.
    if (!icc.empty()) add(0xE2, "ICC_PROFILE\0\x01\x01"sv, icc);
    jpeg.insert(jpeg.begin() + 2, markers.begin(), markers.end());
    return jpeg;
}

std::vector<uint8_t> ExifWithOrientation(int orientation) {
    // Header, entry count, one entry of 12 bytes, and the offset of a next directory, which stays
    // zero because there is none: 26 bytes in all.
    std::vector<uint8_t> tiff(8 + 2 + 12 + 4, 0);
    tiff[0] = tiff[1] = 'M';
    tiff[3] = 42;
    tiff[7] = 8;                        // IFD0 right after the header
    PutBigEndian(tiff, 8, 1, 2);        // one entry
    PutBigEndian(tiff, 10, 0x0112, 2);  // orientation
    PutBigEndian(tiff, 12, 3, 2);       // SHORT
    PutBigEndian(tiff, 14, 1, 4);       // one of them
    // A SHORT sits at the front of the four-byte value field, so orientation 6 is stored as 00 06
    // 00 00. The number is not restricted to 1 to 8, which lets a test write an invalid one.
    PutBigEndian(tiff, 18, static_cast<uint32_t>(orientation), 2);
    return tiff;
}

// Has the size, the signature and the class fields of a profile header, but no real contents. The
// tag count at byte 128 stays zero, and the bytes from 132 on are a pattern that shows whether the
// profile came through whole. colour_space needs four characters, padded with spaces.
std::vector<uint8_t> FakeProfile(const char* colour_space) {
    std::vector<uint8_t> icc(300);
    for (size_t i = 132; i < icc.size(); ++i)
        icc[i] = static_cast<uint8_t>(i * 7);
    PutBigEndian(icc, 0, static_cast<uint32_t>(icc.size()), 4);
    std::copy_n("mntr", 4, icc.begin() + 12);
    std::copy_n(colour_space, 4, icc.begin() + 16);
    std::copy_n("XYZ ", 4, icc.begin() + 20);
    std::copy_n("acsp", 4, icc.begin() + 36);
    return icc;
}

Input PngFile(const std::string& name) {
    return {name, EncodePngWithLibpng(MakePattern(61, 47, 3, 8, 7), PngLayout::kPlain)};
}

Input TextFile(const std::string& name, const std::string& text) {
    return {name, std::vector<uint8_t>(text.begin(), text.end())};
}

// frames is the number of the frame to stop before, not a count. Skipped frames are still
// generated, so frame 3 has the same bytes whatever from is, and the header is written only when
// from is 0. A stream from 0 to 2 followed by one from 2 to 5 thus equals one from 0 to 5. A frame
// takes 6 + 4608 bytes.
Input NoiseStream(const std::string& name, int from, int frames, char interlace) {
    std::mt19937 rng(5);
    std::string s;
    if (from == 0) s = std::string("YUV4MPEG2 W64 H48 F25:1 I") + interlace + " C420jpeg\n";
    for (int f = 0; f < frames; ++f) {
        std::string frame = "FRAME\n";
        for (int i = 0; i < 64 * 48 * 3 / 2; ++i)
            frame += static_cast<char>(rng());
        if (f >= from) s += frame;
    }
    return {name, std::vector<uint8_t>(s.begin(), s.end())};
}

std::vector<uint8_t> EncodeJpeg(const Picture& p, int quality) {
    tjhandle tj = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Narrows each sample to a byte, so the picture must have 8 bits.
    std::vector<uint8_t> pixels(p.samples.begin(), p.samples.end());
    const bool grey = p.channels == 1;
    const int failed =
        tjCompress2(tj, pixels.data(), p.width, 0, p.height, grey ? TJPF_GRAY : TJPF_RGB, &buffer,
                    &size, grey ? TJSAMP_GRAY : TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    std::vector<uint8_t> out;
    // TurboJPEG allocated the buffer, so it is copied out and released by tjFree before a failure
    // is thrown.
    if (!failed) out.assign(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(tj);
    if (failed) throw std::runtime_error("tjCompress2 failed");
    return out;
}

Picture DecodeJpeg(const std::vector<uint8_t>& bytes) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    std::vector<uint8_t> data(bytes);
    tjDecompressHeader3(tj, data.data(), data.size(), &w, &h, &subsampling, &colourspace);
    Picture p;
    p.width = w;
    p.height = h;
    // A grey file stays at one channel; any other colour space is delivered as RGB.
    p.channels = colourspace == TJCS_GRAY ? 1 : 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * p.channels);
    tjDecompress2(tj, data.data(), data.size(), pixels.data(), w, 0, h,
                  p.channels == 1 ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    p.samples.assign(pixels.begin(), pixels.end());
    return p;
}

// Spells out every track, defaults included, each with a leading space so that the result can
// follow the command's name directly. The names must stay in the order of the track indices, since
// position alone ties a value to its option.
std::string Settings::Args() const {
    static const char* const kNames[kTrackCount] = {"--depth", "--blur",   "--bump", "--cubic",
                                                    "--top",   "--bottom", "--left", "--right"};
    std::string args;
    for (int i = 0; i < kTrackCount; ++i)
        args += std::string(" ") + kNames[i] + " " + std::to_string(track[i]);
    if (range_display) args += " --range-display";
    return args;
}

namespace {

// Rounding to the nearest, halves upward.
int64_t RoundHalfUp(double v) {
    // Unlike std::lround, which sends halves away from zero: 2.5 gives 3, but -2.5 gives -2.
    return static_cast<int64_t>(std::floor(v + 0.5));
}

// Runs the module as the command does, on luma (and chroma) already mapped; returns the images
// before and after.
void RunModule(const Settings& s, HostImage& image) {
    EmbeddedHost host(3);
    for (int i = 0; i < kTrackCount; ++i)
        host.track[i] = s.track[i];
    host.check[kCheckRangeDisplay] = s.range_display;
    // The weights are module-wide and outlive this host: rebuild them for these settings, whatever
    // an earlier test left.
    host.UpdateFilter();
    ASSERT_EQ(RunFrame(host, image), 1);
}

}  // namespace

// Full red in 8 bits, 255 0 0, maps to y 1225, cb -691 and cr 2048. The pixel is not converted
// back from these; only the difference the module makes to y is applied, which keeps the rounding
// of the way in out of the result.
Picture ReferencePhoto(const Picture& in, const Settings& s) {
    const double m = in.max();
    HostImage image(in.width, in.height, in.width);
    const bool colour = in.channels >= 3;
    for (int32_t r = 0; r < in.height; ++r) {
        for (int32_t c = 0; c < in.width; ++c) {
            YcPixel& px = image.at(c, r);
            if (!colour) {
                px = YcPixel{static_cast<int16_t>(RoundHalfUp(4096.0 * in.at(c, r, 0) / m)), 0, 0};
                continue;
            }
            const double red = in.at(c, r, 0), green = in.at(c, r, 1), blue = in.at(c, r, 2);
            const double sum = 299 * red + 587 * green + 114 * blue;  // 1000 times the luma
            px.y = static_cast<int16_t>(RoundHalfUp(4096.0 * sum / (1000.0 * m)));
            px.cb = static_cast<int16_t>(RoundHalfUp(4096.0 * (1000 * blue - sum) / (1772.0 * m)));
            px.cr = static_cast<int16_t>(RoundHalfUp(4096.0 * (1000 * red - sum) / (1402.0 * m)));
        }
    }
    // A copy, because the module changes the image in place and the difference is needed
    // afterwards.
    const std::vector<YcPixel> before = image.edit;
    RunModule(s, image);
    // Starting from the input leaves alpha and all pixels with unchanged luma exact.
    Picture out = in;
    // No file stands behind this picture, so it has no stored colour type.
    out.color_type = -1;
    const int32_t colours = colour ? 3 : 1;
    for (int32_t r = 0; r < in.height; ++r) {
        for (int32_t c = 0; c < in.width; ++c) {
            const YcPixel& was = before[static_cast<size_t>(r) * in.width + c];
            const YcPixel& now = image.at(c, r);
            EXPECT_TRUE(now.cb == was.cb && now.cr == was.cr)
                << "the reference covers luma-only changes";
            const int dy = now.y - was.y;
            if (dy == 0) continue;
            for (int32_t k = 0; k < colours; ++k) {
                // With cb and cr unchanged, a change in y moves red, green and blue by the same
                // amount. A dy of 100 adds 6 in 8 bits and 1600 in 16; 252 + 6 would pass the end
                // and is held at 255.
                const int64_t v = in.at(c, r, k) + RoundHalfUp(dy * m / 4096.0);
                out.at(c, r, k) = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, in.max()));
            }
        }
    }
    return out;
}

int32_t Stream::PlaneWidth(int32_t plane) const {
    // Planes 1 and 2 are chroma; luma and alpha have the full size. Odd sizes round up, so a width
    // of 65 halved gives 33.
    return plane == 1 || plane == 2 ? (width + (1 << shift_x) - 1) >> shift_x : width;
}
int32_t Stream::PlaneHeight(int32_t plane) const {
    return plane == 1 || plane == 2 ? (height + (1 << shift_y) - 1) >> shift_y : height;
}
size_t Stream::PlaneBytes(int32_t plane) const {
    return static_cast<size_t>(PlaneWidth(plane)) * PlaneHeight(plane) * (bits > 8 ? 2 : 1);
}

// Planes follow one another without padding, and c and r count in the plane's own size. In an
// 8-bit 64 x 48 4:2:0 frame, column 3 of row 2 in plane 1 is byte 3072 + 2 * 32 + 3 = 3139. Deeper
// samples have their low byte first.
uint32_t Stream::Sample(size_t frame, int32_t plane, int32_t c, int32_t r) const {
    size_t offset = 0;
    for (int32_t p = 0; p < plane; ++p)
        offset += PlaneBytes(p);
    const size_t i = static_cast<size_t>(r) * PlaneWidth(plane) + c;
    const std::vector<uint8_t>& f = frames[frame];
    return bits > 8 ? f[offset + 2 * i] | (f[offset + 2 * i + 1] << 8) : f[offset + i];
}

// Puts back the line ends ParseStream took off, so a stream parsed without a failure gives its
// original bytes, parameters on FRAME lines included.
std::string Stream::Bytes() const {
    std::string out = header + "\n";
    for (size_t i = 0; i < frames.size(); ++i) {
        out += frame_lines[i] + "\n";
        out.append(frames[i].begin(), frames[i].end());
    }
    return out;
}

// Problems are reported as non-fatal test failures, and the frames read up to that point are
// returned, so a caller may get fewer than it expects.
Stream ParseStream(const std::string& bytes) {
    Stream s;
    size_t pos = bytes.find('\n');
    if (pos == std::string::npos) {
        ADD_FAILURE() << "no header line";
        return s;
    }
    s.header = bytes.substr(0, pos);
    ++pos;
    std::istringstream tokens(s.header);
    std::string token;
    std::string chroma = "420jpeg";
    while (tokens >> token) {
        if (token[0] == 'W') s.width = std::stoi(token.substr(1));
        if (token[0] == 'H') s.height = std::stoi(token.substr(1));
        if (token[0] == 'C') chroma = token.substr(1);
        if (token == "XCOLORRANGE=FULL") s.full_range = true;
    }
    // Layout, then an optional depth: 420jpeg, 420p10, 422p12, 444p16, 444alpha, mono, mono16.
    const size_t p = chroma.find('p', 3);
    if (chroma.rfind("mono", 0) == 0) {
        s.planes = 1;
        s.shift_x = s.shift_y = 0;
        if (chroma.size() > 4) s.bits = std::stoi(chroma.substr(4));
    } else {
        const std::string layout = chroma.substr(0, 3);
        // 411 has a quarter of the width in chroma, 420 and 422 half; only 420 halves the height
        // too.
        s.shift_x = layout == "444" ? 0 : layout == "411" ? 2 : 1;
        s.shift_y = layout == "420" ? 1 : 0;
        s.planes = chroma == "444alpha" ? 4 : 3;
        // A depth counts only if the p follows the layout directly and a digit follows it. 420p10
        // gives 10, while 420jpeg has its p one place later and 420paldv has a letter behind it,
        // so both keep the default.
        if (p == 3 && chroma.size() > 4 && std::isdigit(static_cast<unsigned char>(chroma[4])))
            s.bits = std::stoi(chroma.substr(4));
    }
    size_t frame_bytes = 0;
    for (int32_t plane = 0; plane < s.planes; ++plane)
        frame_bytes += s.PlaneBytes(plane);
    while (pos < bytes.size()) {
        const size_t end = bytes.find('\n', pos);
        if (end == std::string::npos || bytes.compare(pos, 5, "FRAME") != 0) {
            ADD_FAILURE() << "no FRAME line at byte " << pos;
            return s;
        }
        s.frame_lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (pos + frame_bytes > bytes.size()) {
            ADD_FAILURE() << "truncated frame " << s.frames.size() + 1;
            return s;
        }
        s.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                              bytes.begin() + static_cast<std::ptrdiff_t>(pos + frame_bytes));
        pos += frame_bytes;
    }
    return s;
}

// Filters luma alone; chroma, alpha and the header and FRAME lines are copied from the input.
Stream ReferenceStream(const Stream& in, const Settings& settings) {
    // Limited range scales with the depth: in 10 bits unit is 4, black 64 and the span 876. Full
    // range there runs from 0 to 1023.
    const int32_t unit = 1 << (in.bits - 8);
    const int32_t max = (1 << in.bits) - 1;
    const double black = in.full_range ? 0 : 16 * unit;
    const double span = in.full_range ? max : 219 * unit;
    Stream out = in;
    for (size_t f = 0; f < in.frames.size(); ++f) {
        HostImage image(in.width, in.height, in.width);
        // Values beyond the nominal range are kept and not clamped: in limited 8-bit video, 0 maps
        // to -299 and 255 to 4470.
        for (int32_t r = 0; r < in.height; ++r)
            for (int32_t c = 0; c < in.width; ++c)
                image.at(c, r).y = static_cast<int16_t>(
                    RoundHalfUp((in.Sample(f, 0, c, r) - black) * 4096.0 / span));
        const std::vector<YcPixel> before = image.edit;
        RunModule(settings, image);
        for (int32_t r = 0; r < in.height; ++r) {
            for (int32_t c = 0; c < in.width; ++c) {
                const int dy = image.at(c, r).y - before[static_cast<size_t>(r) * in.width + c].y;
                if (dy == 0) continue;
                // A dy of 100 adds 5 in limited 8-bit video. The limits are those of the sample
                // type, not 16 and 235, so values outside the nominal range may remain.
                const int64_t v = std::clamp<int64_t>(
                    in.Sample(f, 0, c, r) + RoundHalfUp(dy * span / 4096.0), 0, max);
                // Luma is the first plane, so no offset is added; deeper samples take two bytes,
                // low one first, as Sample reads them.
                const size_t i = static_cast<size_t>(r) * in.width + c;
                if (in.bits > 8) {
                    out.frames[f][2 * i] = static_cast<uint8_t>(v);
                    out.frames[f][2 * i + 1] = static_cast<uint8_t>(v >> 8);
                } else {
                    out.frames[f][i] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    return out;
}

}  // namespace zz::clitest
