// Atomic output: creation, permissions, link refusals, swaps between create and publish,
// candidate counters and the removal of leftovers of writers that no longer run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "writer/atomic_output.hpp"

namespace fs = std::filesystem;
using namespace korvane::writer;

namespace {

// The tests drive the writer's create, write, close and publish steps against real files in a
// scratch directory, then compare permissions, contents and directory listings. Where nothing has
// to happen between the steps they go through save; where it does, they call
// create_atomic_output_temp, write_all, close_file and publish_atomic_output singly, in that
// order. Small helpers plant files with a chosen mode and read back bytes, mode bits and sorted
// names. The umask and TMPDIR belong to the whole process, so tests that change them keep the old
// value and set it again afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/korvane-atomic-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error_code remove_all reports failure instead of throwing, and an exception
        // leaving a destructor would end the program. It deletes symbolic links themselves and
        // does not follow them.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << text;
    // chmod ignores the umask, so the file gets exactly this mode; asking for 0664 at creation
    // under umask 022 would give 0644. The stream above is a temporary and is already closed here.
    chmod(p.c_str(), mode);
}

std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mode_t mode_of(const std::string& p) {
    struct stat st;
    // lstat describes the path itself, so a symbolic link would show its own mode and not that of
    // the file behind it.
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    // The mask drops the file type but keeps setuid, setgid and sticky, so a setuid bit that
    // survived a replacement would show.
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets the tests compare against fixed
    // lists.
    std::sort(out.begin(), out.end());
    return out;
}

std::string pid_text() { return std::to_string(getpid()); }

// Runs create, write, close and publish; returns the message of the first failure or "".
std::string save(const std::string& target, const std::string& bytes) {
    auto st = write_output_atomically(target, bytes);
    return st ? std::string() : st.error().text();
}

}  // namespace

TEST(AtomicOutput, ModesOfNewAndReplacedTargets) {
    TempDir d;
    // Pinning the umask makes the expected mode of a new file independent of the shell: 0666
    // without 022 is 0644.
    mode_t old_mask = umask(022);
    struct Case {
        const char* name;
        int existing_mode;  // -1: no file yet
        const char* message;
        mode_t final_mode;
    } cases[] = {
        // A new file gets what any new file gets under the umask; a replaced one keeps its mode.
        {"new.xlsx", -1, "", 0644},
        {"rw.xlsx", 0644, "", 0644},
        {"private.xlsx", 0600, "", 0600},
        {"group.xlsx", 0664, "", 0664},
        {"setuid.xlsx", 04755, "", 0755},
        {"readonly.xlsx", 0444, "refusing to overwrite a read-only output path", 0444},
    };
    // Each case leaves one file behind, the refused read-only one included, which is what the
    // count at the end relies on.
    for (const auto& c : cases) {
        std::string target = d / c.name;
        if (c.existing_mode >= 0) write_file(target, "old", static_cast<mode_t>(c.existing_mode));
        EXPECT_EQ(save(target, "new bytes"), c.message) << c.name;
        // The setuid case starts at 04755 and must end at 0755: the permission bits carry over to
        // the new file, the setuid bit does not.
        EXPECT_EQ(mode_of(target), c.final_mode) << c.name;
        // A non-empty message means the save was refused, and then the old bytes must still be
        // there.
        EXPECT_EQ(read_file(target), *c.message ? "old" : "new bytes") << c.name;
    }
    // Another umask, for a new file.
    umask(027);
    EXPECT_EQ(save(d / "new027.xlsx", "x"), "");
    // 0666 without 027 is 0640.
    EXPECT_EQ(mode_of(d / "new027.xlsx"), 0640u);
    umask(old_mask);
    // Nothing but the targets is left in the directory.
    EXPECT_EQ(names_in(d.path).size(), std::size(cases) + 1);
}

// The steps run singly so that the mode can be read in between. It has to be 0600 both while the
// file is open and after closing, whether the target exists or not; the final mode may appear only
// with publishing.
TEST(AtomicOutput, TheFileIsPrivateUntilItIsPublished) {
    TempDir d;
    mode_t old_mask = umask(022);
    write_file(d / "shared.xlsx", "old", 0664);
    for (const char* name : {"shared.xlsx", "fresh.xlsx"}) {
        auto t = create_atomic_output_temp(d / name);
        ASSERT_TRUE(t.has_value()) << name;
        ASSERT_TRUE(t->write_all("new"));
        EXPECT_EQ(mode_of(t->path()), 0600u) << name;
        ASSERT_TRUE(t->close_file());
        EXPECT_EQ(mode_of(t->path()), 0600u) << name;
        ASSERT_TRUE(publish_atomic_output(d / name, *t)) << name;
    }
    // 0664 can come only from the replaced file, since a new one under umask 022 would get 0644.
    EXPECT_EQ(mode_of(d / "shared.xlsx"), 0664u);
    EXPECT_EQ(mode_of(d / "fresh.xlsx"), 0644u);
    umask(old_mask);
}

