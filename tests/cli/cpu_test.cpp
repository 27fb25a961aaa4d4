// --cpu through the built command: every level of the list is accepted, whether or not this
// processor has it (the option only caps the kernels), and all give the same stream as the best
// the processor has; a name that is not a level is a usage error that names the levels.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/cpu_levels.h"
#include "support.h"

namespace zz::clitest {
namespace {

TEST(Cpu, EveryLevelGivesTheSameStream) {
    TempDir dir;
    const RunResult made = RunCommand(
        dir,
        "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=200x120:rate=25 -frames 3 -vf "
        "noise=alls=6:allf=t -pix_fmt yuv420p -f yuv4mpegpipe in.y4m && \"$Z\" -q in.y4m best.y4m");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string best = ReadFile(dir.Path("best.y4m"));
    ASSERT_NE(best, ReadFile(dir.Path("in.y4m")));
    for (const CpuLevel& level : kCpuLevels) {
        const std::string out = std::string(level.name) + ".y4m";
        const RunResult run =
            RunCommand(dir, "\"$Z\" -q --cpu " + std::string(level.name) + " in.y4m " + out);
        ASSERT_EQ(run.status, 0) << level.name << ": " << run.err;
        EXPECT_TRUE(ReadFile(dir.Path(out)) == best) << "--cpu " << level.name;
    }
}

TEST(Cpu, AnUnknownLevelIsAUsageError) {
    TempDir dir;
    const RunResult run = RunCommand(dir, "\"$Z\" --cpu avx1024 in.y4m out.y4m");
    EXPECT_EQ(run.status, 2);
    for (const CpuLevel& level : kCpuLevels)
        EXPECT_NE(run.err.find(level.name), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zz::clitest
