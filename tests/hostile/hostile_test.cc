// Hostile inputs through the command line of the programs: huge lines, deep
// nesting, NUL bytes, directories and devices where files belong. Every case
// must end with a documented status and message, no sanitizer report, and the
// output files in the documented state.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

// Planted in output files before a run and compared afterwards. Because the text is nothing the
// assembler, the disassembler or the profiler would write itself, truncation, rewriting or
// replacement of an earlier output all show up as a difference.
const std::string kEarlier = "earlier run\n";

// Selects the executable in the test body and the reason for skipping when that program's path
// macro is not defined. The assembler has no such skip, since its path is used unconditionally as
// the default.
enum class Tool { Asm, Prof, Dis, Img };

struct Case;
// Runs the program in the directory in some way of its own.
using Runner = std::function<RunResult(const std::string& program, const Case&, const ScratchDir&)>;

// One row of the table that Cases() builds and EndsAsDocumented runs. Many rows are filled by
// position, so a field inserted in the middle shifts their trailing values (false, 0, "ulimit
// ..."). Rows with designated initializers must name the fields in this same order. New fields
// therefore belong at the end and need a default.
struct Case {
    // Becomes the test's name in the suite, so it has to be unique and made of letters and digits.
    // Only the pointer is kept, hence it must point to something that lives as long as the tests
    // do, such as a string literal.
    const char* name;
    Tool tool;
    // Fills the fresh directory before the program starts. A failing ASSERT inside returns from
    // this callback alone, so the run still follows it.
    std::function<void(const ScratchDir&)> setup;
    // The arguments after the program's name. File names in them are relative, because each way of
    // running the program makes the scratch directory its working directory.
    std::vector<std::string> args;
    // Called last, after the checks common to all runs. For a case with killedBy set, the exit
    // status is the one common check made before it.
    std::function<void(const ScratchDir&, const RunResult&)> check;
    bool needsNonRoot = false;  // permissions do not stop root
    long memoryLimitKb = 0;     // address space of the run (ulimit -v), 0: none
    // A shell command that runs the program as "$0" "$@" (limits,
    // redirections), or nullptr to run it directly.
    const char* shell = nullptr;
    // Not under the sanitizers: their runtime needs descriptors of its own
    // (the vptr check opens a pipe), so a run without any reports falsely.
    bool plainBuildOnly = false;
    // Under the sanitizers, run without the memory limit instead of skipping.
    bool limitIfPossible = false;
    long fileLimitBlocks = 0;   // largest file it may write (ulimit -f), 0: none
    // Comes before shell and both limits: when it is set, those three fields are not applied. It
    // receives the Case because it has to pass on args itself.
    Runner run = nullptr;       // instead of a plain run
    // Compared as 128 plus the signal number, the form that Wait gives, so SIGTERM (15) is
    // expected as status 143. Setting it also turns off the checks on the usual statuses and on
    // the captured output.
    int killedBy = 0;           // the signal the run must end by, 0: none
};

// Deterministic bytes (xorshift64).
std::string RandomBytes(std::size_t n, std::uint64_t seed) {
    std::string s(n, '\0');
    // The seed must not be zero: shifts and exclusive ors map a zero state to zero, and the result
    // would then be n NUL bytes.
    std::uint64_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Takes the top eight of the 64 bits of state. Values such as newline, NUL and bytes above
        // 127 all come up, so the data has lines of random length and is no valid text.
        s[i] = static_cast<char>(x >> 56);
    }
    return s;
}

std::string Repeat(const std::string& s, std::size_t n) {
    std::string r;
    // Reserved in one step, as callers ask for up to 10 << 20 copies and the string would
    // otherwise be moved again and again while it grows.
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

// The assembler's report, as it prints it: the copy shows tabs as five blanks.
std::string Report(const std::string& file, int line, const std::string& msg,
                   const std::string& copy, int tokPos) {
    // Tabs are widened before the caret is placed, so tokPos counts columns of the shown line and
    // not bytes of the source. For "\tG0 = 1" the tab gives 5 columns and the text 6, which puts
    // the position after the end at 12.
    std::string shown;
    for (char c : copy) shown += c == '\t' ? std::string(5, ' ') : std::string(1, c);
    // The caret stands behind tokPos - 1 blanks. The condition keeps a position of 0 or less from
    // turning into a huge unsigned length; both 0 and 1 give a caret in the first column.
    return "In file: " + file + "\n\nError line " + std::to_string(line) + ": " + msg + "\n" +
           shown + "\n" + std::string(tokPos > 1 ? tokPos - 1 : 0, ' ') + "^\n\n";
}

// The parts of a report that is all of standard error.
struct Parsed {
    // Set only once the whole text has matched. After a mismatch the members read up to that point
    // keep their values and the others are empty or zero, so a caller must look at ok before it
    // relies on a position.
    bool ok = false;
    std::string file, msg, copy;
    int line = 0;
    std::size_t caret = 0;  // column, from 1
};

Parsed ParseReport(const std::string& err) {
    Parsed p;
    const std::string head = "In file: ";
    // rfind with start 0 can match at the very beginning only, which makes it a prefix test.
    // Anything printed before the report makes it malformed.
    if (err.rfind(head, 0) != 0) return p;
    std::size_t nl = err.find('\n');
    p.file = err.substr(head.size(), nl - head.size());
    const std::string kind = "\n\nError line ";
    if (err.compare(nl, kind.size(), kind) != 0) return p;
    std::size_t pos = nl + kind.size();
    // The first ": " after the line number ends the number. A message that contains the same two
    // characters stays whole, since the search stops at the first.
    std::size_t colon = err.find(": ", pos);
    if (colon == std::string::npos) return p;
    p.line = std::stoi(err.substr(pos, colon - pos));
    std::size_t msgEnd = err.find('\n', colon + 2);
    p.msg = err.substr(colon + 2, msgEnd - colon - 2);
    std::size_t copyEnd = err.find('\n', msgEnd + 1);
    if (copyEnd == std::string::npos) return p;
    p.copy = err.substr(msgEnd + 1, copyEnd - msgEnd - 1);
    // Everything left after the copied line has to be the caret line and the blank line behind it.
    // A second report or a further message would be part of this text and fail the next two tests.
    std::string caretLine = err.substr(copyEnd + 1);
    if (caretLine.size() < 3 || caretLine.substr(caretLine.size() - 3) != "^\n\n") return p;
    // Drops the two newlines, so that the caret becomes the last character.
    caretLine.resize(caretLine.size() - 2);
    // The first character that is no blank must be the last one, which is the caret. This rejects
    // stray text in front of it.
    if (caretLine.find_first_not_of(' ') != caretLine.size() - 1) return p;
    // With the caret last, the length is its column: "     ^" has six characters, so the caret is
    // in column 6. This is the same count from 1 that Report takes as tokPos.
    p.caret = caretLine.size();
    p.ok = true;
    return p;
}

// Puts an earlier result in place of both assembler outputs. It goes into the setup of the cases
// whose check ends in ExpectUntouched.
void Sentinels(const ScratchDir& d) {
    d.write("prog.sym", kEarlier);
    d.write("prog.bin", kEarlier);
}

// Holds only where the setup planted both files, by Sentinels or by hand. It covers a run that
// fails before it opens its outputs: even an open that truncates without writing would change
// them.
void ExpectUntouched(const ScratchDir& d) {
    EXPECT_EQ(d.read("prog.sym"), kEarlier) << "listing of the earlier run changed";
    EXPECT_EQ(d.read("prog.bin"), kEarlier) << "image of the earlier run changed";
}

// Status 1, exactly this standard error, files of the earlier run untouched.
std::function<void(const ScratchDir&, const RunResult&)> FailsInPass0(std::string err) {
    // The text is captured by value because the check runs long after this function has returned.
    return [err](const ScratchDir& d, const RunResult& r) {
        EXPECT_EQ(r.status, 1);
        // Compares the whole of standard error, so an additional message fails the case as much as
        // a wrong one.
        EXPECT_EQ(r.err, err);
        ExpectUntouched(d);
    };
}

// Status 1 with one error report of this message on line 1, files untouched.
std::function<void(const ScratchDir&, const RunResult&)> ReportsInPass0(std::string msg) {
    return [msg](const ScratchDir& d, const RunResult& r) {
        EXPECT_EQ(r.status, 1);
        Parsed p = ParseReport(r.err);
        // Ends the check here, since the members of a report that did not parse say nothing and
        // would only add misleading failures.
        ASSERT_TRUE(p.ok) << "malformed report: " << r.err.substr(0, 300);
        EXPECT_EQ(p.file, "prog.asm");
        EXPECT_EQ(p.msg, msg);
        EXPECT_EQ(p.line, 1);
        // The exact column is left open, unlike in the cases built with Report. The caret just has
        // to stand under some character of the copied line.
        EXPECT_LE(p.caret, p.copy.size());
        ExpectUntouched(d);
    };
}

// Assembles a small source in a directory of its own: the expected files.
struct Assembled {
    // The contents of prog.sym and prog.bin, not their names. It is returned by value and so
    // outlives the directory the files were made in.
    std::string sym, bin;
};
// Expected output comes from the assembler itself, run on a short source that means the same as
// the hostile one. The cases thus prove that both are treated alike and do not pin the listing or
// image format. The separate directory keeps this run away from the files under test.
Assembled AssembleAside(const std::string& source) {
    ScratchDir d;
    d.write("prog.asm", source);
    RunResult r = RunProgram(VESKASM_PATH, {"prog"}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Both files are read into the result before d is destroyed at the end of the function.
    return {d.read("prog.sym"), d.read("prog.bin")};
}

// Status 0, no message, and the files a plain source gives.
std::function<void(const ScratchDir&, const RunResult&)> Assembles(
    std::function<Assembled()> want) {
    // The expectation is passed as a function, so the extra assembler run happens when the case is
    // checked and not while the table is being built for every test.
    return [want](const ScratchDir& d, const RunResult& r) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        Assembled w = want();
        // Compared inside EXPECT_TRUE so that a failure prints the short text; EXPECT_EQ would
        // print both strings, which can be over a megabyte long.
        EXPECT_TRUE(d.read("prog.sym") == w.sym) << "listing differs";
        EXPECT_TRUE(d.read("prog.bin") == w.bin) << "image differs";
    };
}

// /dev/full opens normally and fails each write with "no space left on device". The link gives it
// the output's name, which lets the open succeed and moves the failure to the writing or closing
// of the file.
void DevFull(const ScratchDir& d, const char* name) {
    ASSERT_EQ(symlink("/dev/full", d.file(name).c_str()), 0);
}

// Every line of the listing behind a twelve-character prefix, with or
// without a share.
void ExpectProfileOf(const std::string& listing, const std::string& profile) {
    // lp and pp walk the listing and the profile in step. A listing line of L characters must take
    // exactly 12 + L + 1 bytes of the profile: prefix, line, newline.
    std::size_t lp = 0, pp = 0, lines = 0;
    for (;;) {
        // The text after the last newline counts as a line too, even when it is empty. A listing
        // that ends in a newline therefore has one more profile line, a bare prefix.
        std::size_t nl = listing.find('\n', lp);
        std::string line =
            listing.substr(lp, nl == std::string::npos ? std::string::npos : nl - lp);
        // Checked before the bytes are looked at: it guarantees that the prefix, the line and the
        // newline read below all lie inside the profile.
        ASSERT_LE(pp + 12 + line.size() + 1, profile.size())
            << "profile ends early, line " << lines;
        std::string prefix = profile.substr(pp, 12);
        bool without = prefix == "         :  ";
        // Six characters of number, then " % :  ". As in " 66.67" or "100.00", the point is at
        // index 3, and just blanks, digits and points are accepted around it. The value itself is
        // not verified here.
        bool with = prefix.substr(6) == " % :  " && prefix[3] == '.' &&
                    prefix.substr(0, 6).find_first_not_of(" .0123456789") == std::string::npos;
        ASSERT_TRUE(without || with) << "bad prefix on line " << lines << ": " << prefix;
        ASSERT_TRUE(profile.compare(pp + 12, line.size(), line) == 0)
            << "line " << lines << " differs";
        ASSERT_EQ(profile[pp + 12 + line.size()], '\n');
        pp += 12 + line.size() + 1;
        ++lines;
        // The line that had no newline behind it was the last. Leaving only now makes sure it has
        // been compared as well.
        if (nl == std::string::npos) break;
        lp = nl + 1;
    }
    // All listing lines are matched at this point, so bytes left over in the profile are surplus
    // lines.
    EXPECT_EQ(pp, profile.size()) << "profile has more lines than the listing";
}

// What stands before a listing line that has no share to show. Expected profiles end in kWithout +
// "\n" when their listing ends in a newline, because of the empty last line described by
// ExpectProfileOf.
const std::string kWithout = "         :  ";

// ---- the disassembler's cases

size_t DirEntries(const ScratchDir& d) {
    // Counts the names directly inside the directory, hidden files and links included, without
    // going into subdirectories. A temporary file left behind therefore raises the number whatever
    // it is called.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(d.path()),
                                             std::filesystem::directory_iterator()));
}

