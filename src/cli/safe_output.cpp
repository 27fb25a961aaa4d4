#include "cli/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli/errors.h"

namespace zz::cli {

namespace {

// Temporary files the signal handler removes; fixed storage, so the handler only reads memory
// and calls unlink.
constexpr int kSlots = 4;
constexpr size_t kPathBytes = 4096;
char g_temp_paths[kSlots][kPathBytes];
std::atomic<bool> g_temp_used[kSlots];

extern "C" void RemoveTempsAndDie(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_temp_used[i].load()) unlink(g_temp_paths[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int ClaimSlot(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (g_temp_used[i].load()) continue;
        std::memcpy(g_temp_paths[i], path.c_str(), path.size() + 1);
        g_temp_used[i].store(true);
        return i;
    }
    return -1;
}

void ReleaseSlot(int slot) {
    if (slot >= 0) g_temp_used[slot].store(false);
}

mode_t CreationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void InstallSignalHandlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = RemoveTempsAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        label_ = "stdout";
        fd_ = 1;
        direct_ = true;
        return;
    }
    label_ = path;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw FileError(label_, "is a directory");
        // A device or a named pipe (/dev/null above all) is written as it is: renaming a file
        // over it would replace the device.
        if (!S_ISREG(st.st_mode)) {
            fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw FileError(label_, std::string("cannot write: ") + std::strerror(errno));
            direct_ = true;
            return;
        }
        // Through a symbolic link, the file it leads to is the one replaced.
        if (char* real = realpath(path.c_str(), nullptr)) {
            path_ = real;
            std::free(real);
        }
    }
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (base.empty()) throw FileError(label_, "is a directory");
    std::string pattern = dir + "." + base + ".zarididaz-XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw FileError(label_, std::string("cannot write: ") + std::strerror(errno));
    temp_path_ = pattern;
    slot_ = ClaimSlot(temp_path_);
    // mkostemp makes the file private; the finished file gets the usual permissions.
    fchmod(fd_, CreationMode());
}

OutputFile::~OutputFile() {
    if (!done_) Discard();
}

void OutputFile::Discard() {
    done_ = true;
    if (fd_ == 1) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (direct_) return;
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    ReleaseSlot(slot_);
}

void OutputFile::Write(const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t put = write(fd_, p, bytes);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE && direct_) throw PipeClosed();
            throw FileError(label_, std::string("cannot write: ") + std::strerror(errno));
        }
        p += put;
        bytes -= static_cast<size_t>(put);
    }
}

void OutputFile::Commit() {
    if (fd_ == 1) {
        done_ = true;
        return;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        const int error = errno;
        Discard();
        throw FileError(label_, std::string("cannot write: ") + std::strerror(error));
    }
    if (direct_) {
        done_ = true;
        return;
    }
    if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        Discard();
        throw FileError(label_, std::string("cannot write: ") + std::strerror(error));
    }
    temp_path_.clear();
    ReleaseSlot(slot_);
    done_ = true;
}

}  // namespace zz::cli
