// What the end-to-end tests of the zarididaz command share: a scratch directory per test, a way
// to run the built command through the shell, pictures and streams read and written with other
// libraries than the command's own (libpng, plain byte handling), and reference results worked
// out from the documented mappings with the module run directly.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/photo_metadata.h"
#include "host/records.h"

namespace zz::clitest {

// A scratch directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory the command works in; capture files live elsewhere, so that the files the
    // command leaves behind can be listed exactly.
    const std::string& work() const { return work_; }
    std::string Path(const std::string& name) const { return work_ + "/" + name; }
    std::vector<std::string> Files() const;  // names in work(), sorted

    const std::string& root() const { return root_; }

  private:
    std::string root_;
    std::string work_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a bash command line in dir.work(); "$Z" in it is the built command, `written PID` the
// size of the output the command PID is writing, `wait_written PID BYTES` waits until it is larger
// (or fails after 20 s), `without_proc COMMAND...` becomes a command with /proc hidden (which
// needs a mount namespace of its own): `without_proc ... &` in the background, and
// `(without_proc ...)` in the foreground.
RunResult RunCommand(const TempDir& dir, const std::string& command);

// A file the test puts in the working directory before running the command: bytes, or what make
// returns when it is set (made only when the test runs, for inputs of many megabytes, which a
// table of scenarios would otherwise hold for the whole run).
struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
    std::function<std::vector<uint8_t>()> make = nullptr;
};

// What a scenario needs of the machine; without it, the scenario is skipped and says why.
enum Need : unsigned {
    kNeedNothing = 0,
    kNeedMountNamespace = 1,  // unshare -m, for mounts of our own
    kNeedUnnamedFiles = 2,    // O_TMPFILE in the scratch directory, and /proc to name them
    kNeedRoot = 4,            // to give files to another user
    // without_proc: a mount namespace, and a build without AddressSanitizer, which reads its
    // options and the process's memory map from /proc.
    kNeedHiddenProc = 8,
};

// One use of the command, as a bash script in a scratch directory with its inputs, and what must
// hold afterwards: what the script printed (its own echo of statuses and facts), what the
// command said, and exactly which files are left.
struct Scenario {
    const char* name;
    std::vector<Input> inputs;
    std::string script;
    std::string out;                 // the script's standard output, exactly
    std::vector<std::string> err;    // each of these is on standard error
    std::vector<std::string> files;  // the working directory's names afterwards, sorted
    unsigned needs = kNeedNothing;
    // Further checks on the files left, where the facts are not for the shell to tell.
    std::function<void(const TempDir&)> check = nullptr;
};

void RunScenario(const Scenario& scenario);
// A command line (after "$Z", with any redirections) that is refused with status 2 before
// anything is written, in.png (a PngFile) beside it.
Scenario Refused(const char* name, const std::string& args, std::vector<std::string> err);
void PrintTo(const Scenario& scenario, std::ostream* os);
// The test's name for INSTANTIATE_TEST_SUITE_P.
std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool Exists(const std::string& path);

// Samples as a viewer sees them: palettes, low depths and transparency chunks expanded.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int32_t bits = 8;
    std::vector<uint16_t> samples;
    // How the file stored it (libpng's codes), for pictures read from a file.
    int color_type = -1;
    int bit_depth = 0;
    // The eXIf chunk and the iCCP profile (uncompressed) of a PNG read from a file.
    std::vector<uint8_t> exif;
    std::vector<uint8_t> icc;

    int32_t max() const { return (1 << bits) - 1; }
    uint16_t& at(int32_t c, int32_t r, int32_t k) {
        return samples[(static_cast<size_t>(r) * width + c) * channels + k];
    }
    uint16_t at(int32_t c, int32_t r, int32_t k) const {
        return samples[(static_cast<size_t>(r) * width + c) * channels + k];
    }
};

// Shapes with hard and soft edges over a ramp, so that the filter has something to do; with
// few_colours the colours come from a small set (for palette files).
Picture MakePattern(int32_t w, int32_t h, int32_t channels, int32_t bits, uint32_t seed,
                    bool few_colours = false);

