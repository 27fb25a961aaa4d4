// Byte sources for the readers: the stream and photo decoders read through ByteSource, so they
// run the same on a file, a pipe or a buffer in memory (which is how a fuzzer drives them). The
// photo encoders hand what they make to a ByteSink, a file's or a buffer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zz::cli {

// Takes the next piece of an encoded picture; throws what the output throws.
using ByteSink = std::function<void(const void* data, size_t bytes)>;

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes into dst; fewer only at the end of the data (0 when nothing is left).
    virtual size_t Read(void* dst, size_t n) = 0;
};

class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t Read(void* dst, size_t n) override;

  private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Thrown by FdSource::Read once Cancel has been called.
struct ReadCancelled {};

// A file descriptor with a read-ahead buffer. A read that waits on a pipe can be cancelled from
// another thread, so a failure downstream never leaves the command hanging on a quiet upstream.
class FdSource : public ByteSource {
  public:
    // label names the input in messages. The descriptor is closed by the destructor when owned.
    FdSource(int fd, std::string label, bool owned);
    ~FdSource() override;
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    size_t Read(void* dst, size_t n) override;
    // The next n bytes (fewer at the end of the data) without consuming them.
    std::span<const uint8_t> Peek(size_t n);
    void Cancel();
    // While a read waits for data, a hang-up or error on fd (the write end of a pipe whose reader
    // has gone) ends it with PipeClosed: a reader that closes is noticed at once, not when the
    // next input comes. Takes effect on pipes and sockets only; -1 stops watching. label names
    // the output in the message.
    void WatchForHangUp(int fd, const std::string& label);

    const std::string& label() const { return label_; }
    // Set for a regular file: its size in bytes.
    std::optional<uint64_t> file_size() const { return file_size_; }
    uint64_t consumed() const { return consumed_; }

  private:
    size_t ReadSome(uint8_t* dst, size_t n);  // one read(2), after waiting if need be

    int fd_;
    std::string label_;
    bool owned_;
    std::optional<uint64_t> file_size_;
    uint64_t consumed_ = 0;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    int cancel_pipe_[2] = {-1, -1};
    int watched_ = -1;
    std::string watched_label_;
};

// Asks for a larger buffer when fd is a pipe (as large as the system allows), so that frames cross
// it in fewer pieces; anything else is left alone.
void WidenPipe(int fd);

// The whole remaining input; a FormatError when it is longer than limit bytes.
std::vector<uint8_t> ReadAll(ByteSource& source, size_t limit);

}  // namespace zz::cli
