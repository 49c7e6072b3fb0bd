/*
 * Wraps the POSIX calls for reading input images and for putting an output file in place under its
 * final name without leaving a partial one behind. A read handle counts its own position and reads
 * with pread, while a read-write handle relies on the descriptor's offset. Output is written to a
 * private or unnamed file in a directory held open and is then renamed over the target. While a
 * private name exists it is registered in file-wide variables shared with a signal handler, which
 * unlinks it before the process dies. Functions that change that registration hold the clean-up
 * signals blocked meanwhile.
 */
#include "os/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace imgwork {

// The source is left without a descriptor, so its destructor cannot close the one that moved here.
FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), size_(other.size_), own_(other.own_) {
    other.fd_ = -1;
    other.size_ = 0;
    other.own_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        size_ = other.size_;
        own_ = other.own_;
        other.fd_ = -1;
        other.size_ = 0;
        other.own_ = -1;
    }
    return *this;
}

FileHandle::~FileHandle() { Close(); }

// O_NONBLOCK serves the open alone: F_SETFL puts back the plain flags once fstat has shown a
// regular file. The size is stored only on success, so after a failure the caller's value stands.
static int OpenWithFlags(const char* path, int flags, std::uint64_t& size) {
    int fd;
    // Without O_NONBLOCK a FIFO with no writer would hold the open for ever.
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // A directory, device or FIFO is no file to read an image from.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, flags) != 0) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

bool FileHandle::OpenRead(const char* path) {
    Close();
    fd_ = OpenWithFlags(path, O_RDONLY, size_);
    // The position is kept here and every read names it: a seek to each strip costs
    // no system call.
    own_ = fd_ >= 0 ? 0 : -1;
    return fd_ >= 0;
}

bool FileHandle::OpenReadWrite(const char* path) {
    Close();
    fd_ = OpenWithFlags(path, O_RDWR, size_);
    // Close left own_ at -1, so Seek, Read and Position of this handle go through the descriptor's
    // own offset.
    return fd_ >= 0;
}

bool FileHandle::Duplicate(const FileHandle& other) {
    Close();
    if (other.fd_ < 0) return false;
    // The copy shares its kernel offset with the original. Starting own_ at 0 gives this handle a
    // separate position, so the two can read without moving each other.
    fd_ = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
    size_ = fd_ >= 0 ? other.size_ : 0;
    own_ = fd_ >= 0 ? 0 : -1;
    return fd_ >= 0;
}

void FileHandle::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    size_ = 0;
    own_ = -1;
}

std::int64_t FileHandle::Seek(std::uint32_t position) {
    if (fd_ < 0) return -1;
    // DOS lets a read handle be positioned past the end; the position reached is then
    // what callers compare, so clamp to the size to make "short of it" visible.
    std::uint64_t target = position;
    // The limit is the size taken at opening. With a size of 100, Seek(150) returns 100 and
    // Seek(40) returns 40.
    if (target > size_) target = size_;
    if (own_ >= 0) {
        own_ = static_cast<std::int64_t>(target);
        return own_;
    }
    off_t reached = ::lseek(fd_, static_cast<off_t>(target), SEEK_SET);
    return reached < 0 ? -1 : static_cast<std::int64_t>(reached);
}

