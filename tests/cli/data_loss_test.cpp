// Uses of the command that used to lose work: an output that collides with the input or the
// comparison only once it exists, descriptors closed or redirected onto the input, signals that
// were ignored, cannot be caught or come from a file-size limit, and replacing a file that has its
// own mode, owner, links or write protection. Each keeps the input and any earlier output, and
// either does the work or refuses with a clear line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace zz::clitest {
namespace {

// The first frame now, the rest once ../go exists (or after 20 s): the command is certainly still
// running until then. Before it, the plain run whose output every run must equal.
const std::string kFeeder =
    "\"$Z\" in.y4m ../ref.y4m || exit 99\n"
    "mkfifo in.fifo\n"
    "{ cat first.y4m\n"
    "  for i in $(seq 1000); do [ -e ../go ] && break; sleep 0.02; done\n"
    "  cat rest.y4m; } > in.fifo &\n";
const std::string kFinish =
    "touch ../go\n"
    "wait\n";

// The stream whole and in its two parts; with an earlier output when `earlier` is set.
std::vector<Input> FedStream(bool earlier = false) {
    std::vector<Input> inputs = {NoiseStream("in.y4m"), NoiseStream("first.y4m", 0, 1),
                                 NoiseStream("rest.y4m", 1)};
    if (earlier) inputs.push_back(TextFile("out.y4m", "earlier"));
    return inputs;
}
const std::vector<std::string> kFedFiles = {"first.y4m", "in.fifo", "in.y4m", "rest.y4m"};
const std::vector<std::string> kFedFilesAndOutput = {"first.y4m", "in.fifo", "in.y4m", "out.y4m",
                                                     "rest.y4m"};

// A run stopped by `signal` once it has written a frame: the status the signal gives, and the
// earlier output (or none) as it was.
Scenario Stopped(const char* name, const std::string& signal, int status, unsigned needs) {
    return {
        .name = name,
        .inputs = FedStream(true),
        .script = "ulimit -c 0\n" + kFeeder +
                  "env --default-signal \"$Z\" in.fifo out.y4m &\n"
                  "pid=$!\n"
                  "wait_written $pid 30\n"
                  "kill -" +
                  signal +
                  " $pid\n"
                  "wait $pid\n"
                  "echo \"status $?\"\n" +
                  kFinish + "cat out.y4m\n",
        .out = "status " + std::to_string(status) + "\nearlier",
        .err = {},
        .files = kFedFilesAndOutput,
        .needs = needs,
    };
}

// A run as a user of its own (one that runs nothing else, so the count is exact) allowed this
// many processes and threads in all: the command itself, and processes - 1 threads. Neither the
// reader's nor the writer's thread starting must end it any other way than with a message, the
// earlier output as it was and nothing left beside it.
Scenario ThreadRefused(const char* name, int processes, bool hide_proc) {
    return {
        .name = name,
        .inputs = {NoiseStream("in.y4m"), TextFile("out.y4m", "earlier")},
        .script = std::string("chmod 755 .. && chmod 777 . && chmod 666 out.y4m\n") +
                  "uid=$((40000 + $$ % 20000))\n(" + (hide_proc ? "without_proc " : "") +
                  "setpriv --reuid=$uid --regid=$uid --clear-groups bash -c 'ulimit -u " +
                  std::to_string(processes) +
                  "; exec \"$Z\" --threads 1 in.y4m out.y4m')\necho \"status $?\"\ncat out.y4m",
        .out = "status 1\nearlier",
        .err = {"cannot start a thread"},
        .files = {"in.y4m", "out.y4m"},
        .needs = kNeedRoot | (hide_proc ? kNeedHiddenProc : kNeedNothing),
    };
}

// A command line (with its redirections) that would write over in.png: refused, in.png intact.
Scenario InputRefused(const char* name, const std::string& args, std::vector<std::string> err) {
    return {
        .name = name,
        .inputs = {PngFile("in.png"), PngFile("copy.png")},
        .script = "\"$Z\" " + args + "\necho \"status $?\"\ncmp -s in.png copy.png && echo intact",
        .out = "status 2\nintact\n",
        .err = std::move(err),
        .files = {"copy.png", "in.png"}};
}

std::vector<Scenario> Scenarios() {
    return {
        // Where the files will be, not only where files are.
        Refused("compare_names_the_output_not_written_yet", "--compare ./o.png in.png o.png",
                {"./o.png", "--compare names the OUTPUT"}),
        {.name = "compare_links_to_the_output_not_written_yet",
         .inputs = {PngFile("in.png")},
         .script = "ln -s sub/../o.png link.png && mkdir sub\n"
                   "\"$Z\" --compare link.png in.png o.png\necho \"status $?\"",
         .out = "status 2\n",
         .err = {"link.png", "--compare names the OUTPUT"},
         .files = {"in.png", "link.png", "sub"}},
        // Started without descriptors 0 to 2, the files the command opens must not take their
        // place: the picture is written, and no message goes into it.
        {.name = "started_without_stdin_and_stdout",
         .inputs = {PngFile("in.png")},
         .script = "\"$Z\" in.png ../ref.png || exit 99\n"
                   "\"$Z\" in.png out.png <&- >&-\necho \"status $?\"\n"
                   "cmp -s out.png ../ref.png && echo same",
         .out = "status 0\nsame\n",
         .err = {},
         .files = {"in.png", "out.png"}},
        // The warning about the hard link comes after the output is opened, which would have
        // taken descriptor 2.
        {.name = "started_without_stderr_with_a_warning_to_give",
         .inputs = {PngFile("in.png"), TextFile("out.png", "earlier")},
         .script = "\"$Z\" in.png ../ref.png || exit 99\n"
                   "ln out.png other.png\n\"$Z\" - out.png < in.png 2>&-\necho \"status $?\"\n"
                   "cmp -s out.png ../ref.png && echo same",
         .out = "status 0\nsame\n",
         .err = {},
         .files = {"in.png", "other.png", "out.png"}},
        Refused("standard_output_closed_is_refused", "in.png - >&-", {"stdout", "closed"}),
        Refused("standard_input_closed_is_refused", "- out.png <&-", {"stdin", "closed"}),
        // Signals ignored by whoever started the command stay ignored.
        {.name = "nohup_survives_a_hangup",
         .inputs = FedStream(),
         .script = kFeeder + "nohup \"$Z\" in.fifo out.y4m &\n"
                             "pid=$!\n"
                             "wait_written $pid 30\n"
                             "kill -HUP $pid\n"
                             "touch ../go\nwait $pid\necho \"status $?\"\nwait\n"
                             "cmp -s out.y4m ../ref.y4m && echo same",
         .out = "status 0\nsame\n",
         .err = {},
         .files = kFedFilesAndOutput},
        {.name = "trapped_interrupt_and_hangup_stay_ignored",
         .inputs = FedStream(),
         .script = kFeeder + "(trap '' INT HUP; exec \"$Z\" in.fifo out.y4m) &\n"
                             "pid=$!\n"
                             "wait_written $pid 30\n"
                             "kill -INT $pid; kill -HUP $pid\n"
                             "touch ../go\nwait $pid\necho \"status $?\"\nwait\n"
                             "cmp -s out.y4m ../ref.y4m && echo same",
         .out = "status 0\nsame\n",
         .err = {},
         .files = kFedFilesAndOutput},
        // A file-size limit signals SIGXFSZ, which kills by default; the write fails instead.
        {.name = "file_size_limit_without_a_trap",
         .inputs = {NoiseStream("in.y4m"), TextFile("out.y4m", "earlier")},
         .script = "(ulimit -f 32; exec \"$Z\" in.y4m out.y4m)\necho \"status $?\"\ncat out.y4m",
         .out = "status 1\nearlier",
         .err = {"out.y4m", "File too large"},
         .files = {"in.y4m", "out.y4m"}},
        Stopped("quit_leaves_the_old_output", "QUIT", 131, kNeedNothing),
        ThreadRefused("reader_thread_refused", 1, false),
        ThreadRefused("writer_thread_refused_without_proc", 2, true),
        // The finished file is linked in under a temporary name, then renamed over the old one:
        // a signal in between (the link's return held back for 1.5 s) waits for the rename, so
        // that no finished temporary file is left.
        {.name = "terminated_between_the_link_and_the_rename",
         .inputs = {PngFile("in.png"), TextFile("o.png", "earlier")},
         .script = "\"$Z\" in.png ../ref.png || exit 99\n"
                   "strace -f -qq -o /dev/null -e trace=linkat -e inject=linkat:delay_exit=1500000 "
                   "sh -c 'echo $$ > ../pid; exec \"$Z\" in.png o.png' &\n"
                   "for i in $(seq 400); do ls -A | grep -q zarididaz- && break; sleep 0.02; done\n"
                   "kill -TERM $(cat ../pid)\nwait $!\necho \"status $?\"\n"
                   "cmp -s o.png ../ref.png && echo replaced",
         .out = "status 143\nreplaced\n",
         .err = {},
         .files = {"in.png", "o.png"},
         .needs = kNeedUnnamedFiles},
        Stopped("kill_leaves_the_old_output_and_nothing_else", "KILL", 137, kNeedUnnamedFiles),
        // Where no unnamed file can be linked in (here: no /proc), the temporary file has a name
        // beside the output; a signal takes it away, and a finished run keeps the old mode.
        {.name = "named_temporary_file_without_proc",
         .inputs = FedStream(true),
         .script = "chmod 600 out.y4m\n" + kFeeder +
                   "without_proc \"$Z\" in.fifo out.y4m &\n"
                   "pid=$!\n"
                   "for i in $(seq 400); do ls -A | grep -q zarididaz- && break; sleep 0.05; done\n"
                   "ls -A | grep -q zarididaz- && echo 'temporary file seen'\n"
                   "kill -TERM $pid\nwait $pid\necho \"status $?\"\n" +
                   kFinish +
                   "cat out.y4m; echo\n"
                   "(without_proc \"$Z\" in.y4m out.y4m)\necho \"status $?\"\n"
                   "stat -c %a out.y4m\ncmp -s out.y4m ../ref.y4m && echo same",
         .out = "temporary file seen\nstatus 143\nearlier\nstatus 0\n600\nsame\n",
         .err = {},
         .files = kFedFilesAndOutput,
         .needs = kNeedHiddenProc},
        // Replacing a file keeps what belongs to it.
        {.name = "replacing_keeps_the_mode",
         .inputs = {PngFile("in.png"), TextFile("out.png", "earlier")},
         .script = "chmod 640 out.png\n\"$Z\" in.png out.png\necho \"status $?\"\n"
                   "stat -c %a out.png",
         .out = "status 0\n640\n",
         .err = {},
         .files = {"in.png", "out.png"}},
        {.name = "replacing_keeps_the_owner",
         .inputs = {PngFile("in.png"), TextFile("out.png", "earlier")},
         .script = "chown 65534:65534 out.png\n\"$Z\" in.png out.png\necho \"status $?\"\n"
                   "stat -c %u:%g out.png",
         .out = "status 0\n65534:65534\n",
         .err = {},
         .files = {"in.png", "out.png"},
         .needs = kNeedRoot},
        {.name = "read_only_output_is_refused",
         .inputs = {PngFile("in.png"), TextFile("out.png", "earlier")},
         .script = "chmod 444 out.png\n\"$Z\" in.png out.png\necho \"status $?\"\ncat out.png",
         .out = "status 2\nearlier",
         .err = {"out.png", "read-only", "--force"},
         .files = {"in.png", "out.png"}},
        {.name = "read_only_comparison_is_refused",
         .inputs = {PngFile("in.png"), TextFile("cmp.png", "earlier")},
         .script = "chmod 444 cmp.png\n\"$Z\" --compare cmp.png in.png out.png\n"
                   "echo \"status $?\"\ncat cmp.png",
         .out = "status 2\nearlier",
         .err = {"cmp.png", "read-only", "--force"},
         .files = {"cmp.png", "in.png"}},
        {.name = "read_only_output_replaced_with_force_stays_read_only",
         .inputs = {PngFile("in.png"), TextFile("out.png", "earlier")},
         .script = "\"$Z\" in.png ../ref.png || exit 99\n"
                   "chmod 444 out.png\n\"$Z\" --force in.png out.png\necho \"status $?\"\n"
                   "stat -c %a out.png\ncmp -s out.png ../ref.png && echo same",
         .out = "status 0\n444\nsame\n",
         .err = {},
         .files = {"in.png", "out.png"}},
        {.name = "hard_links_keep_the_old_contents",
         .inputs = {PngFile("in.png"), TextFile("out.png", "earlier")},
         .script = "ln out.png other.png\n\"$Z\" in.png out.png\necho \"status $?\"\n"
                   "cat other.png",
         .out = "status 0\nearlier",
         .err = {"out.png", "its other name (a hard link) keeps the old contents"},
         .files = {"in.png", "other.png", "out.png"}},
        // Standard output redirected onto the input, as `cat` refuses it.
        InputRefused("stdout_appended_to_the_input", "in.png - >> in.png",
                     {"stdout", "goes to the input file"}),
        InputRefused("stdout_opened_read_write_on_the_input", "in.png - 1<>in.png",
                     {"stdout", "goes to the input file"}),
        InputRefused("output_names_the_file_on_stdin", "- in.png < in.png",
                     {"in.png", "names the input"}),
    };
}

class DataLoss : public ::testing::TestWithParam<Scenario> {};

TEST_P(DataLoss, WorkAndEarlierFilesAreKept) {
    RunScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cli, DataLoss, ::testing::ValuesIn(Scenarios()), ScenarioName);

}  // namespace
}  // namespace zz::clitest
