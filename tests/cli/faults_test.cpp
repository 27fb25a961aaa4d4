// Faults that come from outside the command: the output filling its disk or refusing a write
// halfway through the file, an interrupt in the middle of a long stream, and inputs of a few
// bytes that announce pictures of gigabytes. Each ends with one clear line and a failure status,
// leaves no output or temporary file behind and the input as it was, and costs no more memory
// than the data that actually came. And a long stream, which must not grow the command's memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support.h"

extern char** environ;

namespace zz::clitest {
namespace {

using Bytes = std::vector<uint8_t>;

// 20 frames of 64 x 48 4:2:0, about 90 KiB: more than the full disks below hold.
Bytes NoisyStream() {
    std::mt19937 rng(7);
    std::string s = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
    for (int f = 0; f < 20; ++f) {
        s += "FRAME\n";
        for (int i = 0; i < 64 * 48 * 3 / 2; ++i)
            s += static_cast<char>(rng());
    }
    return Bytes(s.begin(), s.end());
}

// Noise does not compress: about 90 KiB of PNG.
Bytes NoisyPng() {
    Picture p;
    p.width = 200;
    p.height = 150;
    p.channels = 3;
    p.bits = 8;
    std::mt19937 rng(8);
    p.samples.resize(static_cast<size_t>(p.width) * p.height * 3);
    for (uint16_t& s : p.samples)
        s = static_cast<uint16_t>(rng() & 255);
    return EncodePngWithLibpng(p, PngLayout::kPlain);
}

enum class Device { kFullDisk, kFileSizeLimit, kFullStdout };

struct WriteFault {
    const char* name;
    Device device;
    bool video;
    std::vector<std::string> message;  // all in the one line on stderr
};

const WriteFault kWriteFaults[] = {
    {"video_disk_full", Device::kFullDisk, true, {"full/out.y4m", "No space left"}},
    {"photo_disk_full", Device::kFullDisk, false, {"full/out.png", "No space left"}},
    {"video_write_refused_mid_file", Device::kFileSizeLimit, true, {"out.y4m", "File too large"}},
    {"photo_write_refused_mid_file", Device::kFileSizeLimit, false, {"out.png", "File too large"}},
    {"video_stdout_full", Device::kFullStdout, true, {"stdout", "No space left"}},
    {"photo_stdout_full", Device::kFullStdout, false, {"stdout", "No space left"}},
};

void PrintTo(const WriteFault& c, std::ostream* os) {
    *os << c.name;
}

class WriteFaults : public ::testing::TestWithParam<WriteFault> {};

TEST_P(WriteFaults, OneLineNoFileLeftInputUntouched) {
    const WriteFault& c = GetParam();
    TempDir dir;
    const std::string in = c.video ? "in.y4m" : "in.png";
    const std::string out = c.video ? "out.y4m" : "out.png";
    const Bytes input = c.video ? NoisyStream() : NoisyPng();
    WriteFile(dir.Path(in), input);
    ASSERT_EQ(RunCommand(dir, "mkdir full").status, 0);
    std::string script;
    switch (c.device) {
        case Device::kFullDisk:
            // A 64 KiB disk of its own, in a mount namespace of its own that vanishes with it.
            if (RunCommand(dir, "unshare -m true").status != 0)
                GTEST_SKIP() << "no mount namespace of our own here";
            script =
                "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs full || exit 99\n"
                "\"$Z\" " +
                in + " full/" + out + "\necho \"status $?\"\nls -A full'";
            break;
        case Device::kFileSizeLimit:
            // Writes beyond 32 KiB fail with EFBIG, as from a quota or a failing device.
            script = "(trap '' XFSZ; ulimit -f 32; exec \"$Z\" " + in + " " + out +
                     ")\necho \"status $?\"";
            break;
        case Device::kFullStdout:
            script = "\"$Z\" " + in + " - > /dev/full\necho \"status $?\"";
            break;
    }
    const RunResult run = RunCommand(dir, script);
    EXPECT_EQ(run.out, "status 1\n") << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    for (const std::string& part : c.message)
        EXPECT_NE(run.err.find(part), std::string::npos) << "'" << part << "' in: " << run.err;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"full", in}));
    EXPECT_EQ(ReadFile(dir.Path(in)), std::string(input.begin(), input.end()));
}

INSTANTIATE_TEST_SUITE_P(Cli, WriteFaults, ::testing::ValuesIn(kWriteFaults),
                         [](const ::testing::TestParamInfo<WriteFault>& p) {
                             return std::string(p.param.name);
                         });

