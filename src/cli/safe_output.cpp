#include "cli/safe_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/errors.h"

namespace zz::cli {

namespace {

// Temporary files the signal handler removes; fixed storage, so the handler only reads memory
// and calls unlink.
constexpr int kSlots = 4;
constexpr size_t kPathBytes = 4096;
char g_temp_paths[kSlots][kPathBytes];
std::atomic<bool> g_temp_used[kSlots];

// Descriptors 0 to 2 that were closed at start (bit n for descriptor n).
int g_started_closed = 0;

// Longest file name most Linux file systems take.
constexpr size_t kNameMax = 255;
constexpr const char kTempSuffix[] = ".zarididaz-";

// Stop signals that came while a SignalHold lived: the last one, for the step that ends the hold.
// The handler records the signal before it looks at the holds, and a hold that ends stops counting
// before it looks at the signal, so that one of the two always acts on it, whichever thread each
// runs on.
std::atomic<int> g_holds{0};
std::atomic<int> g_strict_holds{0};
std::atomic<int> g_pending_signal{0};

// Only what is safe in a signal handler: reading memory, unlink, signal and raise.
void RemoveTempsAndDie(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_temp_used[i].load()) unlink(g_temp_paths[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

extern "C" void OnStopSignal(int sig) {
    const int earlier = g_pending_signal.exchange(sig);
    if (g_holds.load() > 0 && (g_strict_holds.load() > 0 || earlier == 0)) return;
    RemoveTempsAndDie(sig);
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

void ReleaseSlot(int& slot) {
    if (slot >= 0) g_temp_used[slot].store(false);
    slot = -1;
}

mode_t CreationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string Reason(int error) {
    return std::strerror(error);
}

// ".NAME.zarididaz-" with NAME cut short (at a character boundary) where the whole would be longer
// than a file name may be; the caller adds six characters.
std::string TempPrefix(const std::string& base) {
    const size_t room = kNameMax - 1 - (sizeof kTempSuffix - 1) - 6;
    size_t keep = std::min(base.size(), room);
    while (keep > 0 && keep < base.size() &&
           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
        --keep;
    std::string prefix(1, '.');
    prefix.append(base, 0, keep);
    prefix += kTempSuffix;
    return prefix;
}

std::string RandomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        const unsigned n = counter++ * 2654435761u ^ static_cast<unsigned>(getpid());
        for (int i = 0; i < 6; ++i)
            bytes[i] = static_cast<unsigned char>(n >> (4 * i));
    }
    std::string out;
    for (unsigned char b : bytes)
        out += kLetters[b % (sizeof kLetters - 1)];
    return out;
}

// O_TMPFILE files are linked in through /proc; without it they could never get a name.
bool UnnamedFilesWork() {
    static const bool works = access("/proc/self/fd", X_OK) == 0;
    return works;
}

// The directory or file system cannot hold unnamed files (or the kernel does not know them).
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The directory takes no new files from us.
bool DirectoryRefuses(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// The name cannot be replaced, though the file behind it may be writable: a file mounted over
// (EBUSY, EXDEV), a directory we may not change (EACCES, EPERM, EROFS).
bool NameCannotBeReplaced(int error) {
    return error == EBUSY || error == EXDEV || DirectoryRefuses(error);
}

void WaitUntilWritable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

bool InGroup(gid_t gid) {
    if (gid == getegid()) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

// By the permission bits alone, as ls shows them: root can write any file, but a file that
// nobody may write is meant to stay as it is.
bool WritableByMode(const struct stat& st) {
    const uid_t uid = geteuid();
    if (uid == 0) return (st.st_mode & 0222) != 0;
    if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
    if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

struct Location {
    dev_t dev;
    ino_t ino;
    std::string name;
    bool operator==(const Location&) const = default;
};

// The directory a path's file is (or would be) in, by identity, and its name there.
std::optional<Location> Locate(const std::string& path) {
    std::string target;
    try {
        target = FollowLinks(path);
    } catch (const FileError&) {
        return std::nullopt;
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st {};
    if (name.empty() || stat(dir.c_str(), &st) != 0) return std::nullopt;
    return Location{st.st_dev, st.st_ino, name};
}

std::optional<struct stat> RegularFileOf(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Copies the whole of one file into another from the start; false on a failure (errno set).
bool CopyAll(int from, int to, off_t& copied) {
    std::vector<char> buffer(size_t{1} << 20);
    copied = 0;
    for (;;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), copied);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                pwrite(to, buffer.data() + done, static_cast<size_t>(got - done), copied + done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
        copied += got;
    }
}

// An unnamed file for the result where none can be made beside the output: in TMPDIR, or /tmp.
int OpenScratch() {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Named only for the instant between making it and removing the name.
    std::string pattern = dir + "/zarididaz-XXXXXX";
    const int named = mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) unlink(pattern.c_str());
    return named;
}

}  // namespace

void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        g_started_closed |= 1 << fd;
        // open takes the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) _exit(kExitFailure);
    }
}

bool StartedClosed(int fd) {
    return fd >= 0 && fd <= 2 && (g_started_closed & (1 << fd)) != 0;
}

void InstallSignalHandlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        // Ignored by whoever started us (nohup, trap '' HUP INT): they chose that it should not
        // stop the command.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit (ulimit -f) the write then fails with EFBIG, which is reported and
    // cleaned up like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}

SignalHold::SignalHold(Mode mode) : strict_(mode == kUntilDone) {
    if (strict_) g_strict_holds.fetch_add(1);
    g_holds.fetch_add(1);
}

SignalHold::~SignalHold() {
    if (strict_) g_strict_holds.fetch_sub(1);
    if (g_holds.fetch_sub(1) == 1)
        if (const int sig = g_pending_signal.load()) RemoveTempsAndDie(sig);
}

std::optional<int> NamedDescriptor(const std::string& path) {
    // This process's own descriptor directory, as the kernel names it when /dev/fd, /proc/self
    // and /proc/thread-self are resolved.
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd";
    const std::string own_thread =
        "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(gettid()) + "/fd";
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        const size_t slash = current.rfind('/');
        if (slash != std::string::npos) {
            const std::string base = current.substr(slash + 1);
            const bool number = !base.empty() && base.size() <= 9 &&
                                base.find_first_not_of("0123456789") == std::string::npos;
            char* resolved =
                number ? realpath(current.substr(0, slash + 1).c_str(), nullptr) : nullptr;
            const bool ours = resolved && (resolved == own || resolved == own_thread);
            std::free(resolved);
            if (ours) return std::stoi(base);
        }
        // /dev/stdout and the like are links to the descriptor's name; follow them to it.
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        std::string link(kPathBytes, '\0');
        const ssize_t length = readlink(current.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<size_t>(length) >= link.size()) return std::nullopt;
        link.resize(static_cast<size_t>(length));
        current = link[0] == '/' || slash == std::string::npos
                      ? link
                      : current.substr(0, slash + 1) + link;
    }
    return std::nullopt;
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string link(kPathBytes, '\0');
        const ssize_t length = readlink(current.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) return current;
        link.resize(static_cast<size_t>(length));
        const size_t slash = current.rfind('/');
        current = link[0] == '/' || slash == std::string::npos
                      ? link
                      : current.substr(0, slash + 1) + link;
    }
    throw FileError(path, "too many levels of symbolic links");
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    const bool a_exists = stat(a.c_str(), &sa) == 0;
    const bool b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) return SameIdentity(sa, sb);
    const std::optional<Location> la = Locate(a);
    const std::optional<Location> lb = Locate(b);
    return la && lb && *la == *lb;
}

bool DescriptorIsFile(int fd, const std::string& path) {
    const std::optional<struct stat> open = RegularFileOf(fd);
    struct stat st {};
    return open && stat(path.c_str(), &st) == 0 && SameIdentity(*open, st);
}

bool DescriptorsAreOneFile(int a, int b) {
    const std::optional<struct stat> sa = RegularFileOf(a);
    const std::optional<struct stat> sb = RegularFileOf(b);
    return sa && sb && SameIdentity(*sa, *sb);
}

void RefuseReadOnly(const std::string& label, const struct stat& st, bool force) {
    if (force || !S_ISREG(st.st_mode) || WritableByMode(st)) return;
    throw FileError(label,
                    "is read-only (mode " + OctalMode(st.st_mode) + "); give --force to replace it",
                    kExitUsage);
}

void RefuseReadOnly(const std::string& path, bool force) {
    // A descriptor was opened for writing by whoever gave it to us.
    if (path == "-" || NamedDescriptor(path)) return;
    struct stat st {};
    if (stat(FollowLinks(path).c_str(), &st) == 0) RefuseReadOnly(path, st, force);
}

OutputFile::OutputFile(const std::string& path, const OutputPolicy& policy)
    : label_(path), policy_(policy) {
    if (path == "-") label_ = "stdout";
    if (const std::optional<int> fd = path == "-" ? 1 : NamedDescriptor(path)) {
        if (fcntl(*fd, F_GETFD) < 0) throw FileError(label_, "cannot write: " + Reason(errno));
        fd_ = *fd;
        kind_ = Kind::kDescriptor;
        return;
    }
    target_ = FollowLinks(path);
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw FileError(label_, "is a directory");
        // A device or a named pipe (/dev/null above all) is written as it is: putting a file in
        // its place would replace the device.
        if (!S_ISREG(st.st_mode)) {
            fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw FileError(label_, "cannot write: " + Reason(errno));
            kind_ = Kind::kDirect;
            return;
        }
        RefuseReadOnly(label_, st, policy_.force);
        existing_ = st;
    }
    const size_t slash = target_.rfind('/');
    dir_ = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    base_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base_.empty() || base_ == "." || base_ == "..") throw FileError(label_, "is a directory");
    const std::string dir = dir_.empty() ? "." : dir_;

    if (UnnamedFilesWork()) {
        // Private while it is written; Commit gives it its mode.
        fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            kind_ = Kind::kUnnamed;
            return;
        }
        if (!NoUnnamedFiles(errno) && !(existing_ && DirectoryRefuses(errno))) Fail(errno);
    }
    std::string pattern = dir_ + TempPrefix(base_) + "XXXXXX";
    {
        // Made and recorded for the signal handler in one step, as far as a signal can tell.
        const SignalHold hold;
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            kind_ = Kind::kNamed;
            temp_path_ = pattern;
            slot_ = ClaimSlot(temp_path_);
            return;
        }
    }
    if (existing_ && DirectoryRefuses(errno)) {
        OpenStaged(errno);
        return;
    }
    Fail(errno);
}