TEST(AtomicOutput, LinksOnThePathAreRefused) {
    TempDir d;
    fs::create_directory(d / "real");
    write_file(d / "real/file.xlsx", "kept");
    fs::create_symlink(d / "real/file.xlsx", d / "link.xlsx");
    fs::create_directory_symlink(d / "real", d / "dirlink");
    struct Case {
        std::string target;
        std::string message;
    } cases[] = {
        {d / "link.xlsx", "refusing to overwrite a symbolic-link output path"},
        {d / "dirlink/file.xlsx", "refusing to overwrite a symbolic-link output path"},
        {d / "dirlink/new.xlsx", "refusing to overwrite a symbolic-link output path"},
        {d / "missing/dir/new.xlsx", "cannot create temporary output: No such file or directory (os error 2)"},
        {d.path + "/..", "output path must name a file"},
    };
    for (const auto& c : cases) {
        auto check = reject_symlink_output(c.target);
        // The rfind call is a "starts with" test. The last two rows have no link on their path, so
        // the link check must pass them and only the creation below reports their error.
        EXPECT_EQ(check ? std::string() : check.error().text(), c.message.rfind("refusing", 0) == 0 ? c.message : "") << c.target;
        auto t = create_atomic_output_temp(c.target);
        ASSERT_FALSE(t.has_value()) << c.target;
        EXPECT_EQ(t.error(), c.message) << c.target;
    }
    EXPECT_EQ(read_file(d / "real/file.xlsx"), "kept");
    // Neither a temporary file nor new.xlsx may have reached the real directory through dirlink.
    EXPECT_EQ(names_in(d / "real"), std::vector<std::string>{"file.xlsx"});
}

TEST(AtomicOutput, TemporaryDirectoryReachedThroughALinkIsAccepted) {
    TempDir d;
    fs::create_directories(d / "real/sub");
    fs::create_directory_symlink(d / "real", d / "tl");
    const char* old = getenv("TMPDIR");
    // The text is copied before setenv, which may invalidate the pointer getenv returned;
    // afterwards the pointer serves only to tell whether the variable was set.
    std::string saved = old ? old : "";
    setenv("TMPDIR", (d / "tl/sub").c_str(), 1);
    EXPECT_EQ(save(d / "tl/sub/out.xlsx", "x"), "");
    // Reading by the real path shows that the file landed behind the link.
    EXPECT_EQ(read_file(d / "real/sub/out.xlsx"), "x");
    // A link that is not on the temporary directory's path is still refused.
    fs::create_directory_symlink(d / "real", d / "other");
    // This link leads to the same real directory as the accepted one, so the refusal depends on
    // the path used and not on where it ends.
    EXPECT_EQ(save(d / "other/out.xlsx", "y"), "refusing to overwrite a symbolic-link output path");
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

// A name is a dot, the target's file name, the marker, the process id, a counter and the extension
// again, or .tmp where there is none. A leading dot does not start an extension, so .profile ends
// in .tmp.
TEST(AtomicOutput, TemporaryNames) {
    TempDir d;
    struct Case {
        const char* target;
        std::string first_name;
    } cases[] = {
        {"book.xlsx", ".book.xlsx.korvane-tmp-" + pid_text() + "-0.xlsx"},
        {"data", ".data.korvane-tmp-" + pid_text() + "-0.tmp"},
        {".profile", "..profile.korvane-tmp-" + pid_text() + "-0.tmp"},
        {"a.b.ods", ".a.b.ods.korvane-tmp-" + pid_text() + "-0.ods"},
    };
    for (const auto& c : cases) {
        auto t = create_atomic_output_temp(d / c.target);
        ASSERT_TRUE(t.has_value()) << t.error();
        EXPECT_EQ(t->name(), c.first_name);
        EXPECT_EQ(t->path(), d / c.first_name);
    }
    // Dropped unpublished: nothing is left.
    EXPECT_TRUE(names_in(d.path).empty());
}

TEST(AtomicOutput, CountersSkipFilesHeldByRunningWriters) {
    TempDir d;
    std::string target = d / "book.xlsx";
    std::string stem = ".book.xlsx.korvane-tmp-" + pid_text() + "-";
    // A running writer holds counter 0: the next file takes counter 1.
    auto first = create_atomic_output_temp(target);
    ASSERT_TRUE(first.has_value());
    auto second = create_atomic_output_temp(target);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->name(), stem + "1.xlsx");
    // Dropping both removes their files.
    first = create_atomic_output_temp(d / "other.xlsx");
    // Assigning over the two objects drops the files they held for book.xlsx. The new ones belong
    // to other targets, so their names stay out of the hundred built below.
    second = create_atomic_output_temp(d / "other2.xlsx");
    // All hundred candidates held by live writers: no name is left.
    std::vector<int> held;
    // The loop takes counters 0 to 99; one name left out would give the writer a free candidate.
    for (int n = 0; n < 100; ++n) {
        std::string p = d / (stem + std::to_string(n) + ".xlsx");
        int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        flock(fd, LOCK_EX);  // flock locks per open description: this one conflicts with ours
        held.push_back(fd);
    }
    auto none = create_atomic_output_temp(target);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "cannot allocate a unique temporary output path");
    for (int fd : held) close(fd);
}