// The target is stored as it is given. A relative one such as "image.bin" is resolved from the
// directory that holds the link, so it means the file beside it.
void Symlink(const char* target, const ScratchDir& d, const char* name) {
    ASSERT_EQ(symlink(target, d.file(name).c_str()), 0);
}

// An image of n words of many kinds (no long calls).
std::string DisImage(std::size_t n) {
    std::string s;
    // Each word takes 17 bytes: sixteen digits and a newline. DisImage(2000000) is thus 34,000,000
    // bytes long.
    s.reserve(17 * n);
    char line[18];
    line[16] = '\n';
    line[17] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Multiplying by an odd constant and keeping 16 bits yields each of the 65,536 words once
        // before any repeats. The first three are 0x0000, 0x79B1 and 0xF362, so even DisImage(3)
        // holds different words.
        unsigned w = static_cast<unsigned>(i * 2654435761u) & 0xFFFF;
        // 0xFE40 is the long call, the word that starts DisWarningImage. It is replaced by 0 so
        // that no word of the image takes the following one as its second half.
        if (w == 0xFE40) w = 0;
        // Writes the most significant bit first: bit 15 goes to column 0 and bit 0 to column 15.
        for (int b = 0; b < 16; ++b) line[b] = static_cast<char>('0' + ((w >> (15 - b)) & 1));
        // The explicit length leaves the terminating NUL of the buffer out of the image.
        s.append(line, 17);
    }
    return s;
}

// A long call inside a range marked as data draws a warning.
std::string DisWarningImage() {
    // The second word stands behind 20 blanks, so leading blanks are part of what is read here.
    // The cases that use this image pass "-d 0:1", and DisWritesAsUsual insists that a plain run
    // with those options does warn.
    return "1111111001000000\n" + std::string(20, ' ') + "0000000000000010\n1111110111000000\n";
}

// Status 1, this message, and nothing but the given number of entries (the
// inputs) left in the directory.
std::function<void(const ScratchDir&, const RunResult&)> FailsLeavingOnly(std::string err, size_t entries) {
    return [err, entries](const ScratchDir& d, const RunResult& r) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
        // With the message already compared, the count shows that neither a partial output nor a
        // temporary file remains. A setup that creates one more file must raise the number passed
        // in.
        EXPECT_EQ(DirEntries(d), entries) << "a file was left behind";
    };
}

// Status 0 and the source a plain run with these options writes.
std::function<void(const ScratchDir&, const RunResult&)> DisWritesAsUsual(
    std::vector<std::string> options) {
    // Expects what the disassembler writes for the same image under ordinary conditions. The
    // options have to be those of the case itself, since they are passed a second time for the
    // plain run.
    return [options](const ScratchDir& d, const RunResult& r) {
#ifdef VESKDIS_PATH
        EXPECT_EQ(r.status, 0);
        ScratchDir plain;
        // The image is copied into a directory of its own, so that the plain run can use the same
        // names without overwriting the out.asm being checked.
        plain.write("image.bin", d.read("image.bin"));
        std::vector<std::string> args = options;
        args.insert(args.end(), {"image.bin", "out"});
        RunResult p = RunProgram(VESKDIS_PATH, args, plain.path());
        ASSERT_EQ(p.status, 0);
        // Guards the case itself: if the plain run had nothing to say, losing standard error would
        // prove nothing.
        EXPECT_NE(p.err, "") << "the case needs a warning";
        EXPECT_EQ(d.read("out.asm"), plain.read("out.asm"));
#else
        (void)d, (void)r;
#endif
    };
}

// The C library's variable, handed on so that the child sees the environment of the test. Its C
// linkage makes this the same object even though it is declared inside an unnamed namespace.
extern "C" char** environ;

// Spawns program in dir with standard input and output on /dev/null and
// standard error on fd, SIGPIPE and SIGXFSZ at their defaults.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
            int err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in the order they were added, before the program is executed. A
    // relative program path would thus be looked up in dir, so callers need an absolute one.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // The duplicate at 2 does not inherit the close-on-exec flag. A caller may therefore open err
    // with O_CLOEXEC and the program still gets its standard error.
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec. Without this set, the result would depend on
    // whether the test runner ignores SIGPIPE or SIGXFSZ, and a program that would be killed could
    // seem to cope.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The set of signals above has no effect unless this flag is given.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // argv[0] is the path. The casts are needed by the interface only; the pointers refer to the
    // caller's strings, which exist until the spawn is done.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number rather than -1, and leaves pid unspecified on failure.
    // Setting it to -1 gives callers one value to test.
    if (posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    // A signal that reaches the test process interrupts waitpid. Without the retry, status would
    // be read before the child had ended and the child would not be reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Uses the shell's convention, so a status from here, from /bin/sh or from killedBy means the
    // same: SIGPIPE (13) would be seen as 141.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Standard error is a pipe whose reading end is closed.
RunResult RunWithBrokenStderr(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    // Closed before the program is started, so the very first write to standard error already
    // meets a pipe without a reader and the outcome does not depend on timing.
    close(p[0]);
    pid_t pid = Spawn(program, args, dir, p[1]);
    // The child has its own copy by now; this one belongs to the test process and would leak.
    close(p[1]);
    RunResult r;
    // Only the status is filled in. Standard output goes to /dev/null and the text on standard
    // error is lost by design, so checks used with this runner have to look at the files.
    if (pid > 0) r.status = Wait(pid);
    return r;
}

// Sends sig as soon as the program creates a file in dir.
RunResult RunAndSignalOnCreate(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir, int sig) {
    int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // The watch is set before the program starts, or a file created early could be missed. The
    // inputs made by setup are older than the watch and raise no event.
    EXPECT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = Spawn(program, args, dir, err);
    close(err);
    RunResult r;
    if (pid <= 0) return r;
    pollfd pfd = {watch, POLLIN, 0};
    // One event is enough and is not read, as the watch reports nothing but creations in this
    // directory. The limit of 60,000 ms keeps a program that creates no file from blocking the
    // test; it is then reported as a failure and simply waited for.
    if (poll(&pfd, 1, 60000) == 1) kill(pid, sig);
    else ADD_FAILURE() << "no file was created";
    close(watch);
    // Returns 128 plus the signal when the program ends by it. A program that finished first gives
    // an ordinary status, which killedBy rejects. The inputs of these cases are large so that
    // writing is still going on when the signal comes.
    r.status = Wait(pid);
    return r;
}

// ---- the assembler's answers must be sound: no success that is none, no
// message that points elsewhere, no terminal control from a source

// A warning report, as the assembler prints it.
std::string WarningReport(const std::string& file, int line, const std::string& msg,
                          const std::string& copy, int tokPos) {
    std::string r = Report(file, line, msg, copy, tokPos);
    r.replace(r.find("Error line"), 5, "Warning");
    return r;
}

// Status 0, no message, this listing, and the image of the same source
// without its carriage returns.
std::function<void(const ScratchDir&, const RunResult&)> AssemblesAs(std::string sym,
                                                                     std::string plain) {
    return [sym, plain](const ScratchDir& d, const RunResult& r) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(d.read("prog.sym"), sym);
        EXPECT_EQ(d.read("prog.bin"), AssembleAside(plain).bin);
    };
}

void AddSoundAnswers(std::vector<Case>& c) {
    const auto source = [](std::string text) {
        return [text](const ScratchDir& d) {
            Sentinels(d);
            d.write("prog.asm", text);
        };
    };

    // A misspelt name cannot make an assertion pass: an error in the second
    // pass, which leaves what was written before it.
    c.push_back({"AsmAssertOfANameDefinedNowhere",
                 Tool::Asm,
                 source("\tNOP\ntable:\n\tNOP\n#ASSERT tabel_end - table <= 256\n"),
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, Report("prog.asm", 4, "Could not find label",
                                             "#ASSERT tabel_end - table <= 256", 17));
                     EXPECT_EQ(d.read("prog.sym"),
                               "     [   0]          NOP\ntable:\n     [   1]          NOP\n");
                     EXPECT_EQ(d.read("prog.bin"), "1111110111000000\n1111110111000000\n");
                 }});

    // A carriage return before the line feed is a blank on the lines of the
    // directives and calls; the listing copies those lines as they stand.
    const std::string withCr =
        "#IF 1\r\n\tNOP\n#ELSE\r\n\tRTN\n#ENDIF\r\n#MACRO M a\r\n\t.WORD a\n#ENDMACRO\r\n\tM 7\r\n"
        "#REPEAT 2, i\r\n\t.WORD i\n#ENDREPEAT\r\n#IFDEF M\r\n#ASSERT 1 == 1\r\n#ENDIF\r\n";
    std::string plain = withCr;
    std::erase(plain, '\r');
    c.push_back({"AsmCarriageReturnOnDirectiveLines",
                 Tool::Asm,
                 source(withCr),
                 {"prog"},
                 AssemblesAs("#IF 1\r\n     [   0]          NOP\n#ELSE\r\n#ENDIF\r\n#MACRO M a\r\n"
                             "\tM 7\r\n     [   1] .WORD    7 \n#REPEAT 2, i\r\n"
                             "     [   2] .WORD    0 \n     [   3] .WORD    1 \n#IFDEF M\r\n"
                             "#ASSERT 1 == 1\r\n#ENDIF\r\n",
                             plain)});
    // The statements of the language keep their rule: the carriage return
    // is a stray character there.
    c.push_back({"AsmCarriageReturnOnAStatement",
                 Tool::Asm,
                 source("#IF 1\r\n\tNOP\r\n#ENDIF\r\n"),
                 {"prog"},
                 FailsInPass0(Report("prog.asm", 2, "parse error", "\tNOP\r", 9))});

    // The text of #ERROR and #WARNING reaches the terminal with its control
    // characters escaped, in the message and in the copy of the line.
    const std::string bell = "#ERROR bad \x1b[31mred\x07 ; c\n";
    c.push_back({"AsmErrorTextWithEscapeSequences",
                 Tool::Asm,
                 source(bell),
                 {"prog"},
                 FailsInPass0(Report("prog.asm", 1, "bad \\x1B[31mred\\x07",
                                     "#ERROR bad \\x1B[31mred\\x07 ; c", 6))});
    c.push_back({"AsmErrorTextWithEscapeSequencesGnu",
                 Tool::Asm,
                 source(bell),
                 {"--diagnostics-format", "gnu", "prog"},
                 FailsInPass0("prog.asm:1:6: error: bad \\x1B[31mred\\x07\n")});
    c.push_back({"AsmWarningTextWithEscapeSequences",
                 Tool::Asm,
                 source("#WARNING \x1b[2J\x07\tok\n"),
                 {"prog"},
                 [](const ScratchDir&, const RunResult& r) {
                     EXPECT_EQ(r.status, 0);
                     EXPECT_EQ(r.err, WarningReport("prog.asm", 1, "\\x1B[2J\\x07\tok",
                                                    "#WARNING \\x1B[2J\\x07\tok", 8));
                 }});

    // File names: the same escapes, in every format.
    const auto escInclude = [](const ScratchDir& d) {
        Sentinels(d);
        d.write("prog.asm", "#INCLUDE in\x1b" "c\n");
        d.write("in\x1b" "c.asm", "x\tNOP\n");
    };
    c.push_back({"AsmIncludeNameWithAnEscape",
                 Tool::Asm,
                 escInclude,
                 {"prog"},
                 FailsInPass0(Report("in\\x1Bc.asm", 1, "parse error", "x\tNOP", 1))});
    c.push_back({"AsmIncludeNameWithAnEscapeGnu",
                 Tool::Asm,
                 escInclude,
                 {"--diagnostics-format", "gnu", "prog"},
                 FailsInPass0("in\\x1Bc.asm:1:1: error: parse error\n")});
    // A newline in a file name would split the gnu format's one line.
    c.push_back({"AsmSourceNameWithANewlineGnu",
                 Tool::Asm,
                 [](const ScratchDir& d) { d.write("a\nb.asm", "x\tNOP\n"); },
                 {"--diagnostics-format", "gnu", "a\nb"},
                 [](const ScratchDir&, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "a\\nb.asm:1:1: error: parse error\n");
                 }});
    c.push_back({"AsmSourceNameWithAnEscapeNotFound",
                 Tool::Asm,
                 Sentinels,
                 {"prog\x1b[2J"},
                 FailsInPass0("Could not open inputfile: prog\\x1B[2J.asm\n")});
    // The gnu format's column counts characters: "é" is one.
    c.push_back({"AsmGnuColumnCountsCharacters",
                 Tool::Asm,
                 source("\xc3\xa9:\tG0 = 300\n"),
                 {"--diagnostics-format", "gnu", "prog"},
                 FailsInPass0("prog.asm:1:11: error: Immediate value out of range [0;255]\n"
                              "prog.asm:1:11: note: Immediate value (300) illegal in set "
                              "operation\n")});

    // -D: one range for every spelling of a number, and no name that nothing
    // could read.
    struct DefineCase {
        const char* name;
        const char* value;
        const char* why;
    };
    for (const DefineCase& k : {
             DefineCase{"AsmDefineDollarBeyond32Bits", "N=$1FFFFFFFF", "number out of range"},
             DefineCase{"AsmDefineHexBeyond32Bits", "N=0x1FFFFFFFF", "number out of range"},
             DefineCase{"AsmDefineDecimalOutOfRange", "N=4294967295", "number out of range"},
             DefineCase{"AsmDefineOfAKeyword", "NOP=1",
                        "NOP is a keyword, register, operator or directive word"},
             DefineCase{"AsmDefineOfARegister", "R1=5",
                        "R1 is a keyword, register, operator or directive word"},
             DefineCase{"AsmDefineOfAnOperatorWord", "xor",
                        "xor is a keyword, register, operator or directive word"},
         })
        c.push_back({k.name,
                     Tool::Asm,
                     source("\tNOP\n"),
                     {"-D", k.value, "prog"},
                     FailsInPass0(std::string("veskasm: -D ") + k.value + ": " + k.why + "\n")});

    // A label that takes a macro's name is told so.
    c.push_back({"AsmLabelTakesAMacrosName",
                 Tool::Asm,
                 source("#MACRO M\n\tNOP\n#ENDMACRO\nM:\tNOP\n"),
                 {"prog"},
                 FailsInPass0(Report("prog.asm", 4, "Name already in use by a macro", "M:\tNOP", 2))});

    // An inner #REPEAT that takes the counter of the one around it is
    // refused at its own line, not as the number it would become.
    c.push_back({"AsmNestedRepeatsShareACounter",
                 Tool::Asm,
                 source("#REPEAT 2, i\n#REPEAT 2, j\n#REPEAT 3, i\n\t.WORD i\n#ENDREPEAT\n"
                        "#ENDREPEAT\n#ENDREPEAT\n"),
                 {"prog"},
                 FailsInPass0(Report("prog.asm", 3, "Name already in use", "#REPEAT 3, i", 12))});

    // A parameter is in use throughout its body: a #REPEAT there (at any
    // depth) that takes it as its counter is refused at the body's line as
    // written, not as the argument it would become; a body never called
    // stays silent.
    const std::string paramCounter = "#MACRO M i\n#REPEAT 2, i\n\t.WORD i\n#ENDREPEAT\n#ENDMACRO\n";
    c.push_back({"AsmParameterTakenAsACounter",
                 Tool::Asm,
                 source(paramCounter + "\tM 5\n"),
                 {"prog"},
                 FailsInPass0("In expansion of M at prog.asm line 6\n" +
                              Report("prog.asm", 2, "Name already in use", "#REPEAT 2, i", 12))});
    c.push_back({"AsmParameterTakenAsAnInnerCounter",
                 Tool::Asm,
                 source("#MACRO M i\n#REPEAT 2\n#REPEAT 3, i\n\t.WORD i\n#ENDREPEAT\n#ENDREPEAT\n"
                        "#ENDMACRO\n\tM 4\n"),
                 {"prog"},
                 FailsInPass0("In expansion of M at prog.asm line 8\n" +
                              Report("prog.asm", 3, "Name already in use", "#REPEAT 3, i", 12))});
    c.push_back({"AsmParameterAsCounterNeverCalled",
                 Tool::Asm,
                 source(paramCounter + "\tNOP\n"),
                 {"prog"},
                 AssemblesAs("#MACRO M i\n     [   0]          NOP\n", "\tNOP\n")});

    // A call's comment and an indented comment after it: each on its line.
    c.push_back({"AsmCallCommentAndTheNextComment",
                 Tool::Asm,
                 source("#MACRO M\n\tNOP\n#ENDMACRO\n\tM ; the call's\n\t; the next line's\n"),
                 {"prog"},
                 AssemblesAs("#MACRO M\n\tM ; the call's\n" + std::string(51, ' ') +
                                 "; the next line's\n     [   0]          NOP\n",
                             "\tNOP\n")});
}