// An interrupt while a stream is flowing in real time: the command stops with the status of the
// signal and takes its unfinished output away. The signal goes to the command alone, with its
// default disposition (a background job of a script would otherwise start with it ignored).
TEST(Interrupt, MidStreamStopsAndLeavesNoFile) {
    TempDir dir;
    const RunResult run = RunCommand(
        dir,
        "ffmpeg -v quiet -nostdin -re -f lavfi -i testsrc2=size=320x240:rate=25 -t 60 "
        "-pix_fmt yuv420p -f yuv4mpegpipe - | env --default-signal=INT \"$Z\" - out.y4m &\n"
        "pid=$!\n"
        // Some frames written: the temporary output has grown past ten frames.
        "wait_written $pid 1200000 || echo 'the stream did not get going'\n"
        "kill -INT $pid\n"
        "wait $pid\n"
        "echo \"status $?\"\n"
        "exit 0");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "status 130\n") << run.err;
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    EXPECT_EQ(dir.Files(), std::vector<std::string>{});
}

void PutBigEndian(Bytes& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

void AppendChunk(Bytes& png, const char* type, const Bytes& data) {
    const size_t at = png.size();
    png.resize(at + 8 + data.size() + 4);
    PutBigEndian(png, at, static_cast<uint32_t>(data.size()), 4);
    std::copy(type, type + 4, png.begin() + static_cast<ptrdiff_t>(at + 4));
    std::copy(data.begin(), data.end(), png.begin() + static_cast<ptrdiff_t>(at + 8));
    const uLong crc = crc32(0, png.data() + at + 4, static_cast<uInt>(data.size() + 4));
    PutBigEndian(png, at + 8 + data.size(), static_cast<uint32_t>(crc), 4);
}

// The header of a picture (a colour type and depth of PNG's), a few compressed bytes of it, and
// the end.
Bytes PngAnnouncing(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour_type) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr(13, 0);
    PutBigEndian(ihdr, 0, w, 4);
    PutBigEndian(ihdr, 4, h, 4);
    ihdr[8] = depth;
    ihdr[9] = colour_type;
    AppendChunk(png, "IHDR", ihdr);
    Bytes rows(100, 0);
    Bytes packed(compressBound(rows.size()));
    uLongf packed_size = packed.size();
    compress(packed.data(), &packed_size, rows.data(), rows.size());
    packed.resize(packed_size);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", {});
    return png;
}

// A small JPEG whose frame header claims w x h.
Bytes JpegAnnouncing(uint16_t w, uint16_t h) {
    Bytes jpeg = EncodeJpeg(MakePattern(32, 24, 3, 8, 2), 85);
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            PutBigEndian(jpeg, i + 5, h, 2);
            PutBigEndian(jpeg, i + 7, w, 2);
            break;
        }
    return jpeg;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Announced {
    const char* name;
    Bytes input;
    const char* in;
    const char* out;
    std::vector<std::string> args;  // before INPUT and OUTPUT
    int status;
    const char* message;  // on stderr; nullptr: nothing
};

// Headers of a few bytes that announce gigabytes: under the pixel cap, the command takes memory
// only as the data comes (a frame's image with the first whole frame), and over it, it refuses
// the picture at once.
std::vector<Announced> AnnouncedCases() {
    const std::vector<std::string> no_cap = {"--max-pixels", "268435456"};
    const std::string huge = "YUV4MPEG2 W16384 H16384 F25:1 C420jpeg\n";
    return {
        // 8192 x 8192 RGBA of 16 bits: 512 MiB of samples.
        {"png_rgba16_8192", PngAnnouncing(8192, 8192, 16, 6), "in.png", "out.png", {}, 1, "PNG"},
        // 12000 x 12000: 400 MiB of RGB.
        {"jpeg_12000",
         JpegAnnouncing(12000, 12000),
         "in.jpg",
         "out.png",
         {"--max-pixels", "144000000"},
         1,
         "JPEG"},
        // 4096 x 4096 frames of 4:4:4 at 16 bits are 96 MiB each.
        {"y4m_4096_444p16_cut_short",
         Text("YUV4MPEG2 W4096 H4096 F25:1 C444p16\nFRAME\n" + std::string(100, 'x')),
         "in.y4m",
         "out.y4m",
         {},
         1,
         "truncated"},
        // 16384 x 16384 frames take 3 GiB as the module's image.
        {"y4m_16384_header_alone", Text(huge), "in.y4m", "out.y4m", no_cap, 0, nullptr},
        {"y4m_16384_one_frame_cut_short", Text(huge + "FRAME\n" + std::string(1 << 20, 'x')),
         "in.y4m", "out.y4m", no_cap, 1, "frame 1 has 1048576 of its 402653184 bytes"},
        {"y4m_16384_over_the_cap",
         Text(huge),
         "in.y4m",
         "out.y4m",
         {},
         1,
         "frame size 16384x16384 is 268435456 pixels, over the limit of 100000000; to go ahead, "
         "give --max-pixels 268435456"},
        // One colour, 16384 x 16384: under a megabyte of file, gigabytes of samples.
        {"png_rgb8_16384_over_the_cap",
         PngAnnouncing(16384, 16384, 8, 2),
         "in.png",
         "out.png",
         {},
         1,
         "picture size 16384x16384 is 268435456 pixels"},
        {"png_rgba16_16384_over_the_cap",
         PngAnnouncing(16384, 16384, 16, 6),
         "in.png",
         "out.png",
         {},
         1,
         "--max-pixels 268435456"},
        {"png_over_a_lowered_cap",
         PngAnnouncing(1000, 1000, 8, 2),
         "in.png",
         "out.png",
         {"--max-pixels", "999999"},
         1,
         "over the limit of 999999"},
        {"jpeg_over_the_cap",
         JpegAnnouncing(12000, 12000),
         "in.jpg",
         "out.png",
         {},
         1,
         "picture size 12000x12000 is 144000000 pixels"},
    };
}