// The lock decides who is alive, not the number in the name: this process itself holds the lock on
// the file carrying 999998. The .ods leftover stays because the target being saved ends in .xlsx.
TEST(AtomicOutput, LeftoversOfDeadWritersAreRemovedAndLiveOnesKept) {
    TempDir d;
    std::string target = d / "book.xlsx";
    write_file(d / ".book.xlsx.korvane-tmp-999999-0.xlsx", "dead writer");
    write_file(d / ".book.xlsx.korvane-tmp-999998-3.xlsx", "live writer");
    write_file(d / ".book.xlsx.korvane-tmp-999997-0.ods", "another extension");
    write_file(d / "unrelated.xlsx", "u");
    int live = open((d / ".book.xlsx.korvane-tmp-999998-3.xlsx").c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    EXPECT_EQ(save(target, "new"), "");
    EXPECT_EQ(names_in(d.path), (std::vector<std::string>{".book.xlsx.korvane-tmp-999997-0.ods",
                                                          ".book.xlsx.korvane-tmp-999998-3.xlsx", "book.xlsx",
                                                          "unrelated.xlsx"}));
    // The lock has to last until the listing is checked; closing the descriptor releases it, and
    // the file would then count as a leftover.
    close(live);
}

TEST(AtomicOutput, SwapsBetweenCreateAndPublish) {
    struct Case {
        const char* what;
        std::string message;
    } cases[] = {
        {"target becomes a link", "cannot publish output: refusing to overwrite a symbolic-link output path"},
        {"directory becomes a link", "cannot publish output: refusing to overwrite a symbolic-link output path"},
        {"directory replaced", "cannot publish output: output directory changed while the file was written"},
    };
    for (const auto& c : cases) {
        TempDir d;
        fs::create_directory(d / "out");
        fs::create_directory(d / "elsewhere");
        // This file has the target's own name, so publishing through a swapped link would
        // overwrite it and the check for "victim" would fail.
        write_file(d / "elsewhere/book.xlsx", "victim");
        std::string target = d / "out/book.xlsx";
        auto t = create_atomic_output_temp(target);
        ASSERT_TRUE(t.has_value()) << t.error();
        ASSERT_TRUE(t->write_all("new content").has_value());
        ASSERT_TRUE(t->close_file().has_value());
        std::string what = c.what;
        if (what == "target becomes a link") {
            fs::create_symlink(d / "elsewhere/book.xlsx", target);
        } else {
            // The temporary file moves along with its directory. In the last case a plain
            // directory then takes the old name, so there is no link to notice and only the
            // directory's identity has changed.
            fs::rename(d / "out", d / "moved");
            if (what == "directory becomes a link") fs::create_directory_symlink(d / "elsewhere", d / "out");
            else fs::create_directory(d / "out");
        }
        auto st = publish_atomic_output(target, *t);
        ASSERT_FALSE(st.has_value()) << c.what;
        EXPECT_EQ(st.error(), c.message) << c.what;
        EXPECT_EQ(read_file(d / "elsewhere/book.xlsx"), "victim") << c.what;
        EXPECT_EQ(names_in(d / "elsewhere"), std::vector<std::string>{"book.xlsx"}) << c.what;
        // The temporary file is gone wherever its directory went.
        std::string held_dir = what == "target becomes a link" ? d / "out" : d / "moved";
        // The object t still exists here, so the failed publish must have removed the file, not
        // the destructor.
        for (const auto& n : names_in(held_dir)) EXPECT_EQ(n.find("korvane-tmp"), std::string::npos) << c.what;
    }
}

TEST(AtomicOutput, PublishReplacesTheTargetInOneRename) {
    TempDir d;
    std::string target = d / "book.xlsx";
    write_file(target, "old");
    auto t = create_atomic_output_temp(target);
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(t->write_all("new").has_value());
    ASSERT_TRUE(t->sync().has_value());
    // All new bytes are written and synced by now, yet the target must read as before until it is
    // published.
    EXPECT_EQ(read_file(target), "old");
    ASSERT_TRUE(t->close_file().has_value());
    ASSERT_TRUE(publish_atomic_output(target, *t).has_value());
    EXPECT_TRUE(t->published());
    t = create_atomic_output_temp(d / "x.xlsx");  // dropping the published one removes nothing
    EXPECT_EQ(read_file(target), "new");
    // The temporary file of x.xlsx is still listed because t now holds it.
    EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"." + std::string("x.xlsx.korvane-tmp-") + pid_text() +
                                                              "-0.xlsx",
                                                          "book.xlsx"}));
}
