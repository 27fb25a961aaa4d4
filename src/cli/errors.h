// The command's failures, sorted by the exit status they lead to. Library-facing code (decoders,
// the stream reader) throws FormatError without knowing which file it reads; the command adds the
// file's name when it reports it.
#pragma once

#include <stdexcept>
#include <string>

namespace zz::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // bad data, or a runtime failure
inline constexpr int kExitUsage = 2;    // the command line cannot be carried out

// The data is not what it claims to be: corrupt, truncated, unsupported.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure that belongs to one file (or stream): reported as "zarididaz: SUBJECT: MESSAGE".
struct FileError : std::runtime_error {
    FileError(std::string subject_, const std::string& message, int status_ = kExitFailure)
        : std::runtime_error(message), subject(std::move(subject_)), status(status_) {}
    std::string subject;
    int status;
};

// The reader of an output pipe (standard output, say) went away: stop at once, without further
// noise. label names the output.
struct PipeClosed : std::runtime_error {
    explicit PipeClosed(std::string label_)
        : std::runtime_error("the reader closed the pipe"), label(std::move(label_)) {}
    std::string label;
};

}  // namespace zz::cli
