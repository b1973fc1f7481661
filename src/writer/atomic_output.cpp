// Temporary file beside the target, exclusive creation, lock, permission copy, checks and the
// one rename (see atomic_output.hpp).
#include "writer/atomic_output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/utf8.hpp"
#include "writer/text_util.hpp"
#include "zip/zip_reader.hpp"

namespace korvane::writer {
namespace {

using zip::os_error_text;

constexpr std::string_view kSymlinkRefused = "refusing to overwrite a symbolic-link output path";
constexpr std::string_view kDirChanged = "output directory changed while the file was written";

// One component of a path, as a path library splits it: the root, a leading ".", "..", or a
// name. Repeated separators collapse and "." inside the path is dropped.
struct Component {
    enum Kind { Root, Cur, Parent, Normal } kind;
    std::string_view text;
};

std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({Component::Root, "/"});
        while (i < path.size() && path[i] == '/') ++i;
    }
    bool first = out.empty();
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view seg = path.substr(i, j - i);
        if (seg == ".") {
            if (first) out.push_back({Component::Cur, "."});
        } else if (seg == "..") {
            out.push_back({Component::Parent, ".."});
        } else if (!seg.empty()) {
            out.push_back({Component::Normal, seg});
        }
        if (!seg.empty()) first = false;
        i = j;
        while (i < path.size() && path[i] == '/') ++i;
    }
    return out;
}

// Appends a component the way a path buffer pushes it.
void push_component(std::string& p, const Component& c) {
    if (c.kind == Component::Root) {
        p = "/";
        return;
    }
    if (!p.empty() && p.back() != '/') p += '/';
    p += c.text;
}

// Component-wise prefix test: whether `inner` lies at or below `outer`.
bool path_starts_with(std::string_view inner, std::string_view outer) {
    auto a = components(inner);
    auto b = components(outer);
    if (b.size() > a.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].text != b[i].text) return false;
    return true;
}