void OutputFile::OpenStaged(int reason) {
    // Opened now, so that a file we may not write either fails before any work.
    in_place_fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (in_place_fd_ < 0) Fail(errno);
    fd_ = OpenScratch();
    if (fd_ < 0) {
        const int error = errno;
        close(in_place_fd_);
        in_place_fd_ = -1;
        throw FileError(label_, "cannot write: no temporary file beside it (" + Reason(reason) +
                                    ") nor in the temporary directory (" + Reason(error) + ")");
    }
    kind_ = Kind::kStaged;
    staged_reason_ = reason;
}

OutputFile::~OutputFile() {
    if (!done_) Discard();
}

void OutputFile::Discard() {
    done_ = true;
    if (kind_ == Kind::kDescriptor) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (in_place_fd_ >= 0) close(in_place_fd_);
    in_place_fd_ = -1;
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    temp_path_.clear();
    ReleaseSlot(slot_);
}

void OutputFile::Warn(const std::string& message) const {
    if (!policy_.quiet)
        std::fprintf(stderr, "zarididaz: %s: %s\n", label_.c_str(), message.c_str());
}

void OutputFile::Fail(int error) {
    Discard();
    throw FileError(label_, "cannot write: " + Reason(error));
}

void OutputFile::Write(const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t put = write(fd_, p, bytes);
        if (put < 0) {
            if (errno == EINTR) continue;
            // A non-blocking descriptor (standard output shared with a program that set it so)
            // whose reader is slower than we are.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WaitUntilWritable(fd_);
                continue;
            }
            if (errno == EPIPE && !can_take_back()) throw PipeClosed(label_);
            throw FileError(label_, "cannot write: " + Reason(errno));
        }
        written_ += static_cast<uint64_t>(put);
        p += put;
        bytes -= static_cast<size_t>(put);
    }
}

