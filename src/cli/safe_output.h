// Output that is never left half-written. A file is written where nobody can see it and put in
// place only when complete: as an unnamed file in the target's directory (O_TMPFILE), linked in
// under its name at the end, or, where the file system cannot do that, under a temporary name
// beside the target, renamed over it at the end. An interrupted, failed or killed-by-signal run
// leaves the old file as it was. Where the name cannot be replaced (a file mounted over, a
// directory we may not write in), the complete result is copied into the existing file instead.
// Standard output, devices and named pipes cannot be taken back, so there we only stop.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zz::cli {

// Opens /dev/null on any of descriptors 0, 1 and 2 that the command was started without, so that
// no file it opens later takes their place (a picture written as "standard output", warnings
// written into the picture). Call first thing.
void OpenStandardDescriptors();
// True when the descriptor (0, 1 or 2) was closed when the command started.
bool StartedClosed(int fd);

// Removes any temporary output when the command is stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT,
// leaves alone a signal that arrives ignored (nohup, trap '' HUP), makes a write past a file-size
// limit fail with EFBIG rather than kill the command, and turns a closed output pipe into an EPIPE
// error instead of a silent death.
void InstallSignalHandlers();

// While one of these lives, on any thread, a stop signal waits: the step it guards (a temporary
// name made and recorded for removal, a file copied into place, a frame on standard output) is
// finished first, and the command then stops as the signal asks. kUnlessRepeated lets a second
// signal stop the command at once: a frame whose reader never reads on must not make the command
// unstoppable.
class SignalHold {
  public:
    enum Mode { kUntilDone, kUnlessRepeated };
    explicit SignalHold(Mode mode = kUntilDone);
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

  private:
    bool strict_;
};

// The descriptor that a name stands for: /dev/stdout, /dev/stdin, /dev/fd/N or /proc/self/fd/N
// (which is what a shell's >(...) and <(...) hand over), through any symbolic links; nullopt for
// any other name. Opening such a name would open the file or pipe behind the descriptor afresh,
// at its start and by its name, rather than write on where the descriptor stands.
std::optional<int> NamedDescriptor(const std::string& path);

// Where a path leads: symbolic links followed to their end, the last one too when it points at
// nothing yet (the file it names is the one that will be written). Throws FileError on a loop.
std::string FollowLinks(const std::string& path);

// True when the two paths are the same file: the same existing file (through hard and symbolic
// links), or, for files that do not exist yet, the same name in the same directory.
bool SameFile(const std::string& a, const std::string& b);
// True when the descriptor is open on a regular file that the path names too.
bool DescriptorIsFile(int fd, const std::string& path);
// True when both descriptors are open on the same regular file.
bool DescriptorsAreOneFile(int a, int b);

// A regular file whose permission bits do not let this user write it (for root: one without any
// write bit) is read-only. Throws FileError (status 2) for one, unless force is set.
void RefuseReadOnly(const std::string& label, const struct stat& st, bool force);
// The same for a path, links followed; nothing happens when it names no regular file.
void RefuseReadOnly(const std::string& path, bool force);

struct OutputPolicy {
    bool force = false;  // replace read-only files
    bool quiet = false;  // no warnings
};

class OutputFile {
  public:
    // "-" is standard output, and a name of a descriptor (NamedDescriptor) that descriptor.
    // Throws FileError when the output cannot be written.
    explicit OutputFile(const std::string& path, const OutputPolicy& policy = {});
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws FileError, or PipeClosed when the reader of a pipe it writes has gone.
    void Write(const void* data, size_t bytes);
    // Puts the file in place. Throws FileError.
    void Commit();

    const std::string& label() const { return label_; }
    // False for a descriptor, a device or a named pipe, where what was written stays written.
    bool can_take_back() const { return kind_ != Kind::kDescriptor && kind_ != Kind::kDirect; }
    // For a descriptor, a device or a named pipe: the descriptor written to; otherwise -1.
    int stream_fd() const { return can_take_back() ? -1 : fd_; }
    // Bytes written so far.
    uint64_t written() const { return written_; }

  private:
    enum class Kind {
        kDescriptor,  // standard output or another descriptor we were given
        kDirect,      // a device or named pipe, written as it is
        kUnnamed,     // O_TMPFILE in the target's directory, linked in by Commit
        kNamed,       // a temporary name beside the target, renamed by Commit
        kStaged,      // an unnamed file elsewhere, copied into the existing target by Commit
    };

    void OpenStaged(int reason);
    void KeepOwnerAndMode();
    int LinkIntoPlace();
    int RenameIntoPlace();
    void CopyIntoPlace(int source, int reason);
    void Discard();
    void Warn(const std::string& message) const;
    [[noreturn]] void Fail(int error);

    std::string label_;
    std::string target_;  // links followed
    std::string dir_;     // the target's directory with its slash; empty for the working one
    std::string base_;    // the target's own name
    std::string temp_path_;
    std::optional<struct stat> existing_;  // the regular file being replaced
    OutputPolicy policy_;
    Kind kind_ = Kind::kDescriptor;
    int fd_ = -1;
    int in_place_fd_ = -1;   // kStaged: the existing target, open for writing
    int staged_reason_ = 0;  // kStaged: why no file could be made beside the target
    int slot_ = -1;          // in the signal handler's list of files to remove
    uint64_t written_ = 0;
    bool done_ = false;
};

}  // namespace zz::cli
