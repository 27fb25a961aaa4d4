/*
 * Feeds the readers from memory or from a descriptor. In FdSource, Peek and Read share one 1 MiB
 * buffer whose unread bytes lie between begin_ and end_, and both refill it through ReadSome,
 * which does the waiting. ReadSome sleeps in poll on the input, a cancel pipe and perhaps a
 * watched output, so that another thread or a vanished reader can end the wait. Regular files go
 * straight to read. ReadAll sits on top and gathers what is left of a source into one vector.
 */
#include "cli/byte_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/errors.h"

namespace zz::cli {

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;

}  // namespace

// Tries 4 MiB, 1 MiB and 256 KiB in that order and stops at the first size the system grants.
void WidenPipe(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    // A frame is megabytes, and a pipe holds 64 KiB unless asked: each side would wake the
    // other some fifty times a frame. The most an unprivileged process may ask for is usually
    // 1 MiB; when that is refused, the pipe stays as it was.
    for (int bytes : {4 << 20, 1 << 20, 256 << 10})
        if (fcntl(fd, F_SETPIPE_SZ, bytes) >= 0) return;
}

size_t MemorySource::Read(void* dst, size_t n) {
    const size_t count = std::min(n, bytes_.size() - pos_);
    if (count) std::memcpy(dst, bytes_.data() + pos_, count);
    pos_ += count;
    return count;
}

FdSource::FdSource(int fd, std::string label, bool owned)
    : fd_(fd), label_(std::move(label)), owned_(owned), buffer_(kBufferBytes) {
    struct stat st {};
    // Reading a regular file does not wait for another process to write, so it gets no cancel
    // pipe, and without one ReadSome skips its poll.
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        file_size_ = static_cast<uint64_t>(st.st_size);
        return;
    }
    // Without the pipe the source still reads, but Cancel and the hang-up watch then have no
    // effect.
    if (pipe2(cancel_pipe_, O_CLOEXEC) != 0) cancel_pipe_[0] = cancel_pipe_[1] = -1;
    WidenPipe(fd_);
}

FdSource::~FdSource() {
    for (int p : cancel_pipe_)
        if (p >= 0) close(p);
    if (owned_) close(fd_);
}

void FdSource::Cancel() {
    if (cancel_pipe_[1] >= 0) {
        // The byte is never taken out again, so later calls of ReadSome are cancelled too. Bytes
        // already in the buffer are still handed out.
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(cancel_pipe_[1], &byte, 1);
    }
}

void FdSource::WatchForHangUp(int fd, const std::string& label) {
    watched_label_ = label;
    struct stat st {};
    watched_ =
        fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) ? fd : -1;
}

size_t FdSource::ReadSome(uint8_t* dst, size_t n) {
    for (;;) {
        if (cancel_pipe_[0] >= 0) {
            // No events asked of the watched descriptor: poll reports hang-ups and errors anyway.
            pollfd fds[3] = {{fd_, POLLIN, 0}, {cancel_pipe_[0], POLLIN, 0}, {watched_, 0, 0}};
            if (poll(fds, watched_ >= 0 ? 3 : 2, -1) < 0) {
                if (errno == EINTR) continue;
                throw FileError(label_, std::string("cannot read: ") + std::strerror(errno));
            }
            // Tested before the input, so a cancel wins even when data is ready.
            if (fds[1].revents) throw ReadCancelled{};
            if (fds[2].revents) throw PipeClosed(watched_label_);
        }
        const ssize_t got = read(fd_, dst, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        // A non-blocking descriptor with nothing in it yet: wait for data as for any pipe.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait{fd_, POLLIN, 0};
            // With a cancel pipe, the poll at the top of the loop does this waiting, where a
            // cancel can end it.
            if (cancel_pipe_[0] < 0) poll(&wait, 1, -1);
            continue;
        }
        throw FileError(label_, std::string("cannot read: ") + std::strerror(errno));
    }
}

size_t FdSource::Read(void* dst, size_t n) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        if (begin_ < end_) {
            const size_t count = std::min(n - done, end_ - begin_);
            std::memcpy(out + done, buffer_.data() + begin_, count);
            begin_ += count;
            done += count;
            continue;
        }
        if (eof_) break;
        // Large requests (frame planes) go straight to their destination.
        if (n - done >= buffer_.size()) {
            // The buffer is empty at this point, so going past it keeps the bytes in order.
            const size_t got = ReadSome(out + done, n - done);
            if (got == 0) eof_ = true;
            done += got;
            continue;
        }
        begin_ = 0;
        end_ = ReadSome(buffer_.data(), buffer_.size());
        if (end_ == 0) eof_ = true;
    }
    // Counts what Read has delivered; bytes that Peek has only read ahead are left out.
    consumed_ += done;
    return done;
}

std::span<const uint8_t> FdSource::Peek(size_t n) {
    // The result points into the buffer, so it cannot be longer than that and is good only until
    // the next Read or Peek.
    n = std::min(n, buffer_.size());
    if (end_ - begin_ < n) {
        // Moves the unread bytes to the front, which leaves room behind them for the rest of the n
        // bytes.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < n && !eof_) {
            const size_t got = ReadSome(buffer_.data() + end_, buffer_.size() - end_);
            if (got == 0) eof_ = true;
            end_ += got;
        }
    }
    return {buffer_.data() + begin_, std::min(n, end_ - begin_)};
}

std::vector<uint8_t> ReadAll(ByteSource& source, size_t limit) {
    std::vector<uint8_t> bytes;
    size_t chunk = size_t{1} << 16;
    for (;;) {
        const size_t old = bytes.size();
        // Tested before each growth, so an endless input is read at most one chunk past the limit.
        if (old > limit) throw FormatError("larger than " + std::to_string(limit >> 20) + " MiB");
        bytes.resize(old + chunk);
        const size_t got = source.Read(bytes.data() + old, chunk);
        bytes.resize(old + got);
        if (got < chunk) break;
        chunk = std::min(chunk * 2, size_t{64} << 20);
    }
    // A short last piece leaves the loop without passing the test at its top.
    if (bytes.size() > limit)
        throw FormatError("larger than " + std::to_string(limit >> 20) + " MiB");
    return bytes;
}

}  // namespace zz::cli