void OutputFile::KeepOwnerAndMode() {
    if (!existing_) {
        fchmod(fd_, CreationMode());
        return;
    }
    // The replaced file's owner and group where we may give them (root may; anyone may keep a
    // group they belong to), and its permissions; set-id bits only with the owner they were for.
    mode_t mode = existing_->st_mode & 07777;
    if (fchown(fd_, existing_->st_uid, existing_->st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        [[maybe_unused]] const int ignored = fchown(fd_, static_cast<uid_t>(-1), existing_->st_gid);
    }
    fchmod(fd_, mode);
}

int OutputFile::LinkIntoPlace() {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    if (!existing_) {
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST) return errno;
        // Made by someone else meanwhile: replaced like any existing file.
    }
    // A name can only be replaced in one step by rename: the finished file gets a temporary name
    // first, for the instant until it is renamed over the old one. A signal waits until the name
    // is recorded for removal, or gone again.
    const SignalHold hold;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = dir_ + TempPrefix(base_) + RandomLetters();
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_path_ = name;
            slot_ = ClaimSlot(temp_path_);
            if (rename(temp_path_.c_str(), target_.c_str()) != 0) return errno;
            ReleaseSlot(slot_);
            temp_path_.clear();
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int OutputFile::RenameIntoPlace() {
    // Closed first: on some file systems a failed write only shows when the file is closed.
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return errno;
    const SignalHold hold;
    if (rename(temp_path_.c_str(), target_.c_str()) != 0) return errno;
    ReleaseSlot(slot_);
    temp_path_.clear();
    return 0;
}

void OutputFile::CopyIntoPlace(int source, int reason) {
    int target = in_place_fd_;
    in_place_fd_ = -1;
    if (target < 0) target = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (target < 0) {
        const int error = errno;
        if (source != fd_) close(source);
        throw FileError(label_,
                        "cannot write: " + Reason(reason) + ", nor in place: " + Reason(error));
    }
    off_t size = 0;
    bool copied = false;
    int error = 0;
    {
        const SignalHold hold;
        copied = CopyAll(source, target, size) && ftruncate(target, size) == 0;
        error = errno;
    }
    if (source != fd_) close(source);
    if (close(target) != 0 && copied) {
        Discard();
        throw FileError(label_,
                        "cannot write in place: " + Reason(errno) + "; the file may be incomplete");
    }
    if (!copied) {
        Discard();
        throw FileError(label_,
                        "cannot write in place: " + Reason(error) + "; the file may be incomplete");
    }
    Warn("cannot be replaced through a temporary file (" + Reason(reason) + "): written in place");
}

void OutputFile::Commit() {
    switch (kind_) {
        case Kind::kDescriptor:
            done_ = true;
            return;
        case Kind::kDirect: {
            const int fd = fd_;
            fd_ = -1;
            if (close(fd) != 0) Fail(errno);
            done_ = true;
            return;
        }
        case Kind::kStaged:
            CopyIntoPlace(fd_, staged_reason_);
            break;
        case Kind::kUnnamed:
        case Kind::kNamed: {
            KeepOwnerAndMode();
            const int error = kind_ == Kind::kUnnamed ? LinkIntoPlace() : RenameIntoPlace();
            if (error == 0) {
                if (existing_ && existing_->st_nlink > 1) {
                    const auto others = existing_->st_nlink - 1;
                    Warn(others == 1 ? "replaced by a new file; its other name (a hard link) keeps "
                                       "the old contents"
                                     : "replaced by a new file; its " + std::to_string(others) +
                                           " other names (hard links) keep the old contents");
                }
                break;
            }
            if (!existing_ || !NameCannotBeReplaced(error)) Fail(error);
            // The finished result is still in our file: an unnamed one is open, a named one is
            // read back by its name.
            const int source =
                kind_ == Kind::kUnnamed ? fd_ : open(temp_path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (source < 0) Fail(error);
            CopyIntoPlace(source, error);
            break;
        }
    }
    Discard();
}

}  // namespace zz::cli