namespace {

// Calls readSome(at, count, done) until size bytes came, the end came, or an error.
template <class ReadSome>
std::int64_t ReadAll(void* buffer, std::size_t size, ReadSome readSome) {
    // A result below size means the end was reached. An error gives -1 even when some bytes had
    // already arrived, so the buffer's contents count only when the result is not negative.
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < size) {
        ssize_t n = readSome(out + done, size - done, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace

std::int64_t ReadFully(int fd, void* buffer, std::size_t size) {
    // read moves the descriptor's offset itself, so the running count goes unused here;
    // ReadFullyAt has to add it to its offset.
    return ReadAll(buffer, size, [fd](std::uint8_t* at, std::size_t n, std::size_t) { return ::read(fd, at, n); });
}

std::int64_t ReadFullyAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return ReadAll(buffer, size, [fd, offset](std::uint8_t* at, std::size_t n, std::size_t done) {
        return ::pread(fd, at, n, static_cast<off_t>(offset + done));
    });
}

std::int64_t FileHandle::Read(void* buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    if (own_ < 0) return ReadFully(fd_, buffer, size);
    const std::int64_t got = ReadFullyAt(fd_, buffer, size, static_cast<std::uint64_t>(own_));
    // A failed read leaves the position where it was, so the same range can be asked for again.
    if (got > 0) own_ += got;
    return got;
}

// Failure may leave the first part of the data written. The descriptor's offset is not moved.
bool WriteFullyAt(int fd, const void* buffer, std::size_t size, std::uint64_t position) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, in, size, static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero progress counts as failure, since repeating the call could loop for ever.
        if (n == 0) return false;
        in += n;
        position += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t FileHandle::ReadAt(void* buffer, std::size_t size, std::uint64_t position) const {
    if (fd_ < 0) return -1;
    // Such an offset would turn negative in off_t; it is answered as past the end, with no bytes
    // read.
    if (position > INT64_MAX) return 0;
    return ReadFullyAt(fd_, buffer, size, position);
}

std::uint64_t FileHandle::CurrentSize() const {
    struct stat st {};
    // Asks the system anew, because size_ keeps the value from opening; that value is the answer
    // when fstat cannot give one.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return size_;
    return static_cast<std::uint64_t>(st.st_size);
}

std::int64_t FileHandle::Position() const {
    if (fd_ < 0) return -1;
    if (own_ >= 0) return own_;
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

const char* GetEnvironment(const char* name) { return std::getenv(name); }

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Files that outlive a failure: the raster, the strip file, and the process ----

namespace {

constexpr int MaxLinkHops = 40;
constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// The registered file, a name in a directory held open; read only by the handler,
// written with the signals blocked.
char cleanupName[NAME_MAX + 1];
// The handler unlinks relative to this descriptor, so the directory has to stay open for as long
// as cleanupArmed is set.
volatile std::sig_atomic_t cleanupDir = AT_FDCWD;
volatile std::sig_atomic_t cleanupArmed = 0;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Blocks the clean-up signals for its lifetime, so the handler never sees the name
// half written or a file that has already been renamed into place.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CleanupSignals) sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() {
        // Restoring the saved mask, rather than unblocking the set, keeps signals blocked that
        // were blocked before.
        if (!kept_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    // Leaves them blocked for the rest of the process.
    void Keep() { kept_ = true; }

private:
    sigset_t saved_;
    bool kept_ = false;
};

// Runs as a signal handler, so it keeps to async-signal-safe calls. Raising the signal again under
// its default action lets the parent see which signal ended the process.
extern "C" void CleanUpAndDie(int sig) {
    if (cleanupArmed != 0) ::unlinkat(cleanupDir, cleanupName, 0);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    // Still blocked here: it arrives, with its default action, as the handler returns.
    ::raise(sig);
}

// Six characters for a private name; they need not be secret, O_EXCL makes them safe.
bool FillRandomSuffix(std::string& pattern) {
    constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) return false;
    std::uint8_t bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    // Each byte picks one of 62 characters: 200 % 62 is 14, which gives 'O'.
    for (std::size_t i = 0; i < 6; ++i) pattern[pattern.size() - 6 + i] = Letters[bytes[i] % 62];
    return true;
}

std::uint64_t FreeBytes(const struct statvfs& fs) {
    if (fs.f_blocks == 0) return UINT64_MAX;  // a filesystem that keeps no count
    // f_bavail counts the blocks open to unprivileged users, leaving out the reserve for root.
    const std::uint64_t blocks = fs.f_bavail;
    const std::uint64_t size = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    // A product too large for 64 bits is capped instead of wrapping to a small number: 1000 blocks
    // of 4096 bytes give 4096000.
    if (size != 0 && blocks > UINT64_MAX / size) return UINT64_MAX;
    return blocks * size;
}

}  // namespace

// Follows links in the last component by hand, to find the name a rename must replace so that the
// link itself survives. A path that does not exist yet is still a success, with exists left unset.
// False means too many links, an unreadable link or a path too long.
bool ResolvePath(const std::string& path, PathTarget& target) {
    target = PathTarget{};
    std::string at = path;
    for (int hop = 0;; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // Forty links are followed; a forty-first, or a loop, fails here.
        if (hop == MaxLinkHops) return false;
        char text[PATH_MAX];
        // readlink writes no terminating zero, so the string below is built from the returned
        // length.
        const ssize_t n = ::readlink(at.c_str(), text, sizeof text - 1);
        if (n < 0) return false;
        const std::string link(text, static_cast<std::size_t>(n));
        // /dev/stdout and /proc/self/fd/N name an open descriptor, not a place.
        if (StartsWith(at, "/dev/") || StartsWith(at, "/proc/") || StartsWith(link, "/dev/") ||
            StartsWith(link, "/proc/")) {
            target.descriptorLink = true;
            break;
        }
        if (link.front() == '/') {
            at = link;
        } else {
            const std::size_t slash = at.rfind('/');
            // A relative link counts from the directory holding it: "out/a.tif" pointing to
            // "b.tif" becomes "out/b.tif".
            at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + link;
        }
        if (at.size() >= PATH_MAX) return false;
    }
    target.path = at;
    struct stat st {};
    // Uses the original path, so that for a descriptor link the facts describe what is open behind
    // it, while target.path stays at the link's name.
    if (::stat(path.c_str(), &st) == 0) {
        target.exists = true;
        target.regular = S_ISREG(st.st_mode);
        target.device = static_cast<std::uint64_t>(st.st_dev);
        target.inode = static_cast<std::uint64_t>(st.st_ino);
        target.mode = static_cast<unsigned>(st.st_mode & 07777);
    }
    return true;
}

// Device and inode together identify a file whatever name it was reached by, matching the fields
// ResolvePath fills.
bool IdentityOf(int fd, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// With 0, 1 or 2 closed, the next file opened would take that number and receive whatever is
// printed to standard output or error.
bool ProtectStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, since those below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) return false;
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            ::close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

std::uint64_t FreeSpaceOf(int fd) {
    struct statvfs fs {};
    // An unknown amount counts as unlimited, so Preallocate goes on to let the reservation itself
    // decide.
    return ::fstatvfs(fd, &fs) == 0 ? FreeBytes(fs) : UINT64_MAX;
}

int OpenDirectory(const std::string& path) {
    int fd;
    do {
        // O_PATH needs no read permission on the directory and is enough for the openat, linkat,
        // renameat and unlinkat calls made with it. An empty path stands for the current
        // directory.
        fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int CreateUnnamedFile(int dirFd, unsigned mode) {
    // Naming it later goes through /proc; without that it could never be put in place.
    if (::access("/proc/self/fd", X_OK) != 0) return -1;
    int fd;
    do {
        // The file has no directory entry, so it vanishes when closed unless PlaceUnnamedFile
        // links it first.
        fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

// Call it with the signals held, and with a name that fits cleanupName; WithFreeName checks that
// length.
void Register(int dirFd, const std::string& name) {
    std::memcpy(cleanupName, name.c_str(), name.size() + 1);
    cleanupDir = dirFd;
    cleanupArmed = 1;
}

// Tries fresh suffixes while the name is taken; make returns 0, or an errno value.
template <class Make>
bool WithFreeName(std::string& pattern, Make make) {
    if (pattern.size() >= sizeof cleanupName) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!FillRandomSuffix(pattern)) return false;
        int error;
        do {
            // make reports errno as a value, so an interrupted call is repeated with the same
            // name.
            error = make(pattern);
        } while (error == EINTR);
        if (error == 0) return true;
        if (error != EEXIST) return false;
    }
    return false;
}

// Both names lie in one directory, so the rename replaces the target in a single step. On failure
// the private file is removed; either way nothing stays registered.
bool RenameRegistered(SignalsHeld& held, int dirFd, const std::string& from, const std::string& to) {
    const bool renamed = ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
    if (!renamed) ::unlinkat(dirFd, from.c_str(), 0);
    cleanupArmed = 0;
    // With the output in place, a late signal can no longer end the process as though the run had
    // failed.
    if (renamed) held.Keep();
    return renamed;
}

}  // namespace

// On success pattern holds the name actually made, which the caller later passes to
// ReplaceWithPrivateFile or RemovePrivateFile. The signals are held from creation through
// registration, leaving no moment when the file exists unknown to the handler.
int CreatePrivateFile(int dirFd, std::string& pattern, unsigned mode) {
    const SignalsHeld held;
    int fd = -1;
    const bool made = WithFreeName(pattern, [&](const std::string& name) {
        fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        return fd < 0 ? errno : 0;
    });
    if (!made) return -1;
    Register(dirFd, pattern);
    return fd;
}

bool SetPermissions(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0; }

bool MayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

int OpenForWriting(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool ReplaceWithPrivateFile(int dirFd, const std::string& from, const std::string& to) {
    SignalsHeld held;
    return RenameRegistered(held, dirFd, from, to);
}

bool PlaceUnnamedFile(int fd, int dirFd, std::string& pattern, const std::string& target) {
    SignalsHeld held;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // linkat cannot replace a name, so the file gets a private one to be renamed from.
    const bool linked = WithFreeName(pattern, [&](const std::string& name) {
        // AT_SYMLINK_FOLLOW makes linkat link the open file behind the /proc entry, not the entry
        // itself.
        return ::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (!linked) return false;
    Register(dirFd, pattern);
    return RenameRegistered(held, dirFd, pattern, target);
}

// Gives up a private file; the signals are held so that the unlink and the disarming appear as one
// step to the handler.
void RemovePrivateFile(int dirFd, const std::string& name) {
    const SignalsHeld held;
    ::unlinkat(dirFd, name.c_str(), 0);
    cleanupArmed = 0;
}

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = CleanUpAndDie;
    sigemptyset(&action.sa_mask);
    // Blocks the other clean-up signals while the handler runs, so a second one cannot interrupt
    // the unlink.
    for (int sig : CleanupSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : CleanupSignals) {
        struct sigaction old {};
        // A signal ignored at the start, as under nohup, stays ignored.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

int CreateNamelessFile(std::string& pattern) {
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    // Once unlinked, the file lives only through its descriptor, and its space is freed when that
    // closes, even after a crash.
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

std::uint64_t FileSizeLimit() {
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool Preallocate(int fd, std::uint64_t bytes) {
    // posix_fallocate rejects a length of zero, though there is nothing to reserve.
    if (bytes == 0) return true;
    if (bytes > static_cast<std::uint64_t>(INT64_MAX) || bytes > FreeSpaceOf(fd)) return false;
    int rc;
    do {
        // Reserves real blocks, so a full disk shows up now and not midway through the writes. The
        // error comes back as the return value, not in errno.
        rc = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    } while (rc == EINTR);
    return rc == 0;
}

// Writes at the descriptor's current offset, so it also serves pipes, which WriteFullyAt cannot.
bool WriteFully(int fd, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ftruncate does not move the offset; without the seek the next write would leave a gap of zeros
// at the front.
bool TruncateToEmpty(int fd) { return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0; }

bool SeekToStart(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

// Starting at 3 keeps the copy clear of the standard descriptors.
int Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// No descriptor counts as success. The result of close matters for output, since some filesystems
// report a failed write only then.
bool CloseDescriptor(int fd) { return fd < 0 || ::close(fd) == 0; }

}  // namespace imgwork
