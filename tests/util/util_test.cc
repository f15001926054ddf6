// The start-up hardening, the same-file check, whole-or-nothing outputs and
// the reading of UTF-8 sequences.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/atomic_file.h"
#include "util/lists.h"
#include "util/process.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace fs = std::filesystem;
using vesk::util::AtomicFile;

namespace {

// Gives each test an empty folder of its own, with helpers to write, read and list files there.
// The tests check AtomicFile by what is left in that folder, so a stray temporary file shows up in
// listing().
class UtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps tests that run in parallel apart. The removal that
        // follows clears leftovers from an earlier process with the same id.
        dir_ = fs::temp_directory_path() /
               ("vesk-util-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string& p, const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement.
        std::ofstream(p, std::ios::binary) << text;
    }
    // The names in the folder: no temporary file may be left behind.
    std::string listing() const {
        // Each name is followed by a space, so "out " means exactly one entry. Directory order is
        // unspecified, so comparing against a fixed string suits at most one file.
        std::string names;
        for (const auto& e : fs::directory_iterator(dir_)) names += e.path().filename().string() + " ";
        return names;
    }

    fs::path dir_;
};

TEST_F(UtilTest, CommitReplacesWholeAndDiscardKeepsTheEarlierFile) {
    const std::string out = path("out");
    write(out, "earlier");
    ::chmod(out.c_str(), 0640);
    {
        // The inner scope ends this AtomicFile before the checks below, which need its destructor
        // to have run.
        AtomicFile f;
        ASSERT_TRUE(f.open(out));
        ASSERT_TRUE(f.write("half", 4));
        EXPECT_EQ(read(out), "earlier");  // nothing shows before the commit
    }  // destroyed without a commit
    EXPECT_EQ(read(out), "earlier");
    EXPECT_EQ(listing(), "out ");

    AtomicFile f;
    ASSERT_TRUE(f.open(out));
    ASSERT_TRUE(f.write("new", 3));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read(out), "new");
    // The replacement must carry over the 0640 set on the earlier file: read and write for the
    // owner, read for the group.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(listing(), "out ");
}

TEST_F(UtilTest, LinkKeepsPointingAtTheReplacedFile) {
    write(path("real"), "old");
    // The target is relative, so it resolves against the link's own folder, not the working
    // directory.
    fs::create_symlink("real", path("link"));
    AtomicFile f;
    ASSERT_TRUE(f.open(path("link")));
    ASSERT_TRUE(f.write("new", 3));
    ASSERT_TRUE(f.commit());
    // Renaming a new file over the link itself would turn it into a regular file and leave "real"
    // with the old text.
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(read(path("real")), "new");
}

TEST_F(UtilTest, DeviceIsWrittenDirectlyAndItsFailureSeen) {
    // Writes to /dev/full always fail with ENOSPC. Going through a link lets the last check show
    // that the name was not replaced by a regular file.
    fs::create_symlink("/dev/full", path("full"));
    AtomicFile f;
    ASSERT_TRUE(f.open(path("full")));
    // The error has to surface at the write itself, with errno still set, not wait for commit.
    EXPECT_FALSE(f.write("x", 1));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fs::is_symlink(path("full")));
}

TEST_F(UtilTest, MissingFolderFailsToOpen) {
    AtomicFile f;
    EXPECT_FALSE(f.open(path("no/such/out")));
    // Committing after a failed open must report failure too.
    EXPECT_FALSE(f.commit());
}

