// Atomic output: every file the system writes reaches its target in one rename. The bytes go
// to a fresh temporary file in the target's own directory (".{name}.korvane-tmp-{pid}-{n}.{ext}",
// created exclusively with mode 0600, so nobody else reads it while it is written), the file is
// synced when the caller asks, and one rename puts it in the target's place; a reader of the
// target sees the old file or the new one. Just before the rename the file takes its final
// mode: the permission bits of the file it replaces, or, for a new file, those any new file
// gets under the process's umask (0666 without the umask's bits: 0644 under umask 022).
//
// The target's directory is opened once, walking its components with openat and
// O_NOFOLLOW|O_DIRECTORY (a symbolic link is followed only where reject_symlink_output accepts
// one). The check of the target, the exclusive creation, the permission copy, the rename and
// every removal go through that directory handle, so a link swapped in while the file is
// written cannot redirect the write; publishing checks again that the path still leads to
// that directory.
//
// Each writer holds an advisory lock (flock) on its temporary file until it publishes. A
// writer that was killed leaves its temporary file unlocked; the next creation of a temporary
// file for the same target removes such leftovers, never a file that a running writer holds.
//
// Calling order for a streaming writer: create_atomic_output_temp; write through fd(); sync()
// when durability is wanted; close_file(); publish_atomic_output. A TemporaryOutput that is
// dropped before it was published removes its file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::writer {

// Walks the path component by component without following a final link and refuses one
// that is a symbolic link, unless it is "/tmp" or a link on the path of the temporary
// directory (TMPDIR, else /tmp) that resolves at or above the canonical temporary directory.
// Messages: "cannot inspect output path: {}", "refusing to overwrite a symbolic-link output
// path". A missing component ends the walk successfully.
Status reject_symlink_output(const std::string& path);

// A temporary file beside a target: its path, the open file (write-only) and the handle on
// the directory that holds it. Move-only. Dropping it unpublished removes the file.
class TemporaryOutput {
public:
    TemporaryOutput(TemporaryOutput&& other) noexcept;
    TemporaryOutput& operator=(TemporaryOutput&& other) noexcept;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput();

    // The temporary file's path (the target's directory joined with its name).
    const std::string& path() const { return path_; }
    // Its name inside the target's directory.
    const std::string& name() const { return name_; }
    // The open file, -1 after close_file().
    int fd() const { return fd_; }

    // Writes all bytes at the current offset; "<os error text>" on failure.
    Status write_all(std::string_view bytes);
    // Syncs the file's data and metadata; once synced, publishing syncs the directory too.
    Status sync();
    // Closes the file (the advisory lock stays until publish or removal).
    Status close_file();
    // Removes the temporary file now (a failure is ignored); idempotent.
    void remove();
    bool published() const { return published_; }

private:
    friend Result<TemporaryOutput> create_atomic_output_temp(const std::string& target);
    friend Status publish_atomic_output(const std::string& target, TemporaryOutput& temp);
    TemporaryOutput() = default;
    void release() noexcept;

    std::string path_;
    std::string name_;
    std::string target_name_;
    int fd_ = -1;
    int lock_fd_ = -1;   // a second descriptor of the file that holds the lock
    int dir_fd_ = -1;
    uint64_t dir_dev_ = 0;
    uint64_t dir_ino_ = 0;
    uint32_t final_mode_ = 0600;  // the permission bits the file takes before the rename
    bool synced_ = false;
    bool published_ = false;
    bool removed_ = false;
};

// Creates the temporary file for the target. Messages: those of reject_symlink_output,
// "refusing to overwrite a read-only output path", "output path must name a file",
// "cannot create temporary output: {}", "cannot allocate a unique temporary output path".
// Nothing is left on disk after a failure.
Result<TemporaryOutput> create_atomic_output_temp(const std::string& target);

// Gives the temporary file its final mode, then renames it over the target after checking
// the path again (no link, and it still leads to the directory the file was created in). On
// failure the temporary file is removed and the message is "cannot set temporary output
// permissions: {}" or "cannot publish output: {}". A synced file gets its directory synced
// after the rename.
Status publish_atomic_output(const std::string& target, TemporaryOutput& temp);

// The whole cycle for bytes complete in memory: create, write, sync, close, publish.
// Write or sync failures: "cannot write temporary output: {}".
Status write_output_atomically(const std::string& target, std::string_view bytes);

}  // namespace korvane::writer
