// Streams into what the command cannot take back: a signal while a slow reader drains a frame, a
// disk that fills under standard output, outputs named as descriptors (/dev/stdout, >(...)), and a
// reader that goes away while the input is quiet. What came out ends between frames, or the
// message says where it ends; a descriptor is written where it stands; a reader that has gone
// stops the command at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace zz::clitest {
namespace {

// 80 frames of 320 x 240 4:2:0, 9 MiB: more than a pipe holds, however widened.
const std::string kLargeStream =
    "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -frames 80 "
    "-pix_fmt yuv420p -f yuv4mpegpipe in.y4m || exit 99\n"
    "\"$Z\" in.y4m ../ref.y4m || exit 99\n";

// Reads 4 KiB a millisecond: some 4 MB/s.
const std::string kSlowReader =
    "perl -e 'while (sysread(STDIN, $b, 4096)) { syswrite(STDOUT, $b); "
    "select(undef, undef, undef, 0.001) }'";

// got.y4m is whole frames of ref.y4m: some, not all.
void ExpectWholeFramesOfTheReference(const TempDir& dir) {
    const std::string got = ReadFile(dir.Path("got.y4m"));
    const std::string ref = ReadFile(dir.root() + "/ref.y4m");
    const Stream stream = ParseStream(got);  // fails the test on a frame cut short
    EXPECT_GT(stream.frames.size(), 0u);
    EXPECT_LT(stream.frames.size(), ParseStream(ref).frames.size()) << "stopped before the end";
    EXPECT_EQ(ref.compare(0, got.size(), got), 0) << "the frames as filtered";
}

// Where the message says what came out ends, the file shows it: after frame N, or inside it.
void ExpectCutAsTold(const TempDir& dir) {
    const std::string err = ReadFile(dir.root() + "/err");
    const size_t header = ParseStream(ReadFile(dir.Path("in.y4m"))).header.size() + 1;
    const size_t frame = 6 + 64 * 48 * 3 / 2;
    const size_t size = ReadFile(dir.Path("got.y4m")).size();
    ASSERT_GT(size, header);
    const size_t whole = (size - header) / frame;
    const std::string told = (size - header) % frame
                                 ? "what came out ends inside frame " + std::to_string(whole + 1)
                                 : "what came out ends after frame " + std::to_string(whole);
    EXPECT_NE(err.find(told), std::string::npos) << size << " bytes; " << err;
}

std::vector<Scenario> Scenarios() {
    const std::string reference = "\"$Z\" in.png ../ref.png || exit 99\n";
    return {
        {.name = "terminated_while_a_slow_reader_drains_a_frame",
         .inputs = {},
         .script = kLargeStream + "mkfifo out.fifo\n" + kSlowReader +
                   " < out.fifo > got.y4m &\n"
                   "\"$Z\" in.y4m - > out.fifo &\npid=$!\n"
                   "sleep 0.5\nkill -TERM $pid\nwait $pid\necho \"status $?\"\nwait",
         .out = "status 143\n",
         .err = {},
         .files = {"got.y4m", "in.y4m", "out.fifo"},
         .check = ExpectWholeFramesOfTheReference},
        {.name = "disk_full_under_standard_output_says_where_it_ends",
         .inputs = {NoiseStream("in.y4m")},
         .script =
             "mkdir full\nunshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs full || exit 99\n"
             "\"$Z\" in.y4m - > full/out.y4m 2> ../err\necho \"status $?\"\n"
             "cp full/out.y4m got.y4m'",
         .out = "status 1\n",
         .err = {},
         .files = {"full", "got.y4m", "in.y4m"},
         .needs = kNeedMountNamespace,
         .check = ExpectCutAsTold},
        // A name of a descriptor is written through the descriptor, like "-": a pipe is no file
        // to be replaced, and a redirected file keeps what is written before and after.
        {.name = "dev_stdout_on_a_pipe",
         .inputs = {PngFile("in.png")},
         .script = reference + "\"$Z\" in.png /dev/stdout | cat > out.png\n"
                               "echo \"status ${PIPESTATUS[0]}\"\ncmp -s out.png ../ref.png && "
                               "echo same",
         .out = "status 0\nsame\n",
         .err = {},
         .files = {"in.png", "out.png"}},
        {.name = "dev_stdout_on_a_file_between_other_writes",
         .inputs = {PngFile("in.png")},
         .script = reference + "{ echo before; \"$Z\" in.png /dev/stdout; echo after; } > mix.bin\n"
                               "{ echo before; cat ../ref.png; echo after; } > ../want.bin\n"
                               "cmp -s mix.bin ../want.bin && echo same",
         .out = "same\n",
         .err = {},
         .files = {"in.png", "mix.bin"}},
        {.name = "process_substitution",
         .inputs = {NoiseStream("in.y4m")},
         .script = "\"$Z\" in.y4m ../ref.y4m || exit 99\n"
                   "\"$Z\" in.y4m >(cat > got.y4m)\necho \"status $?\"\nwait $!\n"
                   "cmp -s got.y4m ../ref.y4m && echo same",
         .out = "status 0\nsame\n",
         .err = {},
         .files = {"got.y4m", "in.y4m"}},
        Refused("descriptor_open_for_reading_only", "in.png /dev/fd/3 3< /dev/null",
                {"/dev/fd/3: is open for reading only"}),
        // One frame, then nothing for 20 s: the reader's going is noticed while the command waits
        // for the second frame.
        {.name = "reader_gone_while_the_input_is_quiet",
         .inputs = {NoiseStream("first.y4m", 0, 1)},
         .script = "mkfifo in.fifo\n{ cat first.y4m; exec sleep 20; } > in.fifo &\nfeeder=$!\n"
                   "start=$(date +%s)\n\"$Z\" in.fifo - | head -c 100 > /dev/null\n"
                   "status=${PIPESTATUS[0]}\nend=$(date +%s)\nkill $feeder\n"
                   "echo \"status $status\"\n"
                   "[ $((end - start)) -lt 10 ] && echo 'stopped before more input came'",
         .out = "status 1\nstopped before more input came\n",
         .err = {"closed by its reader"},
         .files = {"first.y4m", "in.fifo"}},
    };
}

class Streams : public ::testing::TestWithParam<Scenario> {};

TEST_P(Streams, EndBetweenFramesOrWhereTold) {
    RunScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cli, Streams, ::testing::ValuesIn(Scenarios()), ScenarioName);

}  // namespace
}  // namespace zz::clitest
