/*
 * Gives tests a scratch directory that goes away with its object, whole-file reads and writes, and
 * a way to run a program and collect its exit status and both output streams. RunProgram does the
 * spawning; HaveTool, Sh and Tool reach it through /bin/sh. Failing to create the directory, the
 * pipes or the process throws, while a program that starts and then fails is reported only in its
 * RunResult.
 */
#include "support/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so the template must
    // be a writable string.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vesk-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Make everything removable again (tests chmod files away).
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator advances, because advancing is what opens a directory: one
        // without owner permissions has to get them back first.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& content) const {
    WriteFile(file(name), content);
}

std::string ScratchDir::read(const std::string& name) const { return ReadFile(file(name)); }

bool ScratchDir::exists(const std::string& name) const {
    struct stat st;
    // lstat does not follow links, so a dangling symlink still exists here.
    return lstat(file(name).c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string, with no error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits a list at each ", " or " or ", whichever comes first: "a, b or c" is cut at 1, then at 4,
// and gives a, b, c. Text with no separator comes back whole as the one name.
std::vector<std::string> Choices(const std::string& text) {
    std::vector<std::string> names;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(", ", from), either = text.find(" or ", from);
        const std::size_t end = std::min(comma, either);
        names.push_back(text.substr(from, end - from));
        // npos is the largest size_t, so the minimum is npos only when neither separator is left.
        if (end == std::string::npos) return names;
        from = end + (end == comma ? 2 : 4);
    }
}

std::string NopListing(int words) {
    std::string listing;
    for (int a = 0; a < words; ++a) {
        char line[40];
        std::snprintf(line, sizeof line, "     [%4X]          NOP\n", a);
        listing += line;
    }
    return listing;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

static std::string DrainFd(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero means every write end is closed; an error also ends the loop, keeping what was read
        // so far.
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, const std::string* input) {
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child changes directory before the exec, so a relative program path is looked up from
    // dir as well.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    if (input) {
        posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    // Must follow the dup2 actions. A child that kept inPipe[1] open would never see the end of
    // its own input.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
        posix_spawn_file_actions_addclose(&fa, fd);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent holds these write ends, DrainFd cannot reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + program);

    std::thread feeder;
    if (input) {
        // Fed from its own thread, since a child may fill its output pipes before it has read all
        // its input. The join below keeps input valid for the thread's whole life.
        feeder = std::thread([fd = inPipe[1], input] {
            const char* p = input->data();
            size_t left = input->size();
            while (left > 0) {
                ssize_t w = write(fd, p, left);
                if (w <= 0) break;
                p += w;
                left -= static_cast<size_t>(w);
            }
            close(fd);
        });
    } else {
        close(inPipe[1]);
    }
    RunResult r;
    // Both streams are drained at once; reading one to its end first could leave the child blocked
    // on the other's full pipe.
    std::thread errReader([&] { r.err = DrainFd(errPipe[0]); });
    r.out = DrainFd(outPipe[0]);
    errReader.join();
    if (feeder.joinable()) feeder.join();
    close(outPipe[0]);
    close(errPipe[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A signal death maps to 128 plus its number, as shells do: signal 9 gives 137.
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
    return r;
}

bool HaveTool(const std::string& tool) {
    // The name travels as $0 rather than inside the script, so it needs no quoting.
    return RunProgram("/bin/sh", {"-c", "command -v \"$0\"", tool}, "/").status == 0;
}

bool ToolsRequired() {
    const char* require = std::getenv("VESK_REQUIRE_CONSUMERS");
    return require && *require && std::string(require) != "0";
}

RunResult Sh(const std::string& command, const std::string& dir) {
    return RunProgram("/bin/sh", {"-c", command}, dir);
}

// Standard error is merged into out, and "$@" passes each argument on unsplit.
RunResult Tool(const std::string& tool, const std::vector<std::string>& args,
               const std::string& dir) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1", tool};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", all, dir);
}

std::vector<NamedFixture> NamedFixtures(const std::string& sourceDir) {
    namespace fs = std::filesystem;
    std::vector<NamedFixture> out;
    const fs::path dir = fs::path(sourceDir) / "tests" / "asm" / "named";
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".asm") continue;
        fs::path p = e.path();
        NamedFixture f;
        f.name = p.stem().string();
        f.source = ReadFile(p.string());
        // replace_extension changes p itself, so the name and source are taken first.
        f.gnu = ReadFile(p.replace_extension(".gnu").string());
        f.classic = ReadFile(p.replace_extension(".err").string());
        out.push_back(std::move(f));
    }
    // Directory iteration has no specified order; sorting makes it repeatable.
    std::sort(out.begin(), out.end(),
              [](const NamedFixture& a, const NamedFixture& b) { return a.name < b.name; });
    return out;
}