void PrintTo(const Announced& c, std::ostream* os) {
    *os << c.name;
}

struct Spawned {
    int status = -1;    // exit status, or -1 when killed by a signal
    long peak_kib = 0;  // peak resident size
    std::string err;
};

// The command started directly, not through a shell, so that its own peak resident size can be
// read when it ends.
Spawned SpawnCommand(const TempDir& dir, std::vector<std::string> args) {
    const std::string err = dir.root() + "/stderr";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), ZZ_COMMAND);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Spawned result;
    const int spawned = posix_spawn(&pid, ZZ_COMMAND, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peak_kib = usage.ru_maxrss;
    result.err = ReadFile(err);
    return result;
}

class AnnouncedHuge : public ::testing::TestWithParam<Announced> {};

TEST_P(AnnouncedHuge, MemoryFollowsTheDataNotTheHeader) {
    const Announced& c = GetParam();
    TempDir dir;
    WriteFile(dir.Path(c.in), c.input);
    std::vector<std::string> args = c.args;
    args.push_back(dir.Path(c.in));
    args.push_back(dir.Path(c.out));
    const Spawned run = SpawnCommand(dir, args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.message) {
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
    EXPECT_LT(run.peak_kib, 256 * 1024) << "KiB resident at the peak";
    std::vector<std::string> files = {c.in};
    if (c.status == 0) files.push_back(c.out);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.Files(), files);
}

INSTANTIATE_TEST_SUITE_P(Cli, AnnouncedHuge, ::testing::ValuesIn(AnnouncedCases()),
                         [](const ::testing::TestParamInfo<Announced>& p) {
                             return std::string(p.param.name);
                         });

// A stream of many frames from ffmpeg through a named pipe: the command's peak memory is the
// same after a long stream as after a short one. Under AddressSanitizer, which holds freed memory
// back on purpose, LeakSanitizer checks the command at its exit instead.
TEST(LongStream, MemoryStaysFlat) {
#if defined(__SANITIZE_ADDRESS__)
    const int frames[] = {50, 300};
#else
    const int frames[] = {100, 1500};
#endif
    long peak[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        ASSERT_EQ(RunCommand(dir, "mkfifo in.fifo").status, 0);
        ASSERT_EQ(RunCommand(dir,
                             "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x120 "
                             "-frames " +
                                 std::to_string(frames[i]) +
                                 " -pix_fmt yuv420p -f yuv4mpegpipe - > in.fifo &")
                      .status,
                  0);
        const Spawned run = SpawnCommand(dir, {dir.Path("in.fifo"), "/dev/null"});
        // Should the command not have read the pipe, ffmpeg still waits for a reader: one that
        // goes at once lets it end.
        close(open(dir.Path("in.fifo").c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_EQ(run.status, 0) << run.err;
        peak[i] = run.peak_kib;
    }
    RecordProperty("peak_kib_short", static_cast<int>(peak[0]));
    RecordProperty("peak_kib_long", static_cast<int>(peak[1]));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(peak[1], peak[0] + 4096) << frames[0] << " frames: " << peak[0] << " KiB, "
                                       << frames[1] << " frames: " << peak[1] << " KiB";
#endif
}

}  // namespace
}  // namespace zz::clitest