enum class PngLayout {
    kPlain,     // colour type from channels, depth from bits
    kPalette,   // RGB (or RGBA, as palette transparency) 8-bit, as indices
    kGreyTrns,  // grey 8 or 16 bits with a transparency chunk naming one grey value
    kRgbTrns,   // RGB 8 or 16 bits with a transparency chunk naming one colour
    kGrey1,     // grey stored at 1 bit per pixel (samples must be 0 or 255)
    kAdam7,     // like kPlain, interlaced
};

// kGreyTrns and kRgbTrns: the picture has no alpha channel; `transparent` is the sample value
// (the grey, or R = G = B) that the chunk names.
std::vector<uint8_t> EncodePngWithLibpng(const Picture& picture, PngLayout layout,
                                         uint16_t transparent = 0);
// With metadata, also every chunk of it that the command knows, as libpng reads it.
Picture DecodePngWithLibpng(const std::string& bytes, cli::PhotoMetadata* metadata = nullptr);

// A PNG chunk as it is stored: length, type, data, checksum.
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data);
// The PNG with a chunk (type and data, as they are stored) put right after its header.
std::vector<uint8_t> WithPngChunk(std::vector<uint8_t> png, const char* type,
                                  const std::vector<uint8_t>& data);
// The PNG with chunks (as PngChunk makes them, one after the other) put right before its first
// image data, where every kind of chunk may stand.
std::vector<uint8_t> WithChunksBeforeData(std::vector<uint8_t> png,
                                          const std::vector<uint8_t>& chunks);
// The chunks of a PNG file, in order: type and data.
std::vector<std::pair<std::string, std::vector<uint8_t>>> PngChunks(const std::string& png);
// The JPEG with an APP1 EXIF marker (the TIFF structure given) and an APP2 ICC profile, either
// left out when empty, put right after its start marker.
std::vector<uint8_t> WithJpegMarkers(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& exif,
                                     const std::vector<uint8_t>& icc);
// An EXIF block (big-endian TIFF) of one entry: the orientation.
std::vector<uint8_t> ExifWithOrientation(int orientation);
// A colour profile of 300 bytes with a sound header of the given colour space ("RGB " or
// "GRAY"): enough for a decoder to carry and a reader to tell apart.
std::vector<uint8_t> FakeProfile(const char* colour_space);

// Files the scenarios put in place: a 61 x 47 RGB PNG, some text, and a y4m stream of
// `frames` 64 x 48 4:2:0 frames of noise, frames `from` on only (with the header when `from` is
// 0), so that a feeder can hold the rest back.
Input PngFile(const std::string& name);
Input TextFile(const std::string& name, const std::string& text);
Input NoiseStream(const std::string& name, int from = 0, int frames = 20, char interlace = 'p');

// JPEG through TurboJPEG, 8-bit grey or RGB.
std::vector<uint8_t> EncodeJpeg(const Picture& picture, int quality);
Picture DecodeJpeg(const std::vector<uint8_t>& bytes);

// The filter's settings as the command takes them.
struct Settings {
    int32_t track[kTrackCount] = {128, 3, 128, -6, 0, 0, 0, 0};
    bool range_display = false;
    std::string Args() const;  // the options for these settings
};

// The documented mapping of a photograph, the module run on it, the change mapped back; for
// settings under which the module changes luma only.
Picture ReferencePhoto(const Picture& in, const Settings& settings);

// A YUV4MPEG2 stream as bytes: the header, then frames of FRAME line and planes.
struct Stream {
    std::string header;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 8;
    int32_t shift_x = 1;
    int32_t shift_y = 1;
    int32_t planes = 3;
    bool full_range = false;
    std::vector<std::string> frame_lines;
    std::vector<std::vector<uint8_t>> frames;

    size_t PlaneBytes(int32_t plane) const;
    int32_t PlaneWidth(int32_t plane) const;
    int32_t PlaneHeight(int32_t plane) const;
    uint32_t Sample(size_t frame, int32_t plane, int32_t c, int32_t r) const;
    std::string Bytes() const;
};

// Parses what the test itself wrote or the command produced; fails the test on a bad stream.
Stream ParseStream(const std::string& bytes);

// The stream as the command should write it: luma mapped, filtered, mapped back; chroma and
// alpha copied. For settings without range display.
Stream ReferenceStream(const Stream& in, const Settings& settings);

}  // namespace zz::clitest