// A child that dies of a signal, or exits, with a temporary file open
// leaves nothing behind.
TEST_F(UtilTest, TemporaryFileGoesOnEveryExit) {
    // 0 stands for a plain exit without a signal.
    for (int how : {SIGINT, SIGTERM, SIGHUP, 0}) {
        const std::string out = path("out");
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            AtomicFile f;
            // The file is opened and written before the child dies, so there is something to clean
            // up. _exit(3) marks a failed setup and skips exit handlers.
            if (!f.open(out) || !f.write("x", 1)) ::_exit(3);
            if (how) ::raise(how);
            std::exit(0);  // the destructor does not run: the exit handler removes it
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (how) {
            // Cleanup must not hide the cause of death: the parent still has to see the child
            // killed by that same signal. A child that survived raise would exit with 0 and fail
            // here.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == how) << how;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // Nothing was committed, so even "out" must be absent.
        EXPECT_EQ(listing(), "") << "signal " << how;
    }
}

TEST_F(UtilTest, SameFileThroughLinksAndOtherPaths) {
    write(path("in"), "x");
    fs::create_symlink("in", path("sym"));
    fs::create_hard_link(path("in"), path("hard"));
    // Same content as "in" but a separate file, so a match must rest on identity, not on bytes.
    write(path("other"), "x");
    const auto in = vesk::util::IdOf(path("in"));
    ASSERT_TRUE(in);
    for (const char* same : {"in", "sym", "hard"})
        EXPECT_TRUE(vesk::util::IsAnyOf(path(same), {*in})) << same;
    // A different spelling of the path must still lead to the same file.
    EXPECT_TRUE(vesk::util::IsAnyOf(dir_.string() + "/./in", {*in}));
    EXPECT_FALSE(vesk::util::IsAnyOf(path("other"), {*in}));
    EXPECT_FALSE(vesk::util::IsAnyOf(path("missing"), {*in}));
    // A device loses nothing: /dev/null may be an input and an output at once.
    const auto null = vesk::util::IdOf("/dev/null");
    ASSERT_TRUE(null);
    EXPECT_FALSE(vesk::util::IsAnyOf("/dev/null", {*null}));
}

TEST_F(UtilTest, ClosedStandardDescriptorsAreHeldOpen) {
    // Runs in a child, since closing descriptors 0 to 2 would cut off the test runner's own
    // output.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(0);
        ::close(1);
        ::close(2);
        vesk::util::HardenProcess();
        // open returns the lowest free descriptor, so a result below 3 means a standard one was
        // left free. With only 0 and 1 held, it would return 2.
        int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 3) ::_exit(1);
        // A write to a closed pipe fails instead of killing.
        int p[2];
        if (::pipe(p) != 0) ::_exit(2);
        ::close(p[0]);
        // With the read end closed, the default SIGPIPE action would kill the child here, and the
        // WIFEXITED check below would fail.
        if (::write(p[1], "x", 1) != -1 || errno != EPIPE) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    // The code names the step that failed: 1 for the descriptors, 2 for creating the pipe, 3 for
    // the write.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each sequence read strictly (the language server's positions, the SVG's
// text) and by its shape (the gnu format's columns), at the start of a
// buffer that ends where the bytes do.
TEST(Utf8, SequenceLengthStrictAndLenient) {
    using vesk::util::Utf8;
    using vesk::util::Utf8SequenceLength;
    struct Case {
        const char* what;
        std::string_view bytes;
        std::size_t strict, lenient;
    };
    const Case cases[] = {
        {"ASCII", "A", 0, 0},
        {"two bytes", "\xC3\xA9", 2, 2},
        {"three bytes", "\xE2\x82\xAC", 3, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 4, 4},
        {"the first of three", "\xE0\xA0\x80", 3, 3},
        {"the last below the surrogates", "\xED\x9F\xBF", 3, 3},
        {"the last of three", "\xEF\xBF\xBF", 3, 3},
        {"the first of four", "\xF0\x90\x80\x80", 4, 4},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4, 4},
        {"overlong of two", "\xC0\x80", 0, 0},
        {"overlong of two, C1", "\xC1\xBF", 0, 0},
        {"overlong of three", "\xE0\x80\x80", 0, 3},
        {"overlong of four", "\xF0\x80\x80\x80", 0, 4},
        {"a surrogate", "\xED\xA0\x80", 0, 3},
        {"the last surrogate", "\xED\xBF\xBF", 0, 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 4},
        {"lead F5", "\xF5\x80\x80\x80", 0, 0},
        {"lead FF", "\xFF\x80", 0, 0},
        {"a lone continuation", "\x80\x80", 0, 0},
        {"the last continuation", "\xBF", 0, 0},
        {"two cut short", "\xC3", 0, 0},
        {"three cut short", "\xE2\x82", 0, 0},
        {"four cut short", "\xF0\x9F\x98", 0, 0},
        {"ASCII for a continuation", "\xE2\x28\xA1", 0, 0},
        {"a lead for a continuation", "\xC3\xC3\xA9", 0, 0},
        {"the last continuation missing", "\xF0\x9F\x98\x41", 0, 0},
    };
    for (const Case& c : cases) {
        // Copied, so that a read past the end of the bytes is one past the
        // buffer (seen by AddressSanitizer) and not the literal's NUL.
        const std::string copy(c.bytes);
        const std::string_view s(copy.data(), copy.size());
        EXPECT_EQ(Utf8SequenceLength(s, 0), c.strict) << c.what;
        EXPECT_EQ(Utf8SequenceLength(s, 0, Utf8::Lenient), c.lenient) << c.what;
        // The same behind other bytes, and cut one byte short.
        const std::string behind = "ab" + copy;
        EXPECT_EQ(Utf8SequenceLength(behind, 2), c.strict) << c.what;
        if (c.strict > 1) {
            EXPECT_EQ(Utf8SequenceLength(s.substr(0, c.strict - 1), 0), 0u) << c.what;
        }
        if (c.lenient > 1) {
            EXPECT_EQ(Utf8SequenceLength(s.substr(0, c.lenient - 1), 0, Utf8::Lenient), 0u)
                << c.what;
        }
    }
}