std::vector<Case> Cases() {
    std::vector<Case> c;
    AddSoundAnswers(c);

    // ---- assembler: size and depth ------------------------------------
    c.push_back({"AsmRandomBytes",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", RandomBytes(1 << 20, 0x9E3779B97F4A7C15ull));
                 },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     Parsed p = ParseReport(r.err);
                     EXPECT_TRUE(p.ok) << r.err.substr(0, 300);
                     EXPECT_EQ(p.file, "prog.asm");
                     ExpectUntouched(d);
                 }});

    const std::string longName(10 << 20, 'a');
    c.push_back({"AsmTenMegabyteLines",
                 Tool::Asm,
                 [longName](const ScratchDir& d) {
                     d.write("prog.asm", longName + ":\n\tJUMP " + longName + "\n");
                 },
                 {"prog"},
                 [longName](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 0);
                     EXPECT_EQ(r.err, "");
                     EXPECT_TRUE(d.read("prog.sym") ==
                                 longName + ":\n     [   0]          JUMP PC + -1 [ " + longName +
                                     " ]\n")
                         << "the long name is not listed whole";
                     EXPECT_EQ(d.read("prog.bin"), AssembleAside("x:\n\tJUMP x\n").bin);
                 }});

    const std::string longComment = "; " + std::string(1 << 20, 'c');
    c.push_back(
        {"AsmOneMegabyteComment",
         Tool::Asm,
         [longComment](const ScratchDir& d) { d.write("prog.asm", "\tNOP " + longComment + "\n"); },
         {"prog"},
         Assembles([longComment] {
             Assembled a = AssembleAside("\tNOP ;\n");
             a.sym.replace(a.sym.size() - 2, 1, longComment);
             return a;
         })});

    c.push_back({"AsmMillionNestedParentheses",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tG0 = " + std::string(1000000, '(') + "1" +
                                             std::string(1000000, ')') + "\n");
                 },
                 {"prog"},
                 ReportsInPass0("parser stack overflow")});

    c.push_back({"AsmMillionOperatorChain",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tG0 = 1" + Repeat(" + 1", 1000000) + "\n");
                 },
                 {"prog"},
                 ReportsInPass0("parser stack overflow")});

    c.push_back({"AsmTwoThousandLabels",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     std::string s;
                     for (int i = 0; i < 2000; ++i) s += "l" + std::to_string(i) + ":\n";
                     d.write("prog.asm", s);
                 },
                 {"prog"},
                 FailsInPass0(Report("prog.asm", 1024, "Sorry too many lables !!", "l1023:", 6))});

    // Only the last eight hexadecimal digits count.
    c.push_back({"AsmHexNumberOfHundredDigits",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\t.WORD $" + std::string(92, 'F') + "0000FFFF\n");
                 },
                 {"prog"},
                 Assembles([] { return AssembleAside("\t.WORD 65535\n"); })});

    c.push_back({"AsmDecimalNumberOfHundredDigits",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\t.WORD " + std::string(100, '9') + "\n");
                 },
                 {"prog"},
                 FailsInPass0(Report("prog.asm", 1, "Number out of range",
                                     "\t.WORD " + std::string(100, '9'), 111))});

    c.push_back({"AsmDecimalNumberOfHundredDigitsInRange",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\t.WORD " + std::string(99, '0') + "7\n");
                 },
                 {"prog"},
                 Assembles([] { return AssembleAside("\t.WORD 7\n"); })});

    // Memory runs out for a long line: a one-line message and status 2 (or
    // the line fits after all), never an abort.
    c.push_back({"AsmLineBeyondMemory",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\tNOP ;" + std::string(300 << 20, 'c') + "\n");
                 },
                 {"prog"},
                 [](const ScratchDir&, const RunResult& r) {
                     if (r.status == 0) return;
                     EXPECT_EQ(r.status, 2) << r.err.substr(0, 300);
                     EXPECT_EQ(r.err.rfind("veskasm: ", 0), 0u) << r.err.substr(0, 300);
                     EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err.substr(0, 300);
                 },
                 false,
                 1100000});

    // Memory runs out in pass 1 only (the listing line of a long comment is
    // formatted there): the run ends with status 2, and the lines written
    // before it stay in both files, as after any other error.
    c.push_back({"AsmOutOfMemoryInPass1KeepsOutput",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", Repeat("\tNOP\n", 10) + "\tNOP ;" +
                                             std::string(300 << 20, 'c') + "\n");
                 },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     if (r.status == 0) return;
                     EXPECT_EQ(r.status, 2) << r.err.substr(0, 300);
                     EXPECT_EQ(r.err, "veskasm: out of memory\n");
                     if (d.read("prog.sym") == kEarlier) return;  // pass 0 already ran out
                     Assembled ten = AssembleAside(Repeat("\tNOP\n", 10));
                     std::string sym = d.read("prog.sym"), bin = d.read("prog.bin");
                     EXPECT_EQ(sym.substr(0, ten.sym.size()), ten.sym) << "listing lines lost";
                     EXPECT_EQ(bin.substr(0, ten.bin.size()), ten.bin) << "image lines lost";
                 },
                 false,
                 1350000});

    // ---- assembler: a NUL byte is a stray character wherever it stands ----
    struct Nul {
        const char* name;
        std::string source, copy;
        int tokPos;
    };
    const std::vector<Nul> nuls = {
        {"AsmNulInStatement", std::string("\tG0 = 1\0\n", 9), "\tG0 = 1", 12},
        {"AsmNulInComment", std::string("\tNOP ; ab\0cd\n", 13), "\tNOP ; ab", 10},
        {"AsmNulInColumnOneComment", std::string("; x\0y\n", 6), "; x", 1},
        {"AsmNulInIncludeName", std::string("#INCLUDE in\0c\n", 14), "#INCLUDE in", 12},
        {"AsmNulInDefineName", std::string("#DEFINE X\0Y = 1\n", 16), "#DEFINE X", 10},
        {"AsmNulAtLineHead", std::string("\0\tNOP\n", 6), "", 1},
    };
    for (const Nul& n : nuls) {
        c.push_back({n.name,
                     Tool::Asm,
                     [n](const ScratchDir& d) {
                         Sentinels(d);
                         d.write("prog.asm", n.source);
                         d.write("in.asm", "");
                     },
                     {"prog"},
                     FailsInPass0(Report("prog.asm", 1, "parse error", n.copy, n.tokPos))});
    }

    // ---- assembler: files that are not what they should be ----------------
    c.push_back(
        {"AsmSourceIncludesItself",
         Tool::Asm,
         [](const ScratchDir& d) {
             Sentinels(d);
             d.write("prog.asm", "#INCLUDE prog\n");
         },
         {"prog"},
         FailsInPass0(Report("prog.asm", 1, "Includes nested too deeply", "#INCLUDE prog", 13))});

    // A directory cannot be read: refused when opened (status 1) or met as a
    // read error of the scanner (status 2, one line).
    auto directoryRefused = [](const std::string& openMessage) {
        return [openMessage](const ScratchDir& d, const RunResult& r) {
            if (r.status == 1) {
                EXPECT_TRUE(r.err == openMessage || ParseReport(r.err).msg == openMessage) << r.err;
            } else {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.err.rfind("veskasm: ", 0), 0u) << r.err;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            }
            ExpectUntouched(d);
        };
    };
    c.push_back({"AsmSourceIsDirectory",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     mkdir(d.file("prog.asm").c_str(), 0755);
                 },
                 {"prog"},
                 directoryRefused("Could not open inputfile: prog.asm\n")});
    c.push_back({"AsmIncludeIsDirectory",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "#INCLUDE sub\n\tNOP\n");
                     mkdir(d.file("sub.asm").c_str(), 0755);
                 },
                 {"prog"},
                 directoryRefused("Could not open include file")});

    c.push_back({"AsmSourceUnreadable",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tNOP\n");
                     chmod(d.file("prog.asm").c_str(), 0);
                 },
                 {"prog"},
                 FailsInPass0("Could not open inputfile: prog.asm\n"),
                 true});

    // A write that fails is reported, never taken for success; the other
    // file keeps everything written to it.
    c.push_back({"AsmListingOnFullDevice",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\tNOP\n");
                     DevFull(d, "prog.sym");
                 },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not write output file: prog.sym\n");
                     EXPECT_EQ(d.read("prog.bin"), AssembleAside("\tNOP\n").bin);
                 }});
    c.push_back({"AsmImageOnFullDevice",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\tNOP\n");
                     DevFull(d, "prog.bin");
                 },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not write output file: prog.bin\n");
                     EXPECT_EQ(d.read("prog.sym"), AssembleAside("\tNOP\n").sym);
                 }});
    c.push_back({"AsmBothOutputsOnFullDevice",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\tNOP\n");
                     DevFull(d, "prog.sym");
                     DevFull(d, "prog.bin");
                 },
                 {"prog"},
                 [](const ScratchDir&, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_TRUE(r.err == "Could not write output file: prog.sym\n" ||
                                 r.err ==
                                     "Could not write output file: prog.sym\n"
                                     "Could not write output file: prog.bin\n")
                         << r.err;
                 }});

    c.push_back({"AsmListingNameIsDirectory",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\tNOP\n");
                     mkdir(d.file("prog.sym").c_str(), 0755);
                     d.write("prog.bin", kEarlier);
                 },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not open output file: prog.sym\n");
                     EXPECT_EQ(d.read("prog.bin"), kEarlier);
                 }});
    c.push_back({"AsmImageNameIsDirectory",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\tNOP\n");
                     d.write("prog.sym", kEarlier);
                     mkdir(d.file("prog.bin").c_str(), 0755);
                 },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not open output file:prog.bin\n");
                     EXPECT_TRUE(d.exists("prog.sym"));
                     EXPECT_EQ(d.read("prog.sym"), "") << "the listing is left behind empty";
                 }});

    // ---- assembler: an output that is an input ----------------------------
    // Refused at the change-over, before any output is opened: every file
    // stays as it was.
    struct Same {
        const char* name;
        const char* output;  // made the same file as...
        const char* input;
        bool hardLink;
    };
    const std::vector<Same> sames = {
        {"AsmListingIsTheSource", "prog.sym", "prog.asm", false},
        {"AsmImageIsTheSource", "prog.bin", "prog.asm", false},
        {"AsmListingIsAnInclude", "prog.sym", "inc.asm", false},
        {"AsmImageIsAnIncludeByHardLink", "prog.bin", "inc.asm", true},
        {"AsmImageIsANestedInclude", "prog.bin", "sub/deep.asm", false},
    };
    for (const Same& k : sames) {
        c.push_back({k.name,
                     Tool::Asm,
                     [k](const ScratchDir& d) {
                         mkdir(d.file("sub").c_str(), 0755);
                         d.write("prog.asm", "#INCLUDE inc\n\tNOP\n");
                         d.write("inc.asm", "\tRTN\n#INCLUDE sub/deep\n");
                         d.write("sub/deep.asm", "\tRTI\n");
                         d.write(k.output == std::string("prog.sym") ? "prog.bin" : "prog.sym",
                                 kEarlier);
                         const std::string target =
                             k.hardLink ? d.file(k.input) : std::string(k.input);
                         ASSERT_EQ(k.hardLink ? link(target.c_str(), d.file(k.output).c_str())
                                              : symlink(target.c_str(), d.file(k.output).c_str()),
                                   0);
                     },
                     {"prog"},
                     [k](const ScratchDir& d, const RunResult& r) {
                         EXPECT_EQ(r.status, 1);
                         EXPECT_EQ(r.err, std::string("Output file is also an input file: ") +
                                              k.output + "\n");
                         EXPECT_EQ(d.read("prog.asm"), "#INCLUDE inc\n\tNOP\n");
                         EXPECT_EQ(d.read("inc.asm"), "\tRTN\n#INCLUDE sub/deep\n");
                         EXPECT_EQ(d.read("sub/deep.asm"), "\tRTI\n");
                         EXPECT_EQ(d.read(k.output == std::string("prog.sym") ? "prog.bin"
                                                                              : "prog.sym"),
                                   kEarlier);
                     }});
    }

    // ---- assembler: closed descriptors, limits, signals -------------------
    // With 0, 1 and 2 closed, the outputs must not take their place: the
    // warning's report is lost, the files are those of a plain run.
    const std::string warns = "\tG0 = nowhere\n\tNOP\n";
    c.push_back({"AsmClosedStandardDescriptors",
                 Tool::Asm,
                 [warns](const ScratchDir& d) { d.write("prog.asm", warns); },
                 {"prog"},
                 [warns](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 0);
                     EXPECT_EQ(r.err, "");
                     Assembled w = AssembleAside(warns);
                     EXPECT_EQ(d.read("prog.sym"), w.sym);
                     EXPECT_EQ(d.read("prog.bin"), w.bin);
                 },
                 false, 0, "exec \"$0\" \"$@\" <&- >&- 2>&-"});
    // A file size limit: the write fails and is reported, the process
    // is not killed.
    c.push_back({"AsmOutputsBeyondTheFileSizeLimit",
                 Tool::Asm,
                 [](const ScratchDir& d) { d.write("prog.asm", Repeat("\tG0 = 1\n", 100000)); },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err.rfind("Could not write output file: prog.sym\n", 0), 0u)
                         << r.err;
                     // The limit's unit is the shell's (512 or 1024 bytes).
                     const std::size_t written = d.read("prog.sym").size();
                     EXPECT_GT(written, 0u);
                     EXPECT_LE(written, 10240u);
                 },
                 false, 0, "ulimit -f 10 && exec \"$0\" \"$@\""});
    // Standard error closed by its reader: 3,000 warnings cannot be
    // printed, which changes neither the status nor the files.
    const std::string manyWarnings = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += "\tG0 = nowhere" + std::to_string(i) + "\n";
        return s;
    }();
    c.push_back({"AsmStandardErrorReaderGone",
                 Tool::Asm,
                 [manyWarnings](const ScratchDir& d) { d.write("prog.asm", manyWarnings); },
                 {"prog"},
                 [manyWarnings](const ScratchDir& d, const RunResult&) {
                     EXPECT_EQ(d.read("status"), "0\n");
                     Assembled w = AssembleAside(manyWarnings);
                     EXPECT_TRUE(d.read("prog.sym") == w.sym) << "listing differs";
                     EXPECT_TRUE(d.read("prog.bin") == w.bin) << "image differs";
                 },
                 false, 0, "{ \"$0\" \"$@\"; echo $? >status; } 2>&1 | true"});

    // ---- assembler: a line read no further than its first NUL -------------
    // An endless line of NUL bytes (an include linked to /dev/zero) and a
    // sparse file of 2 GB: the report comes at once, in bounded memory.
    c.push_back({"AsmIncludeOfEndlessZeros",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tNOP\n#INCLUDE z\n");
                     ASSERT_EQ(symlink("/dev/zero", d.file("z.asm").c_str()), 0);
                 },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, Report("z.asm", 1, "parse error", "", 1));
                     ExpectUntouched(d);
                 },
                 false, 200000, nullptr, false, true});
    struct Sparse {
        const char* name;
        std::string head;  // then zeros up to 2 GB, no newline
        int line;
        std::string copy;
        int tokPos;
    };
    const std::vector<Sparse> sparse = {
        {"AsmSparseSourceOfZeros", "", 1, "", 1},
        {"AsmSparseSourceZerosAfterTwoLines", "\tNOP\n\tNOP\n", 3, "", 1},
        // The comment ends before the NUL; the line's copy ends there too.
        {"AsmSparseSourceZerosAfterAComment", "\tNOP\n\tNOP ; x", 2, "\tNOP ; x", 10},
    };
    for (const Sparse& k : sparse) {
        c.push_back({k.name,
                     Tool::Asm,
                     [k](const ScratchDir& d) {
                         Sentinels(d);
                         d.write("prog.asm", k.head);
                         ASSERT_EQ(truncate(d.file("prog.asm").c_str(), 2048l << 20), 0);
                     },
                     {"prog"},
                     FailsInPass0(Report("prog.asm", k.line, "parse error", k.copy, k.tokPos)),
                     false, 200000, nullptr, false, true});
    }

    // ---- assembler: includes that exist but cannot be opened --------------
    auto cannotOpen = [](std::string detail) {
        return [detail](const ScratchDir& d, const RunResult& r) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, detail + Report("inc.asm", 2, "Could not open include file",
                                             "#INCLUDE inc", 12));
            ExpectUntouched(d);
        };
    };
    // No descriptor left for the include (0 to 2, and the source at 3).
    c.push_back({"AsmIncludeWithoutDescriptors",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tNOP\n#INCLUDE inc\n");
                     d.write("inc.asm", "\tNOP\n");
                 },
                 {"prog"},
                 cannotOpen("Cannot open inc.asm: Too many open files\n"),
                 false, 0,
                 // Descriptors the test runner left open would take the place
                 // of the source.
                 "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&- && ulimit -n 4 && exec \"$0\" \"$@\"",
                 true});
    c.push_back({"AsmIncludeUnreadable",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tNOP\n#INCLUDE inc\n");
                     d.write("inc.asm", "\tNOP\n");
                     chmod(d.file("inc.asm").c_str(), 0);
                 },
                 {"prog"},
                 cannotOpen("Cannot open inc.asm: Permission denied\n"),
                 true});
    // A FIFO without a writer, a pipe: refused at once as what cannot be
    // read twice, never waited for.
    c.push_back({"AsmIncludeIsFifo",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tNOP\n#INCLUDE inc\n");
                     ASSERT_EQ(mkfifo(d.file("inc.asm").c_str(), 0644), 0);
                 },
                 {"prog"},
                 cannotOpen("Not a regular file: inc.asm\n")});
    c.push_back({"AsmSourceIsFifo",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     ASSERT_EQ(mkfifo(d.file("prog.asm").c_str(), 0644), 0);
                 },
                 {"prog"},
                 FailsInPass0("Not a regular file: prog.asm\nCould not open inputfile: prog.asm\n")});
    c.push_back({"AsmSourceIsPipe",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     ASSERT_EQ(symlink("/dev/stdin", d.file("prog.asm").c_str()), 0);
                 },
                 {"prog"},
                 FailsInPass0("Not a regular file: prog.asm\nCould not open inputfile: prog.asm\n"),
                 false, 0, "echo '\tNOP' | exec \"$0\" \"$@\""});

    // ---- assembler: a source map past address FFFF ------------------------
    // Every reader of the map takes what the assembler wrote: the map library
    // (through both programs), the profiler (words past FFFF have no share,
    // the others keep their lines) and the disassembler, whose source
    // assembles back to the same image.
    c.push_back(
        {.name = "AsmMapPastFFFFIsReadByEveryReader",
         .tool = Tool::Asm,
         .setup =
             [](const ScratchDir& d) {
                 d.write("prog.asm",
                         "#SET ADDRESS = $FFFE\n\tNOP\n\tNOP\nx:\tR0 = 1\n\tLCALL x\n\t.WORD 7\n");
             },
         .args = {"--map", "prog.map", "prog"},
         .check =
             [](const ScratchDir& d, const RunResult& r) {
                 ASSERT_EQ(r.status, 0) << r.err;
                 const std::string map = d.read("prog.map");
                 // The statements follow each other: no address is written.
                 EXPECT_NE(map.find("\nf65534\t1\t1\t\t20\n"
                                    "c\t1\t6\t\t8\n"
                                    "c\t1\t6\t\t8\n"
                                    "c\t1\t8\t\t13\n"
                                    "c2\t1\t6\t\t12\n"
                                    "d\t1\t6\t\t12\n"),
                           std::string::npos)
                     << map;
#ifdef VESKPROF_PATH
                 d.write("trace", "65535\n65536\n65537\n");
                 RunResult p = RunProgram(VESKPROF_PATH,
                                          {"--map", "prog.map", "--lcov", "prog.info", "--report",
                                           "prog.report", "trace", "prog.sym", "prog.prof"},
                                          d.path());
                 EXPECT_EQ(p.status, 0) << p.err;
                 EXPECT_NE(d.read("prog.info").find("DA:3,1\n"), std::string::npos);
#endif
#ifdef VESKDIS_PATH
                 RunResult s =
                     RunProgram(VESKDIS_PATH, {"--map", "prog.map", "prog.bin", "back"}, d.path());
                 ASSERT_EQ(s.status, 0) << s.err;
                 ASSERT_EQ(RunProgram(VESKASM_PATH, {"back"}, d.path()).status, 0);
                 EXPECT_TRUE(d.read("back.bin") == d.read("prog.bin"));
#endif
             }});

    // ---- assembler: outputs named by the options ---------------------------
    // The listing of an earlier run named as the map, another name of it as
    // the dependency file, a map where no directory is: nothing is written.
    struct Outputs {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Outputs> outputs = {
        {"AsmMapIsTheListing",
         {"--map", "prog.sym", "prog"},
         "veskasm: two outputs are the same file: prog.sym\n"},
        {"AsmDependencyFileIsTheImageByLink",
         {"--MD", "link.d", "prog"},
         "veskasm: two outputs are the same file: link.d\n"},
        {"AsmMapInAMissingDirectory",
         {"--MD", "p.d", "--map", "nodir/p.map", "prog"},
         "Could not open output file: nodir/p.map\n"},
        {"AsmOptionAsTheDependencyFile",
         {"--MD", "--map", "x", "prog"},
         "veskasm: option --MD needs a file name\n"},
    };
    for (const Outputs& k : outputs)
        c.push_back({k.name, Tool::Asm,
                     [](const ScratchDir& d) {
                         Sentinels(d);
                         d.write("prog.asm", "\tNOP\n");
                         ASSERT_EQ(symlink("prog.bin", d.file("link.d").c_str()), 0);
                     },
                     k.args,
                     [err = k.err](const ScratchDir& d, const RunResult& r) {
                         FailsInPass0(err)(d, r);
                         EXPECT_EQ(DirEntries(d), 4u) << "a file was left behind";
                     }});

    // ---- assembler: expansion bounded by what it makes ----------------------
    // Each bomb is a few kilobytes of source; the cap on the bytes a pass
    // expands stops it in the first pass, at the call or the #REPEAT that
    // passes it, before its text is made: status 1 and nothing written.
    // Macros that double their argument at each level: the call that passes
    // the cap has a line of megabytes, shown cut; memory stays far below a
    // gigabyte (40 levels took all of it).
    c.push_back({.name = "AsmMacrosDoublingTheirArgument",
                 .tool = Tool::Asm,
                 .setup =
                     [](const ScratchDir& d) {
                         Sentinels(d);
                         std::string s = "#MACRO A0 x\n\t.WORD x\n#ENDMACRO\n";
                         for (int k = 1; k <= 40; ++k)
                             s += "#MACRO A" + std::to_string(k) + " x\n\tA" +
                                  std::to_string(k - 1) + " x+x\n#ENDMACRO\n";
                         d.write("prog.asm", s + "\tA40 1\n");
                     },
                 .args = {"prog"},
                 .check =
                     [](const ScratchDir& d, const RunResult& r) {
                         EXPECT_EQ(r.status, 1);
                         EXPECT_EQ(r.err.rfind("In expansion of A40 at prog.asm line 124\n"
                                               "In expansion of A39 at prog.asm line 122\n",
                                               0),
                                   0u)
                             << r.err.substr(0, 300);
                         const std::size_t report = r.err.find("In file: ");
                         ASSERT_NE(report, std::string::npos) << r.err.substr(0, 300);
                         const Parsed p = ParseReport(r.err.substr(report));
                         ASSERT_TRUE(p.ok) << r.err.substr(report, 300);
                         EXPECT_EQ(p.msg, "Expansion too large");
                         EXPECT_EQ(p.copy.rfind("     A", 0), 0u);
                         EXPECT_EQ(p.copy.substr(p.copy.size() - 6), "1+1...")
                             << "the line is not cut";
                         EXPECT_EQ(p.copy.size(), 4096 + 4 + 3);
                         ExpectUntouched(d);
                     },
                 .memoryLimitKb = 1 << 20,
                 .limitIfPossible = true});

    // 9,920,000 lines, below the line cap, of 4 KB each: 40 GB a pass.
    c.push_back({"AsmRepeatOfRepeatOfLongLine",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "#REPEAT 64000\n#REPEAT 152\n" + Repeat(" NOP", 1000) +
                                             "\n#ENDREPEAT\n#ENDREPEAT\n");
                 },
                 {"prog"},
                 FailsInPass0("In expansion of #REPEAT at prog.asm line 1\n" +
                              Report("prog.asm", 2, "Expansion too large", "#REPEAT 152", 7))});

    // One line of a megabyte is no cheaper than a million short ones.
    c.push_back({"AsmRepeatOfMegabyteComment",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "#REPEAT 65536\n\tNOP ;" + std::string(1 << 20, 'c') +
                                             "\n#ENDREPEAT\n");
                 },
                 {"prog"},
                 FailsInPass0(Report("prog.asm", 1, "Expansion too large", "#REPEAT 65536", 7))});

    // The cap's edge: repetitions of a body of exactly 1 MiB (a skipped
    // line, which writes nothing); 256 of them are the cap, 257 pass it and
    // stop at once.
    const std::string mebibyteBody = "#IF 0\n;" + std::string((1 << 20) - 15, 'c') + "\n#ENDIF\n";
    for (int count : {256, 257})
        c.push_back({count == 256 ? "AsmRepeatUpToTheByteCap" : "AsmRepeatPastTheByteCap",
                     Tool::Asm,
                     [mebibyteBody, count](const ScratchDir& d) {
                         Sentinels(d);
                         d.write("prog.asm", "#REPEAT " + std::to_string(count) + "\n" +
                                                 mebibyteBody + "#ENDREPEAT\n\tNOP\n");
                     },
                     {"prog"},
                     [count](const ScratchDir& d, const RunResult& r) {
                         if (count == 257)
                             return FailsInPass0(Report("prog.asm", 1, "Expansion too large",
                                                        "#REPEAT 257", 7))(d, r);
                         EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
                         EXPECT_EQ(r.err, "");
                         EXPECT_EQ(d.read("prog.bin"), AssembleAside("\tNOP\n").bin);
                     }});

    // Parameters and arguments are bound in linear time: a hundred thousand
    // of each, in a line of 700 KB.
    c.push_back({"AsmMacroOfHundredThousandParameters",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     std::string params, args;
                     for (int i = 0; i < 100000; ++i) {
                         params += (i ? ",p" : "p") + std::to_string(i);
                         args += i ? ",7" : "7";
                     }
                     d.write("prog.asm", "#MACRO M " + params +
                                             "\n\t.WORD p99999 + p0\n#ENDMACRO\n\tM " + args +
                                             "\n");
                 },
                 {"prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
                     EXPECT_EQ(r.err, "");
                     EXPECT_EQ(d.read("prog.bin"), AssembleAside("\t.WORD 14\n").bin);
                 }});

    // ---- assembler: an options file is bounded ------------------------------
    c.push_back({"AsmOptionsFileIsADevice",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tNOP\n");
                 },
                 {"--options-file", "/dev/zero", "prog"},
                 FailsInPass0("veskasm: --options-file /dev/zero: not a regular file\n")});

    c.push_back({"AsmOptionsFileOverOneMebibyte",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tNOP\n");
                     d.write("big.flags", Repeat("-c\n", 349526));
                 },
                 {"--options-file", "big.flags", "prog"},
                 FailsInPass0("veskasm: --options-file big.flags: larger than 1048576 bytes\n")});

    // A file of exactly 1 MiB is read whole: the option after its long
    // comment line counts.
    c.push_back({"AsmOptionsFileOfOneMebibyte",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     d.write("prog.asm", "\t.WORD N\n");
                     d.write("big.flags", "#" + std::string((1 << 20) - 9, 'c') + "\n-D N=3\n");
                 },
                 {"--options-file", "big.flags", "prog"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(d.read("big.flags").size(), 1048576u);
                     EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
                     EXPECT_EQ(r.err, "");
                     EXPECT_EQ(d.read("prog.bin"), AssembleAside("\t.WORD 3\n").bin);
                 }});

    // A bad line is quoted up to 4096 bytes, then "...".
    c.push_back({"AsmOptionsFileBadLineOfHalfAMegabyte",
                 Tool::Asm,
                 [](const ScratchDir& d) {
                     Sentinels(d);
                     d.write("prog.asm", "\tNOP\n");
                     d.write("bad.flags", "-c\n-D 9" + std::string(500000, 'x') + "\n");
                 },
                 {"--options-file", "bad.flags", "prog"},
                 FailsInPass0("veskasm: bad.flags:2: -D 9" + std::string(4095, 'x') +
                              "...: not a name\n")});

    // ---- profiler -----------------------------------------------------------
    c.push_back({"ProfRandomBytes",
                 Tool::Prof,
                 [](const ScratchDir& d) {
                     d.write("trace", RandomBytes(1 << 20, 1));
                     d.write("prog.sym", RandomBytes(1 << 20, 2));
                 },
                 {"trace", "prog.sym", "out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 0);
                     const std::string w = "Warning: ";
                     // Random bytes stop being numbers early: the line of the values skipped
                     // (if any values were outside) and where reading stopped.
                     const std::string stop = "Warning: reading stopped at byte ";
                     const std::string tail =
                         " of the trace, at an item that is not a decimal integer\n";
                     std::string err = r.err;
                     const std::size_t outside =
                         err.find(" trace values outside 0 to 65535 ignored\n");
                     if (outside != std::string::npos) err = err.substr(err.find('\n') + 1);
                     EXPECT_TRUE(err.rfind(stop, 0) == 0 && err.size() > tail.size() &&
                                 err.compare(err.size() - tail.size(), tail.size(), tail) == 0 &&
                                 err.find('\n') == err.size() - 1)
                         << r.err;
                     ExpectProfileOf(d.read("prog.sym"), d.read("out"));
                 }});

    // One sample, then 100 MB that count for nothing: the profile shows one
    // address at 100 %, whichever thread meets the garbage.
    const std::string listing = "     [   5]          NOP\n     [   6]          NOP\n";
    c.push_back({"ProfHundredMegabytesOfGarbageAfterOneValue",
                 Tool::Prof,
                 [listing](const ScratchDir& d) {
                     d.write("trace", "5\nx" + RandomBytes(100 << 20, 3));
                     d.write("prog.sym", listing);
                 },
                 {"trace", "prog.sym", "out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 0);
                     EXPECT_EQ(r.err,
                               "Warning: reading stopped at byte 2 of the trace, at an item "
                               "that is not a decimal integer\n");
                     EXPECT_EQ(d.read("out"), "100.00 % :       [   5]          NOP\n" + kWithout +
                                                  "     [   6]          NOP\n" + kWithout + "\n");
                 }});
    // A bad item in the middle of a large trace: nothing after it counts.
    c.push_back({"ProfLargeTraceStopsAtBadItem",
                 Tool::Prof,
                 [listing](const ScratchDir& d) {
                     d.write("trace", Repeat("5\n", 10 << 20) + "bad\n" + Repeat("6\n", 10 << 20));
                     d.write("prog.sym", listing);
                 },
                 {"trace", "prog.sym", "out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 0);
                     EXPECT_EQ(r.err,
                               "Warning: reading stopped at byte " +
                                   std::to_string(2 * (10 << 20)) +
                                   " of the trace, at an item that is not a decimal integer\n");
                     EXPECT_EQ(d.read("out"), "100.00 % :       [   5]          NOP\n" + kWithout +
                                                  "     [   6]          NOP\n" + kWithout + "\n");
                 }});

    // A large trace, counted on several threads, must count exactly what it
    // holds: random values (some outside), random white space between them.
    struct Counted {
        std::string trace;
        std::vector<std::uint64_t> hits = std::vector<std::uint64_t>(65536);
        std::uint64_t total = 0, outside = 0;
    };
    auto countedTrace = [] {
        Counted t;
        std::uint64_t x = 0x2545F4914F6CDD1Dull;
        const char* const separators[] = {"\n", " ", "\t", "\r\n", "\n\n", " \v\f"};
        for (int i = 0; i < 3000000; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            unsigned v = static_cast<unsigned>(x % 70000) / (x >> 60 ? 1 : 700);
            t.trace += std::to_string(v);
            t.trace += separators[(x >> 32) % 6];
            if (v < 65536) {
                ++t.hits[v];
                ++t.total;
            } else {
                ++t.outside;
            }
        }
        return t;
    };
    // Made by the setup: only the process that runs this case pays for it.
    auto counted = std::make_shared<Counted>();
    c.push_back(
        {"ProfLargeRandomTraceCountsExactly",
         Tool::Prof,
         [counted, countedTrace](const ScratchDir& d) {
             *counted = countedTrace();
             d.write("trace", counted->trace);
             d.write("prog.sym", NopListing(100));
         },
         {"trace", "prog.sym", "out"},
         [counted](const ScratchDir& d, const RunResult& r) {
             EXPECT_EQ(r.status, 0);
             EXPECT_EQ(r.err, "Warning: " + std::to_string(counted->outside) +
                                  " trace values outside 0 to 65535 ignored\n");
             std::string want;
             for (int a = 0; a < 100; ++a) {
                 float share = static_cast<float>(static_cast<double>(counted->hits[a]) * 100.0 /
                                                  static_cast<double>(counted->total));
                 char line[80];
                 if (static_cast<double>(share) >= 0.01) {
                     std::snprintf(line, sizeof line, "%6.2f %% :       [%4X]          NOP\n",
                                   static_cast<double>(share), a);
                 } else {
                     std::snprintf(line, sizeof line, "         :       [%4X]          NOP\n", a);
                 }
                 want += line;
             }
             want += kWithout + "\n";
             EXPECT_EQ(d.read("out"), want);
         }});

    // A number far too long for any integer among short ones: it counts as
    // outside, and the numbers around it count as usual (the trace's fast
    // path once hung on such a run).
    c.push_back(
        {"ProfTraceWithLongDigitRun",
         Tool::Prof,
         [](const ScratchDir& d) {
             d.write("trace",
                     Repeat("0\n", 40) + "11" + std::string(109, '5') + "\n" + Repeat("1\n", 40));
             d.write("prog.sym", "     [   0]          NOP\n     [   1]          NOP");
         },
         {"trace", "prog.sym", "out"},
         [](const ScratchDir& d, const RunResult& r) {
             EXPECT_EQ(r.status, 0);
             EXPECT_EQ(r.err, "Warning: 1 trace values outside 0 to 65535 ignored\n");
             EXPECT_EQ(
                 d.read("out"),
                 " 50.00 % :       [   0]          NOP\n 50.00 % :       [   1]          NOP\n");
         }});

    const std::string longLine = "     [   0]" + std::string(10 << 20, 'y');
    c.push_back(
        {"ProfListingWithTenMegabyteLine",
         Tool::Prof,
         [longLine](const ScratchDir& d) {
             d.write("trace", "0\n");
             d.write("prog.sym", longLine + "\n");
         },
         {"trace", "prog.sym", "out"},
         [longLine](const ScratchDir& d, const RunResult& r) {
             EXPECT_EQ(r.status, 0);
             EXPECT_EQ(r.err, "");
             EXPECT_TRUE(d.read("out") == "100.00 % :  " + longLine + "\n" + kWithout + "\n")
                 << "the long line is not written whole";
         }});

    // A listing line larger than memory (an endless one): the run fails with
    // a message and status 1, never an abort.
    c.push_back({"ProfListingLineBeyondMemory",
                 Tool::Prof,
                 [](const ScratchDir& d) {
                     d.write("trace", "0\n");
                     ASSERT_EQ(symlink("/dev/zero", d.file("prog.sym").c_str()), 0);
                 },
                 {"trace", "prog.sym", "out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_NE(r.err, "");
                     EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
                     EXPECT_FALSE(d.exists("out"));
                     for (const auto& e : std::filesystem::directory_iterator(d.path()))
                         EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
                 },
                 false,
                 1000000});

    auto profInputs = [](const ScratchDir& d) {
        d.write("trace", "0\n");
        d.write("prog.sym", "     [   0]          NOP\n");
    };
    c.push_back({"ProfProfileOnFullDevice",
                 Tool::Prof,
                 [profInputs](const ScratchDir& d) {
                     profInputs(d);
                     DevFull(d, "out");
                 },
                 {"trace", "prog.sym", "out"},
                 [](const ScratchDir&, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not write profile file: out\n");
                 }});
    c.push_back({"ProfProfileNameIsDirectory",
                 Tool::Prof,
                 [profInputs](const ScratchDir& d) {
                     profInputs(d);
                     mkdir(d.file("out").c_str(), 0755);
                 },
                 {"trace", "prog.sym", "out"},
                 [](const ScratchDir&, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not open profil file:out\n");
                 }});
    c.push_back({"ProfTraceIsDirectory",
                 Tool::Prof,
                 [profInputs](const ScratchDir& d) {
                     profInputs(d);
                     mkdir(d.file("dir").c_str(), 0755);
                 },
                 {"dir", "prog.sym", "out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not open pc trace file: dir\n");
                     EXPECT_FALSE(d.exists("out"));
                 }});
    c.push_back({"ProfListingIsDirectory",
                 Tool::Prof,
                 [profInputs](const ScratchDir& d) {
                     profInputs(d);
                     mkdir(d.file("dir").c_str(), 0755);
                 },
                 {"trace", "dir", "out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not open sym file: dir\n");
                     EXPECT_FALSE(d.exists("out"));
                 }});

    // ---- profiler: no input overwritten, no signal or limit taken for success
    auto profSmall = [](const ScratchDir& d) {
        d.write("trace", "0\n0\n1\n-1\n");
        d.write("prog.sym", "     [   0]          NOP\n     [   1]          RTN\n");
    };
    const std::string smallProfile = " 66.67 % :       [   0]          NOP\n 33.33 % :       [   1]          RTN\n" + kWithout + "\n";
    auto refused = [](std::string output) {
        return [output](const ScratchDir& d, const RunResult& r) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Output file is also an input file: " + output + "\n");
            EXPECT_EQ(d.read("trace"), "0\n0\n1\n-1\n");
            EXPECT_EQ(d.read("prog.sym"), "     [   0]          NOP\n     [   1]          RTN\n");
            EXPECT_FALSE(d.exists("out"));
        };
    };
    c.push_back({"ProfProfileIsTheListing", Tool::Prof, profSmall, {"trace", "prog.sym", "prog.sym"},
                 refused("prog.sym")});
    c.push_back({"ProfProfileIsTheTrace", Tool::Prof, profSmall, {"trace", "prog.sym", "trace"}, refused("trace")});
    c.push_back({"ProfProfileLinksToTheTrace",
                 Tool::Prof,
                 [profSmall](const ScratchDir& d) {
                     profSmall(d);
                     ASSERT_EQ(symlink("trace", d.file("link").c_str()), 0);
                 },
                 {"trace", "prog.sym", "link"},
                 refused("link")});
    // One new file under two spellings, through a directory and back: both
    // outputs would be written there and one lost, so the run is refused.
    c.push_back({"ProfTwoSpellingsOfOneNewOutput",
                 Tool::Prof,
                 [profSmall](const ScratchDir& d) {
                     profSmall(d);
                     ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
                 },
                 {"--report", "sub/../out", "trace", "prog.sym", "./out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "veskprof: two outputs are the same file: sub/../out\n");
                     EXPECT_FALSE(d.exists("out"));
                 }});
    // A read error in the trace: the earlier profile stays, no temporary file.
    c.push_back({"ProfTraceReadErrorKeepsEarlierProfile",
                 Tool::Prof,
                 [profSmall](const ScratchDir& d) {
                     profSmall(d);
                     d.write("out", kEarlier);
                 },
                 {"/proc/self/mem", "prog.sym", "out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not read pc trace file: /proc/self/mem\n");
                     EXPECT_EQ(d.read("out"), kEarlier);
                     for (const auto& e : std::filesystem::directory_iterator(d.path()))
                         EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
                 }});
    // With 0, 1 and 2 closed, the profile must not take descriptor 2: the
    // warning would land in it.
    c.push_back({"ProfClosedStandardStreams",
                 Tool::Prof,
                 profSmall,
                 {"trace", "prog.sym", "out"},
                 [smallProfile](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 0);
                     EXPECT_EQ(r.err, "");
                     EXPECT_EQ(d.read("out"), smallProfile);
                 },
                 false, 0, "exec \"$0\" \"$@\" <&- >&- 2>&-"});
    // The warning goes into a pipe nobody reads: the write fails, the run
    // goes on and succeeds (it used to die of SIGPIPE).
    c.push_back({"ProfWarningIntoClosedPipe",
                 Tool::Prof,
                 profSmall,
                 {"trace", "prog.sym", "out"},
                 [smallProfile](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 0);
                     EXPECT_EQ(d.read("status"), "0\n");
                     EXPECT_EQ(d.read("out"), smallProfile);
                 },
                 false, 0, "{ sleep 0.2; \"$0\" \"$@\"; echo $? > status; } 2>&1 | :"});
    // The profile goes into a pipe nobody reads: the write error's message and status 1
    // (it used to die of SIGPIPE).
    c.push_back({"ProfProfileIntoClosedPipe",
                 Tool::Prof,
                 [](const ScratchDir& d) {
                     d.write("trace", "0\n");
                     d.write("prog.sym", Repeat("     [   0]          NOP\n", 20000));
                 },
                 {"trace", "prog.sym", "/dev/stdout"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(d.read("status"), "1\n");
                     EXPECT_EQ(d.read("err"), "Could not write profile file: /dev/stdout\n");
                     EXPECT_EQ(r.err, "");
                 },
                 false, 0, "{ sleep 0.2; \"$0\" \"$@\" 2>err; echo $? > status; } | :"});
    // A profile beyond the file size limit: the write error's message and status 1 (it
    // used to die of SIGXFSZ), and the earlier profile stays.
    c.push_back({"ProfProfileBeyondFileSizeLimit",
                 Tool::Prof,
                 [](const ScratchDir& d) {
                     d.write("trace", "0\n");
                     d.write("prog.sym", Repeat("     [   0]          NOP\n", 20000));
                     d.write("out", kEarlier);
                 },
                 {"trace", "prog.sym", "out"},
                 [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Could not write profile file: out\n");
                     EXPECT_EQ(d.read("out"), kEarlier);
                     for (const auto& e : std::filesystem::directory_iterator(d.path()))
                         EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
                 },
                 false, 0, "ulimit -f 100 && exec \"$0\" \"$@\""});
    // Counts of many runs merged in one step, more files than the process
    // may hold open at once.
    {
        std::vector<std::string> args;
        for (int i = 0; i < 200; ++i) {
            args.push_back("--add-counts");
            args.push_back("c" + std::to_string(i));
        }
        for (const char* a : {"trace", "prog.sym", "out"}) args.push_back(a);
        c.push_back({"ProfCountsOfManyRuns",
                     Tool::Prof,
                     [profSmall](const ScratchDir& d) {
                         profSmall(d);
                         for (int i = 0; i < 200; ++i)
                             d.write("c" + std::to_string(i), "vesk-counts 1 samples 2 outside 0\n1 2\n");
                     },
                     args,
                     [](const ScratchDir& d, const RunResult& r) {
                         EXPECT_EQ(r.status, 0) << r.err;
                         EXPECT_EQ(r.err, "Warning: 1 trace values outside 0 to 65535 ignored\n");
                         // 2 of 403 samples on 0, 401 on 1.
                         EXPECT_EQ(d.read("out"), "  0.50 % :       [   0]          NOP\n 99.50 % :       [   1]          RTN\n" +
                                                      kWithout + "\n");
                     },
                     false, 0, "ulimit -n 32 && exec \"$0\" \"$@\""});
    }
    // Added counts near 2^64: a sum that would wrap is refused, whether it is
    // one address with the trace's own counts or the total over two files;
    // the count of values outside is unsigned and printed as such.
    {
        const std::string top = "18446744073709551615", half = "9223372036854775808";
        auto noOutput = [](std::string err) {
            return [err](const ScratchDir& d, const RunResult& r) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, err);
                EXPECT_FALSE(d.exists("out"));
            };
        };
        c.push_back(
            {"ProfAddedCountsWrapWithTheTrace",
             Tool::Prof,
             [profSmall, top](const ScratchDir& d) {
                 profSmall(d);
                 d.write("c", "vesk-counts 1 samples " + top + " outside 0\n0 " + top + "\n");
             },
             {"--add-counts", "c", "trace", "prog.sym", "out"},
             noOutput("veskprof: the trace's counts and the added counts are too large to add\n")});
        c.push_back(
            {"ProfAddedCountsTotalWrapsOverTwoFiles",
             Tool::Prof,
             [profSmall, half](const ScratchDir& d) {
                 profSmall(d);
                 d.write("c1", "vesk-counts 1 samples " + half + " outside 0\n0 " + half + "\n");
                 d.write("c2", "vesk-counts 1 samples " + half + " outside 0\n1 " + half + "\n");
             },
             {"--add-counts", "c1", "--add-counts", "c2", "trace", "prog.sym", "out"},
             noOutput("veskprof: c2: counts too large to add\n")});
        c.push_back({"ProfAddedOutsideCountBeyondLongLong",
                     Tool::Prof,
                     [top](const ScratchDir& d) {
                         d.write("trace", "0\n");
                         d.write("prog.sym", "     [   0]          NOP\n");
                         d.write("c", "vesk-counts 1 samples 0 outside " + top + "\n");
                     },
                     {"--add-counts", "c", "trace", "prog.sym", "out"},
                     [top](const ScratchDir& d, const RunResult& r) {
                         EXPECT_EQ(r.status, 0);
                         EXPECT_EQ(r.err, "Warning: " + top +
                                              " trace values outside 0 to 65535 ignored\n");
                         EXPECT_EQ(d.read("out"),
                                   "100.00 % :       [   0]          NOP\n" + kWithout + "\n");
                     }});
    }
    // Under a memory limit that leaves room for one thread's counting but
    // not for all of them, the trace is counted on fewer threads, with the
    // same result.
    {
        c.push_back({"ProfFewerThreadsUnderMemoryLimit",
                     Tool::Prof,
                     [](const ScratchDir& d) {
                         std::string period;
                         for (int a = 0; a < 100; ++a) period += std::to_string(a) + "\n";
                         d.write("trace", Repeat(period, 100000));
                         d.write("prog.sym", NopListing(100));
                     },
                     {"trace", "prog.sym", "out"},
                     [](const ScratchDir& d, const RunResult& r) {
                         EXPECT_EQ(r.status, 0) << r.err;
                         EXPECT_EQ(r.err, "");
                         std::string want;
                         for (int a = 0; a < 100; ++a) {
                             char line[60];
                             std::snprintf(line, sizeof line, "  1.00 %% :       [%4X]          NOP\n", a);
                             want += line;
                         }
                         EXPECT_TRUE(d.read("out") == want + kWithout + "\n");
                     },
                     false, 10000});
    }

    // ---- disassembler --------------------------------------------------------
    // ---- profiler: value change dumps -------------------------------------
    {
        const std::string clk = "$scope module tb $end\n$var wire 1 ! clk $end\n";
        const std::string pc = "$var reg 16 \" pc [15:0] $end\n";
        const std::string end = "$upscope $end\n$enddefinitions $end\n";
        // Two edges: PC 0 at the first, 1 at the second.
        const std::string body = "#0\n0!\nb0 \"\n#5\n1!\nb1 \"\n#10\n0!\n#15\n1!\n";
        const std::vector<std::string> vcd = {"--trace-format", "vcd", "--signal", "pc",
                                              "--clock",        "clk"};
        auto args = [vcd](const std::string& trace) {
            std::vector<std::string> a = vcd;
            a.insert(a.end(), {trace, "prog.sym", "out"});
            return a;
        };
        auto refusedWith = [](std::string err) {
            return [err](const ScratchDir& d, const RunResult& r) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, err);
                EXPECT_FALSE(d.exists("out"));
                EXPECT_EQ(DirEntries(d), 2u) << "a file was left behind";
            };
        };
        auto dump = [](std::string text) {
            return [text](const ScratchDir& d) {
                d.write("trace", text);
                d.write("prog.sym", NopListing(2));
            };
        };
        struct Refused {
            const char* name;
            std::string trace;
            std::string err;
        };
        const std::string clkAsPc = clk + "$var reg 16 ! pc [15:0] $end\n";
        const std::string backwards = clk + pc + end + "#0\n0!\nb0 \"\n#10\n1!\n#5\n0!\n";
        const std::string wide = clk + "$var reg 4294967297 \" pc [15:0] $end\n";
        // Times beyond 64 bits, with leading zeros: compared by their digits.
        const std::string longTimes =
            clk + pc + end + "#0\n0!\nb0 \"\n#99999999999999999999\n1!\n" +
            "#000100000000000000000000\n0!\n#0000000000000000000000000000099\n1!\n";
        const Refused refusals[] = {
            {"ProfVcdOneCodeOfTwoWidths", clkAsPc + end + body,
             "veskprof: the dump gives the identifier code \"!\" two widths: tb.clk of 1 bit, and "
             "tb.pc of 16 bits "
             "at byte " +
                 std::to_string(clk.size()) + "\n"},
            {"ProfVcdTimeGoesBackwards", backwards,
             "veskprof: the dump's time goes backwards at byte " +
                 std::to_string(backwards.rfind("#5")) + ": #5 after #10\n"},
            {"ProfVcdTimeGoesBackAfterLongTimes", longTimes,
             "veskprof: the dump's time goes backwards at byte " +
                 std::to_string(longTimes.rfind("#00")) + ": #99 after #100000000000000000000\n"},
            {"ProfVcdDeclarationBeyondAnItem",
             clk + "$var reg 16 \" " + std::string(2 << 20, 'p') + " $end\n" + end + body,
             "veskprof: the dump has a declaration of more than 1048576 bytes at byte " +
                 std::to_string(clk.size()) + "\n"},
            {"ProfVcdWidthBeyondAnySignal", wide + end + body,
             "veskprof: the dump declares tb.pc 4294967297 bits wide at byte " +
                 std::to_string(clk.size() + 9) +
                 ", wider than a signal can be (4294967295 bits)\n"},
        };
        for (const Refused& k : refusals)
            c.push_back({.name = k.name,
                         .tool = Tool::Prof,
                         .setup = dump(k.trace),
                         .args = args("trace"),
                         .check = refusedWith(k.err)});

        // A comment that the dump's end cuts short, far longer than an item
        // is held: reading stops at it, the changes before it count.
        const std::string cut = clk + pc + end + body;
        c.push_back(
            {.name = "ProfVcdLongCommentCutShort",
             .tool = Tool::Prof,
             .setup = dump(cut + "$comment " + std::string(3 << 20, 'c')),
             .args = args("trace"),
             .check = [cut](const ScratchDir& d, const RunResult& r) {
                 EXPECT_EQ(r.status, 0);
                 EXPECT_EQ(r.err, "Warning: reading stopped at byte " + std::to_string(cut.size()) +
                                      " of the trace, at an item that is not a value change\n");
                 EXPECT_EQ(d.read("out"),
                           " 50.00 % :       [   0]          NOP\n"
                           " 50.00 % :       [   1]          NOP\n" +
                               kWithout + "\n");
             }});

        // Items far longer than the memory the run may take, streamed into
        // it: a comment in the declarations and among the changes, a PC's
        // vector of 200 million bits (the PC is 1 at the second edge). They
        // are read through; today's profile.
        struct Streamed {
            const char* name;
            std::string head;  // the dump before the long run of one byte
            char byte;
            std::string tail;  // and after it
        };
        const std::size_t kLong = 200000000;
        const Streamed streamed[] = {
            {"ProfVcdHugeCommentInDeclarations", clk + pc + "$comment ", 'c',
             " $end\n" + end + body},
            {"ProfVcdHugeCommentInValueChanges", clk + pc + end + "#0\n$comment ", 'c',
             " $end\n" + body},
            {"ProfVcdHugeVectorValue", clk + pc + end + "#0\n0!\nb0 \"\n#5\n1!\nb", '0',
             "1 \"\n#10\n0!\n#15\n1!\n"},
        };
        for (const Streamed& k : streamed)
            c.push_back(
                {.name = k.name,
                 .tool = Tool::Prof,
                 .setup =
                     [k](const ScratchDir& d) {
                         d.write("head", k.head);
                         d.write("tail", k.tail);
                         d.write("prog.sym", NopListing(2));
                     },
                 .args = args("/dev/stdin"),
                 .check =
                     [](const ScratchDir& d, const RunResult& r) {
                         EXPECT_EQ(r.status, 0);
                         EXPECT_EQ(r.err, "");
                         EXPECT_EQ(d.read("out"),
                                   " 50.00 % :       [   0]          NOP\n"
                                   " 50.00 % :       [   1]          NOP\n" +
                                       kWithout + "\n");
                     },
                 .run =
                     [k, kLong](const std::string& program, const Case& c, const ScratchDir& d) {
                         // Sanitizer runtimes reserve more address space than the limit.
                         std::string limit = "ulimit -v 100000 && ";
                         if (RunProgram("/bin/sh",
                                        {"-c", limit + "exec \"$0\" \"$@\"", program, "--version"},
                                        d.path())
                                 .status != 0)
                             limit.clear();
                         const std::string feed =
                             std::string("{ cat head; head -c ") + std::to_string(kLong) +
                             " /dev/zero | tr '\\0' '" + k.byte + "'; cat tail; } | ";
                         std::vector<std::string> a = {
                             "-c", feed + "{ " + limit + "exec \"$0\" \"$@\"; }", program};
                         a.insert(a.end(), c.args.begin(), c.args.end());
                         return RunProgram("/bin/sh", a, d.path());
                     }});
    }

    // A bad field of a source map is quoted up to 4096 bytes, then "...".
    c.push_back(
        {.name = "DisMapFieldOfHundredKilobytes",
         .tool = Tool::Dis,
         .setup =
             [](const ScratchDir& d) {
                 d.write("image.bin", DisImage(3));
                 d.write("prog.map", "vesk-map\t" + std::string(100000, '9') + "x\n");
             },
         .args = {"--map", "prog.map", "image.bin", "out"},
         .check = FailsLeavingOnly(
             "veskdis: prog.map:1: bad version \"" + std::string(4096, '9') + "...\"\n", 2)});
    // An endless image is read as a stream: the first line stops it.
    c.push_back({.name = "DisEndlessImageStopsAtFirstLine",
                 .tool = Tool::Dis,
                 .setup = [](const ScratchDir& d) { Symlink("/dev/zero", d, "image.bin"); },
                 .args = {"image.bin", "out"},
                 .check = FailsLeavingOnly("veskdis: image.bin: line 1: stray byte 0x00 in column 1\n", 1),
                 .memoryLimitKb = 500000});
    c.push_back({.name = "DisBadLineEndsReadingEarly",
                 .tool = Tool::Dis,
                 .setup = [](const ScratchDir& d) {
                     d.write("image.bin", "0000000000000000\n0101\n" + DisImage(6000000));
                 },
                 .args = {"image.bin", "out"},
                 .check = FailsLeavingOnly("veskdis: image.bin: line 2: 4 bits; a word has sixteen\n", 1),
                 .memoryLimitKb = 60000});
    c.push_back({.name = "DisImageBeyondMemory",
                 .tool = Tool::Dis,
                 .setup = [](const ScratchDir& d) { d.write("image.bin", DisImage(2000000)); },
                 .args = {"image.bin", "out"},
                 .check = FailsLeavingOnly("veskdis: out of memory\n", 1),
                 .memoryLimitKb = 20000});  // the run needs about 34 MB
    // The output is the image, through a link: refused, the image kept.
    for (const char* how : {"symbolic", "hard"}) {
        c.push_back({.name = how[0] == 's' ? "DisOutputIsImageThroughSymlink"
                                           : "DisOutputIsImageThroughHardLink",
                     .tool = Tool::Dis,
                     .setup = [how](const ScratchDir& d) {
                         d.write("image.bin", DisImage(3));
                         if (how[0] == 's')
                             Symlink("image.bin", d, "out.asm");
                         else
                             ASSERT_EQ(link(d.file("image.bin").c_str(), d.file("out.asm").c_str()), 0);
                     },
                     .args = {"image.bin", "out"},
                     .check = [](const ScratchDir& d, const RunResult& r) {
                         EXPECT_EQ(r.status, 1);
                         EXPECT_EQ(r.err, "Output file is also an input file: out.asm\n");
                         EXPECT_EQ(d.read("image.bin"), DisImage(3));
                         EXPECT_EQ(DirEntries(d), 2u);
                     }});
    }
    // The standard descriptors closed: the source is written whole all the same.
    c.push_back({.name = "DisStandardDescriptorsClosed",
                 .tool = Tool::Dis,
                 .setup = [](const ScratchDir& d) { d.write("image.bin", DisWarningImage()); },
                 .args = {"-d", "0:1", "image.bin", "out"},
                 .check = DisWritesAsUsual({"-d", "0:1"}),
                 .run = [](const std::string& program, const Case& k, const ScratchDir& d) {
                     std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", program};
                     args.insert(args.end(), k.args.begin(), k.args.end());
                     return RunProgram("/bin/sh", args, d.path());
                 }});
    // Standard error is a pipe nobody reads: the warning is lost, the source
    // is written and the status is that of the run.
    c.push_back({.name = "DisWarningIntoBrokenPipe",
                 .tool = Tool::Dis,
                 .setup = [](const ScratchDir& d) { d.write("image.bin", DisWarningImage()); },
                 .args = {"-d", "0:1", "image.bin", "out"},
                 .check = DisWritesAsUsual({"-d", "0:1"}),
                 .run = [](const std::string& program, const Case& k, const ScratchDir& d) {
                     return RunWithBrokenStderr(program, k.args, d.path());
                 }});
    // A file size limit: the write fails and is reported, nothing is left.
    c.push_back({.name = "DisSourceBeyondFileSizeLimit",
                 .tool = Tool::Dis,
                 .setup = [](const ScratchDir& d) { d.write("image.bin", DisImage(5000)); },
                 .args = {"image.bin", "out"},
                 .check = FailsLeavingOnly("veskdis: cannot write out.asm: File too large\n", 1),
                 .fileLimitBlocks = 20});
    // Stopped by a signal while it writes: the temporary file goes with it and
    // an earlier source stays.
    for (int sig : {SIGTERM, SIGINT}) {
        c.push_back({.name = sig == SIGTERM ? "DisTerminatedWhileWriting" : "DisInterruptedWhileWriting",
                     .tool = Tool::Dis,
                     .setup = [](const ScratchDir& d) {
                         d.write("image.bin", DisImage(2000000));
                         d.write("out.asm", kEarlier);
                     },
                     .args = {"image.bin", "out"},
                     .check = [](const ScratchDir& d, const RunResult&) {
                         EXPECT_EQ(d.read("out.asm"), kEarlier);
                         EXPECT_EQ(DirEntries(d), 2u) << "the temporary file was left";
                     },
                     .run = [sig](const std::string& program, const Case& k, const ScratchDir& d) {
                         return RunAndSignalOnCreate(program, k.args, d.path(), sig);
                     },
                     .killedBy = sig});
    }
    // ---- veskimg ---------------------------------------------------------------
    // Endless inputs: every reader stops at the first byte that is wrong, and
    // an endless run of words runs out of memory with a message.
    struct Endless {
        const char* name;
        std::vector<std::string> args;
        const char* err;
    };
    const std::vector<Endless> endless = {
        {"ImgEndlessImage", {"-f", "mif", "in", "out"},
         "veskimg: in: line 1: stray byte 0x00 in column 1\n"},
        {"ImgEndlessReadmemh", {"--from", "readmemh", "in", "out"},
         "veskimg: in: line 1: stray byte 0x00 in column 1\n"},
        {"ImgEndlessIhex", {"--from", "ihex", "in", "out"},
         "veskimg: in: line 1: a record starts with ':', not with byte 0x00\n"},
        {"ImgEndlessMif", {"--from", "mif", "in", "out"},
         "veskimg: in: line 1: stray byte 0x00 in column 1\n"},
        {"ImgEndlessRaw", {"--from", "raw", "in", "out"}, "veskimg: out of memory\n"},
    };
    for (const Endless& e : endless)
        c.push_back({.name = e.name,
                     .tool = Tool::Img,
                     .setup = [](const ScratchDir& d) { Symlink("/dev/zero", d, "in"); },
                     .args = e.args,
                     .check = FailsLeavingOnly(e.err, 1),
                     .memoryLimitKb = 300000});
    // A record at the top of the address space: no memory for that image.
    c.push_back({.name = "ImgIhexAtHighestAddress",
                 .tool = Tool::Img,
                 .setup = [](const ScratchDir& d) {
                     d.write("in", ":02000004FFFFFC\n:02FFFE00000100\n:00000001FF\n");
                 },
                 .args = {"--from", "ihex", "in", "out"},
                 .check = FailsLeavingOnly("veskimg: out of memory\n", 1),
                 .memoryLimitKb = 300000});
    // A range of one address with two words: refused as any range that is
    // given more words than it holds.
    c.push_back(
        {.name = "ImgMifRangeOfOneAddressWithTwoWords",
         .tool = Tool::Img,
         .setup =
             [](const ScratchDir& d) {
                 d.write("in", "WIDTH=16;\nDEPTH=4;\nCONTENT BEGIN\n[1..1] : 1 2;\nEND;\n");
             },
         .args = {"--from", "mif", "in", "out"},
         .check = FailsLeavingOnly("veskimg: in: line 4: more words than the range holds\n", 1)});
    // An array named as a type or macro of the header's own includes.
    struct CName {
        const char* name;
        const char* array;
    };
    const std::vector<CName> cNames = {{"ImgCArrayNamedSizeT", "size_t"},
                                       {"ImgCArrayNamedNull", "NULL"},
                                       {"ImgCArrayNamedInt16Max", "INT16_MAX"}};
    for (const CName& k : cNames)
        c.push_back({.name = k.name,
                     .tool = Tool::Img,
                     .setup = [](const ScratchDir& d) { d.write("in", DisImage(3)); },
                     .args = {"-f", "c", "--name", k.array, "in", "out"},
                     .check = FailsLeavingOnly(std::string("veskimg: --name ") + k.array +
                                                   ": not a name a C array can have\n",
                                               1)});
    c.push_back({.name = "ImgOutputBeyondFileSizeLimit",
                 .tool = Tool::Img,
                 .setup = [](const ScratchDir& d) { d.write("in", DisImage(5000)); },
                 .args = {"-f", "readmemh", "in", "out"},
                 .check = FailsLeavingOnly("veskimg: cannot write out: File too large\n", 1),
                 .fileLimitBlocks = 20});
    c.push_back({.name = "ImgOutputIsInputThroughSymlink",
                 .tool = Tool::Img,
                 .setup = [](const ScratchDir& d) {
                     d.write("in", DisImage(3));
                     Symlink("in", d, "out");
                 },
                 .args = {"-f", "readmemb", "in", "out"},
                 .check = [](const ScratchDir& d, const RunResult& r) {
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.err, "Output file is also an input file: out\n");
                     EXPECT_EQ(d.read("in"), DisImage(3));
                 }});
    c.push_back({.name = "ImgTerminatedWhileWriting",
                 .tool = Tool::Img,
                 .setup = [](const ScratchDir& d) {
                     d.write("in", DisImage(2000000));
                     d.write("out", kEarlier);
                 },
                 .args = {"-f", "c", "in", "out"},
                 .check = [](const ScratchDir& d, const RunResult&) {
                     EXPECT_EQ(d.read("out"), kEarlier);
                     EXPECT_EQ(DirEntries(d), 2u) << "the temporary file was left";
                 },
                 .run = [](const std::string& program, const Case& k, const ScratchDir& d) {
                     return RunAndSignalOnCreate(program, k.args, d.path(), SIGTERM);
                 },
                 .killedBy = SIGTERM});

    // A file name's control bytes reach the terminal escaped: an escape
    // sequence changes nothing there, a line feed starts no second message.
    // The files are the program's inputs (or links to them); a name's other
    // bytes print as they are.
    struct NameCase {
        const char* name;
        Tool tool;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        std::vector<std::string> links;                          // a link to the first file
        std::vector<std::string> args;
        std::string err;
    };
    const std::string esc = "\x1B[2J", bell = "\x1B]0;x\x07";
    const std::vector<std::pair<std::string, std::string>> traceAndListing = {{"trace", "1\n"},
                                                                              {"prog.sym", "1\n"}};
    auto withInputs = [&](std::pair<std::string, std::string> file) {
        auto files = traceAndListing;
        files.push_back(std::move(file));
        return files;
    };
    const std::vector<NameCase> names = {
        {"ProfTraceNameWithAnEscape",
         Tool::Prof,
         traceAndListing,
         {},
         {"t" + esc, "prog.sym", "out"},
         "Could not open pc trace file: t\\x1B[2J\n"},
        {"ProfMapNameWithAnEscape",
         Tool::Prof,
         withInputs({"m" + esc + ".map", "junk\n"}),
         {},
         {"--map", "m" + esc + ".map", "trace", "prog.sym", "out"},
         "veskprof: m\\x1B[2J.map:1: not a source map (it must begin with \"vesk-map\", a tab "
         "and the version)\n"},
        {"ProfCountsNameWithANewline",
         Tool::Prof,
         withInputs({"c\nd", "junk\n"}),
         {},
         {"--add-counts", "c\nd", "trace", "prog.sym", "out"},
         "veskprof: c\\nd:1: not a counts file (it must begin with \"vesk-counts 1\")\n"},
        {"ProfOutputNameWithANewline",
         Tool::Prof,
         traceAndListing,
         {"p\nq"},
         {"trace", "prog.sym", "p\nq"},
         "Output file is also an input file: p\\nq\n"},
        {"DisImageNameWithAnEscape",
         Tool::Dis,
         {},
         {},
         {"i" + bell + ".bin", "out"},
         "veskdis: cannot open i\\x1B]0;x\\x07.bin: No such file or directory\n"},
        {"DisImageNameWithANewline",
         Tool::Dis,
         {{"a\nb.bin", "x\n"}},
         {},
         {"a\nb.bin", "out"},
         "veskdis: a\\nb.bin: line 1: stray 'x' in column 1\n"},
        {"ImgInputNameWithAnEscape",
         Tool::Img,
         {{"i" + esc, "x\n"}},
         {},
         {"-f", "mif", "i" + esc, "out"},
         "veskimg: i\\x1B[2J: line 1: stray 'x' in column 1\n"},
        {"ImgOutputNameWithANewline",
         Tool::Img,
         {{"in", DisImage(3)}},
         {"o\nut"},
         {"-f", "mif", "in", "o\nut"},
         "Output file is also an input file: o\\nut\n"},
    };
    for (const NameCase& k : names) {
        const std::size_t entries = k.files.size() + k.links.size();
        c.push_back({.name = k.name,
                     .tool = k.tool,
                     .setup =
                         [k](const ScratchDir& d) {
                             for (const auto& [name, content] : k.files) d.write(name, content);
                             for (const std::string& link : k.links)
                                 Symlink(k.files.front().first.c_str(), d, link.c_str());
                         },
                     .args = k.args,
                     .check = FailsLeavingOnly(k.err, entries)});
    }
    return c;
}

