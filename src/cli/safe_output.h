// Output that is never left half-written: a file is written under a temporary name beside its
// target and renamed over it only when complete; an interrupted, failed or killed-by-signal run
// removes the temporary file. Standard output, devices and named pipes cannot be taken back, so
// there we only stop.
#pragma once

#include <cstddef>
#include <string>

namespace zz::cli {

// Removes any temporary output when the command is stopped by SIGINT, SIGTERM or SIGHUP, and
// turns a closed output pipe into an EPIPE error instead of a silent death.
void InstallSignalHandlers();

// True when both paths name the same existing file (through links as well).
bool SameFile(const std::string& a, const std::string& b);

class OutputFile {
  public:
    // "-" is standard output. Throws FileError when the temporary file cannot be created.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws FileError, or PipeClosed when standard output's reader has gone.
    void Write(const void* data, size_t bytes);
    // Flushes and moves the file into place. Throws FileError.
    void Commit();

    const std::string& label() const { return label_; }

  private:
    void Discard();

    std::string path_;
    std::string label_;
    std::string temp_path_;
    int fd_ = -1;
    int slot_ = -1;        // in the signal handler's list of files to remove
    bool direct_ = false;  // written in place: standard output, a device, a named pipe
    bool done_ = false;
};

}  // namespace zz::cli
