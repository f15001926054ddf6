// Running the built programs from tests: a scratch directory per test,
// files in and out, and the captured standard error and exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;       // exit status, or 128 + signal
    std::string out;       // standard output
    std::string err;       // standard error
};

// A fresh empty directory, removed when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;  // "" if missing
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

// Runs program with args in directory dir (stdin from /dev/null unless
// input is given).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, const std::string* input = nullptr);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The listing veskasm writes for a program of `words` NOPs from address 0.
std::string NopListing(int words);

// The names of a choice as the programs' messages list them: "a, b or c".
std::vector<std::string> Choices(const std::string& text);

// Outside programs that read what the tool chain writes (make, ninja, nvim,
// simulators, ...).

// Whether tool is on the PATH.
bool HaveTool(const std::string& tool);

// Whether a missing tool is a failure rather than a skip: CI installs them
// all and says so with VESK_REQUIRE_CONSUMERS=1.
bool ToolsRequired();

// Opens a test that needs tool: skips it where the tool is missing, fails it
// where ToolsRequired(). A macro, since only the test's own body can return
// from the test.
#define REQUIRE_TOOL(tool)                                                       \
    do {                                                                         \
        if (!HaveTool(tool)) {                                                   \
            if (ToolsRequired()) FAIL() << (tool) << " is not installed";        \
            GTEST_SKIP() << (tool) << " is not installed (.ci/run installs it)"; \
        }                                                                        \
    } while (false)

// The shell's answer for a command line, run in dir.
RunResult Sh(const std::string& command, const std::string& dir);

// A program found on the PATH, run in dir; its standard error follows its
// standard output.
RunResult Tool(const std::string& tool, const std::vector<std::string>& args,
               const std::string& dir);

// The fixtures of the messages that name what is wrong (tests/asm/named
// under the source tree): each source, and what veskasm prints for it as
// prog.asm in the gnu format (.gnu) and by default (.err), each followed by
// a line "status N".
struct NamedFixture {
    std::string name;  // the file's stem
    std::string source;
    std::string gnu;
    std::string classic;
};
std::vector<NamedFixture> NamedFixtures(const std::string& sourceDir);