// Found by the test library when it prints a parameter. Without it, the library would fall back to
// dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: the directory and the result are locals of the test, so each case starts from
// nothing.
class Hostile : public ::testing::TestWithParam<Case> {};

// Runs one row of the table: skip if the build or the user does not suit it, set up a new
// directory, pick the program, start it in the way the row asks for, then apply the common checks
// and the row's own.
TEST_P(Hostile, EndsAsDocumented) {
    const Case& k = GetParam();
#ifndef VESKPROF_PATH
    if (k.tool == Tool::Prof) GTEST_SKIP() << "veskprof is not built";
#endif
    // Decided before the setup, because root would read the file in spite of its permissions and
    // the expected message would not appear.
    if (k.needsNonRoot && geteuid() == 0) GTEST_SKIP() << "root reads any file";
    ScratchDir d;
    k.setup(d);
#ifndef VESKDIS_PATH
    if (k.tool == Tool::Dis) GTEST_SKIP() << "veskdis is not built";
#endif
    std::string program = VESKASM_PATH;
#ifdef VESKPROF_PATH
    if (k.tool == Tool::Prof) program = VESKPROF_PATH;
#endif
#ifdef VESKDIS_PATH
    if (k.tool == Tool::Dis) program = VESKDIS_PATH;
#endif
#ifdef VESKIMG_PATH
    if (k.tool == Tool::Img) program = VESKIMG_PATH;
#else
    if (k.tool == Tool::Img) GTEST_SKIP() << "veskimg is not built";
#endif
    // A copy, since the parameter is constant and the limit may have to be dropped for this build.
    long memoryLimitKb = k.memoryLimitKb;
    if (k.plainBuildOnly || k.limitIfPossible) {
        // Sanitizer runtimes reserve more address space than any such limit.
        const std::string probe = "ulimit -v 1000000 && exec \"$0\" \"$@\"";
        // Finds out by experiment whether the program can start under a limit at all: --version
        // should end with 0 in about 1 GB of address space. If not, the case is skipped or, with
        // limitIfPossible, run without its limit.
        if (RunProgram("/bin/sh", {"-c", probe, program, "--version"}, d.path()).status != 0) {
            if (k.plainBuildOnly) GTEST_SKIP() << "a sanitizer build";
            memoryLimitKb = 0;
        }
    }
    RunResult r;
    // The order is a priority: a row's own runner, then its shell command, then the limits, then a
    // direct start. A row with a shell command has to state its limits in that command, as the
    // fields are not looked at in that branch.
    if (k.run) {
        r = k.run(program, k, d);
    } else if (k.shell) {
        std::vector<std::string> args = {"-c", k.shell, program};
        args.insert(args.end(), k.args.begin(), k.args.end());
        r = RunProgram("/bin/sh", args, d.path());
    } else if (memoryLimitKb > 0 || k.fileLimitBlocks > 0) {
        std::string limit;
        // The parts are joined by &&, so a limit that cannot be set ends the shell with a failure
        // instead of running the program without it.
        if (memoryLimitKb > 0) limit += "ulimit -v " + std::to_string(memoryLimitKb) + " && ";
        if (k.fileLimitBlocks > 0) limit += "ulimit -f " + std::to_string(k.fileLimitBlocks) + " && ";
        limit += "exec \"$0\" \"$@\"";
        // Sanitizer runtimes reserve more address space than any such limit.
        if (RunProgram("/bin/sh", {"-c", limit, program, "--version"}, d.path()).status != 0)
            GTEST_SKIP() << "the program cannot start under a memory limit (a sanitizer build)";
        std::vector<std::string> args = {"-c", limit, program};
        args.insert(args.end(), k.args.begin(), k.args.end());
        r = RunProgram("/bin/sh", args, d.path());
    } else {
        r = RunProgram(program, k.args, d.path());
    }
    if (k.killedBy) {
        // A program that catches the signal to remove its files must still end by that signal; an
        // ordinary exit status fails here.
        EXPECT_EQ(r.status, 128 + k.killedBy);
        k.check(d, r);
        return;
    }
    // The only statuses the programs document. A crash is seen as 128 plus a signal, such as 139
    // for SIGSEGV, and fails here even when the row's own check does not look at the status.
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << "status " << r.status;
    // The address sanitizer and its relatives put this word into their reports, and the undefined
    // behaviour sanitizer prints "runtime error". Such a report can come with a normal exit
    // status, so the text has to be searched as well.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out, "") << "nothing goes to standard output";
    // Comes last, after the common checks, which do not stop the test. A failing case thus shows
    // the general symptom and the differing files together.
    k.check(d, r);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Names each test after its row instead of its index, so a case keeps
                             // its name, and can be selected by it, when rows are added before it.
                             return std::string(info.param.name);
                         });

}  // namespace