// A choice of names, and a help's paragraph filled to its columns.
TEST(Lists, ChoicesAndFilledParagraphs) {
    using vesk::util::Alternatives;
    using vesk::util::Filled;
    EXPECT_EQ(Alternatives({}), "");
    EXPECT_EQ(Alternatives({"a"}), "a");
    EXPECT_EQ(Alternatives({"a", "b"}), "a or b");
    EXPECT_EQ(Alternatives({"a", "b", "c-d"}), "a, b or c-d");
    EXPECT_EQ(vesk::util::Listed({"a", "b", "c"}, "and"), "a, b and c");

    struct Case {
        std::string_view start, text;
        std::size_t indent, width;
        std::string_view filled;
    };
    const Case cases[] = {
        {"  -x  says:", "one two", 6, 20, "  -x  says: one two\n"},
        // A line just full, and one word over.
        {"  -x  says:", "one two three", 6, 23, "  -x  says: one two\n      three\n"},
        {"  -x  says:", "one two thre", 6, 24, "  -x  says: one two thre\n"},
        // A word longer than a line stands on its own; blanks in a row count one.
        {"a:", "b  ccccccccccccc d", 2, 8, "a: b\n  ccccccccccccc\n  d\n"},
        {"", "w", 4, 10, "w\n"},
        {"start", "", 4, 10, "start\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Filled(c.start, c.text, c.indent, c.width), c.filled) << c.text;
}

}  // namespace

// The two ways a message shows bytes: a name or a line keeps what a terminal
// shows as it is; an item of a binary input shows only printable ASCII.
TEST(Escape, MessageTextAndQuotedItem) {
    struct Row {
        std::string bytes, printable, printableTabs, cstring;
    };
    const Row rows[] = {
        {"plain name.asm", "plain name.asm", "plain name.asm", "\"plain name.asm\""},
        {"a\nb\tc", "a\\nb\\tc", "a\\nb\tc", "\"a\\x0Ab\\x09c\""},
        {"\x1B[2J\x07\x7F", "\\x1B[2J\\x07\\x7F", "\\x1B[2J\\x07\\x7F", "\"\\x1B[2J\\x07\\x7F\""},
        {std::string("n\0l\r", 4), "n\\x00l\\x0D", "n\\x00l\\x0D", "\"n\\x00l\\x0D\""},
        {"\xC3\xA9\xFF", "\xC3\xA9\xFF", "\xC3\xA9\xFF", "\"\\xC3\\xA9\\xFF\""},
        {"say \"\\\"", "say \"\\\"", "say \"\\\"", "\"say \\\"\\\\\\\"\""},
        {"", "", "", "\"\""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(vesk::util::Printable(r.bytes), r.printable) << r.bytes;
        EXPECT_EQ(vesk::util::Printable(r.bytes, true), r.printableTabs) << r.bytes;
        EXPECT_EQ(vesk::util::CString(r.bytes), r.cstring) << r.bytes;
    }
}