std::optional<std::string> canonical(const std::string& p) {
    if (p.empty()) return std::nullopt;
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

std::string temp_dir() {
    if (const char* t = std::getenv("TMPDIR")) return t;
    return "/tmp";
}

// Whether a symbolic link at the walked path p may be followed.
bool link_accepted(const std::string& p, const std::string& tmp, const std::optional<std::string>& tmp_canon) {
    if (p == "/tmp") return true;
    if (!tmp_canon || !path_starts_with(tmp, p)) return false;
    auto resolved = canonical(p);
    return resolved && path_starts_with(*tmp_canon, *resolved);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int take() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// What a target path splits into: the directory components, the file name and the texts.
struct TargetParts {
    std::vector<Component> dir;
    std::string file_name;     // raw bytes of the final component
    std::string parent_text;   // the directory as a path text ("" for the current directory)
};

std::optional<TargetParts> split_target(const std::string& target) {
    auto comps = components(target);
    if (comps.empty() || comps.back().kind != Component::Normal) return std::nullopt;
    TargetParts t;
    t.file_name = std::string(comps.back().text);
    comps.pop_back();
    for (const auto& c : comps) push_component(t.parent_text, c);
    t.dir = std::move(comps);
    return t;
}

// Opens the target's directory by walking its components. A refused link fails with the
// link message; any other failure with the operating-system error code.
struct WalkError {
    bool link = false;
    int err = 0;
};

std::expected<Fd, WalkError> open_directory(const TargetParts& t) {
    const std::string tmp = temp_dir();
    const auto tmp_canon = canonical(tmp);
    std::string p;
    bool absolute = !t.dir.empty() && t.dir.front().kind == Component::Root;
    Fd cur(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (cur.fd < 0) return std::unexpected(WalkError{false, errno});
    for (const auto& c : t.dir) {
        push_component(p, c);
        if (c.kind == Component::Root || c.kind == Component::Cur) continue;
        std::string name(c.text);
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (c.kind == Component::Normal) {
            struct stat st;
            if (::fstatat(cur.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(WalkError{false, errno});
            if (S_ISLNK(st.st_mode)) {
                if (!link_accepted(p, tmp, tmp_canon)) return std::unexpected(WalkError{true, 0});
            } else {
                flags |= O_NOFOLLOW;
            }
        }
        Fd next(::openat(cur.fd, name.c_str(), flags));
        if (next.fd < 0) {
            if (errno == ELOOP) return std::unexpected(WalkError{true, 0});
            return std::unexpected(WalkError{false, errno});
        }
        cur = std::move(next);
    }
    return cur;
}

// The extension of a file name: after the last '.', none when there is no '.' or only a
// leading one.
std::optional<std::string_view> extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether a directory entry is a temporary file of some writer of this target:
// "{prefix}{pid}-{n}.{ext}".
bool is_temp_of(std::string_view entry, std::string_view prefix, std::string_view ext) {
    if (entry.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = entry.substr(prefix.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash))) return false;
    rest = rest.substr(dash + 1);
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos || !all_digits(rest.substr(0, dot))) return false;
    return rest.substr(dot + 1) == ext;
}

// Removes the temporary files of writers of this target that no longer run: a file whose
// lock can be taken is held by nobody. The name must still lead to the locked file when it
// is removed, so a file that another cleaner already replaced is left alone.
void remove_stale_temps(int dir_fd, std::string_view prefix, std::string_view ext) {
    int scan_fd = ::dup(dir_fd);
    if (scan_fd < 0) return;
    DIR* d = ::fdopendir(scan_fd);
    if (!d) {
        ::close(scan_fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (is_temp_of(e->d_name, prefix, ext)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& name : names) {
        Fd f(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (f.fd < 0) continue;
        struct stat held, now;
        if (::fstat(f.fd, &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) continue;
        ::unlinkat(dir_fd, name.c_str(), 0);
    }
}

// The process's file-mode creation mask. The kernel reports it in /proc/self/status, which
// reads it without changing it; elsewhere it is read the only other way, by setting it and
// putting it back at once.
mode_t process_umask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        std::optional<mode_t> found;
        while (!found && std::fgets(line, sizeof line, f)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) found = static_cast<mode_t>(mask & 0777);
        }
        std::fclose(f);
        if (found) return *found;
    }
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return mask & 0777;
}

}  // namespace

Status reject_symlink_output(const std::string& path) {
    const std::string tmp = temp_dir();
    const auto tmp_canon = canonical(tmp);
    std::string p;
    for (const auto& c : components(path)) {
        push_component(p, c);
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            const int err = errno;
            return fail_os(err, "cannot inspect output path: " + os_error_text(err), IoSubject::Directory);
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (link_accepted(p, tmp, tmp_canon)) continue;
        return fail(std::string(kSymlinkRefused));
    }
    return {};
}

TemporaryOutput::TemporaryOutput(TemporaryOutput&& o) noexcept
    : path_(std::move(o.path_)), name_(std::move(o.name_)), target_name_(std::move(o.target_name_)),
      fd_(o.fd_), lock_fd_(o.lock_fd_), dir_fd_(o.dir_fd_), dir_dev_(o.dir_dev_), dir_ino_(o.dir_ino_),
      final_mode_(o.final_mode_), synced_(o.synced_), published_(o.published_), removed_(o.removed_) {
    o.fd_ = o.lock_fd_ = o.dir_fd_ = -1;
    o.removed_ = true;
}

TemporaryOutput& TemporaryOutput::operator=(TemporaryOutput&& o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        name_ = std::move(o.name_);
        target_name_ = std::move(o.target_name_);
        fd_ = o.fd_;
        lock_fd_ = o.lock_fd_;
        dir_fd_ = o.dir_fd_;
        dir_dev_ = o.dir_dev_;
        dir_ino_ = o.dir_ino_;
        final_mode_ = o.final_mode_;
        synced_ = o.synced_;
        published_ = o.published_;
        removed_ = o.removed_;
        o.fd_ = o.lock_fd_ = o.dir_fd_ = -1;
        o.removed_ = true;
    }
    return *this;
}

TemporaryOutput::~TemporaryOutput() { release(); }

void TemporaryOutput::release() noexcept {
    if (!published_) remove();
    if (fd_ >= 0) ::close(fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    fd_ = lock_fd_ = dir_fd_ = -1;
}

void TemporaryOutput::remove() {
    if (removed_ || published_ || dir_fd_ < 0) return;
    ::unlinkat(dir_fd_, name_.c_str(), 0);
    removed_ = true;
}

Status TemporaryOutput::write_all(std::string_view bytes) {
    if (fd_ < 0) return fail(os_error_text(EBADF));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status TemporaryOutput::sync() {
    if (fd_ < 0) return fail(os_error_text(EBADF));
    if (::fsync(fd_) != 0) return fail(os_error_text(errno));
    synced_ = true;
    return {};
}

Status TemporaryOutput::close_file() {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return fail(os_error_text(errno));
    return {};
}

Result<TemporaryOutput> create_atomic_output_temp(const std::string& target) {
    if (auto st = reject_symlink_output(target); !st) return fail(st.error());
    auto parts = split_target(target);
    if (!parts) return fail("output path must name a file");
    auto dir = open_directory(*parts);
    if (!dir) {
        if (dir.error().link) return fail(std::string(kSymlinkRefused));
        const int err = dir.error().err;
        return fail_os(err, "cannot create temporary output: " + os_error_text(err), IoSubject::Directory);
    }
    Fd dir_fd = std::move(*dir);

    // The mode the file takes before it is published: that of the file it replaces, or that of
    // any new file under the umask.
    std::optional<mode_t> keep_mode;
    struct stat st;
    if (::fstatat(dir_fd.fd, parts->file_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(std::string(kSymlinkRefused));
        if (S_ISREG(st.st_mode)) {
            if ((st.st_mode & 0222) == 0) return fail_os(EACCES, "refusing to overwrite a read-only output path");
            // Only the permission bits: a new file never becomes setuid, setgid or sticky.
            keep_mode = st.st_mode & 0777;
        }
    }
    const mode_t final_mode = keep_mode ? *keep_mode : (0666 & ~process_umask());

    const std::string name_text = lossy_utf8(parts->file_name);
    auto ext_view = extension(parts->file_name);
    std::string ext = (ext_view && utf8::valid(*ext_view)) ? std::string(*ext_view) : std::string("tmp");
    const std::string prefix = "." + name_text + ".korvane-tmp-";
    const std::string stem = prefix + std::to_string(::getpid());

    remove_stale_temps(dir_fd.fd, prefix, ext);

    struct stat dir_st;
    if (::fstat(dir_fd.fd, &dir_st) != 0) {
        const int err = errno;
        return fail_os(err, "cannot create temporary output: " + os_error_text(err), IoSubject::Directory);
    }

    for (int n = 0; n < 100; ++n) {
        std::string name = stem + "-" + std::to_string(n) + "." + ext;
        Fd f(::openat(dir_fd.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (f.fd < 0) {
            if (errno == EEXIST) continue;
            const int err = errno;
            return fail_os(err, "cannot create temporary output: " + os_error_text(err), IoSubject::Directory);
        }
        // Hold the lock before anything else; a cleaner that caught the fresh file first has
        // unlinked it, which the link count shows, and the next candidate is taken.
        while (::flock(f.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat fst;
        if (::fstat(f.fd, &fst) != 0 || fst.st_nlink == 0) continue;
        int lock_fd = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
        if (lock_fd < 0) {
            int err = errno;
            ::unlinkat(dir_fd.fd, name.c_str(), 0);
            return fail("cannot create temporary output: " + os_error_text(err));
        }
        TemporaryOutput out;
        out.path_ = parts->parent_text.empty()
                        ? name
                        : parts->parent_text + (parts->parent_text.back() == '/' ? "" : "/") + name;
        out.name_ = std::move(name);
        out.target_name_ = parts->file_name;
        out.fd_ = f.take();
        out.lock_fd_ = lock_fd;
        out.dir_dev_ = dir_st.st_dev;
        out.dir_ino_ = dir_st.st_ino;
        out.final_mode_ = final_mode;
        out.dir_fd_ = dir_fd.take();
        return out;
    }
    return fail("cannot allocate a unique temporary output path");
}

Status publish_atomic_output(const std::string& target, TemporaryOutput& temp) {
    auto fail_publish = [&](std::string_view why) -> Status {
        temp.remove();
        return fail("cannot publish output: " + std::string(why));
    };
    if (temp.published_ || temp.removed_ || temp.dir_fd_ < 0) return fail_publish(os_error_text(ENOENT));
    if (auto st = reject_symlink_output(target); !st) return fail_publish(st.error());
    // The path must still lead to the directory that holds the file.
    auto parts = split_target(target);
    if (!parts || parts->file_name != temp.target_name_) return fail_publish(kDirChanged);
    auto dir = open_directory(*parts);
    if (!dir) return fail_publish(dir.error().link ? kSymlinkRefused : kDirChanged);
    struct stat st;
    if (::fstat(dir->fd, &st) != 0 || st.st_dev != temp.dir_dev_ || st.st_ino != temp.dir_ino_)
        return fail_publish(kDirChanged);
    // The file was private while it was written; it takes its final mode through a descriptor
    // of its own, so nothing else can be changed by a name swapped in meanwhile.
    const int own_fd = temp.fd_ >= 0 ? temp.fd_ : temp.lock_fd_;
    if (own_fd < 0 || ::fchmod(own_fd, static_cast<mode_t>(temp.final_mode_)) != 0) {
        const int err = own_fd < 0 ? EBADF : errno;
        temp.remove();
        return fail_os(err, "cannot set temporary output permissions: " + os_error_text(err));
    }
    if (::renameat(temp.dir_fd_, temp.name_.c_str(), temp.dir_fd_, temp.target_name_.c_str()) != 0) {
        const int err = errno;
        temp.remove();
        return fail_os(err, "cannot publish output: " + os_error_text(err));
    }
    temp.published_ = true;
    // A synced file is made durable under its new name as well.
    if (temp.synced_) ::fsync(temp.dir_fd_);
    if (temp.fd_ >= 0) ::close(temp.fd_);
    if (temp.lock_fd_ >= 0) ::close(temp.lock_fd_);
    temp.fd_ = temp.lock_fd_ = -1;
    return {};
}

Status write_output_atomically(const std::string& target, std::string_view bytes) {
    auto temp = create_atomic_output_temp(target);
    if (!temp) return fail(temp.error());
    auto written = temp->write_all(bytes);
    if (written) written = temp->sync();
    if (!written) {
        (void)temp->close_file();
        temp->remove();
        return fail(FailureCode::General, "cannot write temporary output: " + written.error().text());
    }
    if (auto st = temp->close_file(); !st) {
        temp->remove();
        return fail(FailureCode::General, "cannot write temporary output: " + st.error().text());
    }
    return publish_atomic_output(target, *temp);
}

}  // namespace korvane::writer
