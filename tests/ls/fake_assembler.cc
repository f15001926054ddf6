// TEMPORARY: a stand-in for the assembler library's entry points, used
// only until the library lands, so the server's plumbing can be exercised.
// It knows a handful of line shapes, nothing of the real language.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>

#include "driver/assembler.h"

namespace vesk {

namespace {

// Owns the descriptor that Disk::open hands over and closes it when the reader is destroyed.
class FdReader : public SourceReader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    ~FdReader() override { ::close(fd_); }
    ssize_t read(char* buf, std::size_t n) override { return ::read(fd_, buf, n); }

private:
    int fd_;
};

class Disk : public SourceFiles {
public:
    std::unique_ptr<SourceReader> open(const std::string& name, int* error) override {
        // Opening a FIFO for reading would wait for a writer; O_NONBLOCK makes it return at once,
        // and the file type check below then turns it away.
        int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            *error = EISDIR;
            return nullptr;
        }
        return std::make_unique<FdReader>(fd);
    }
    bool exists(const std::string& name) override { return ::access(name.c_str(), R_OK) == 0; }
};

// Shares ownership of the text, so a reader stays valid when OverlayFiles replaces or erases the
// entry meanwhile.
class StringReader : public SourceReader {
public:
    explicit StringReader(std::shared_ptr<const std::string> t) : t_(std::move(t)) {}
    ssize_t read(char* buf, std::size_t n) override {
        // pos_ never passes the size, so the subtraction cannot wrap; at the end n becomes 0,
        // which ends the loop in Run::read.
        n = std::min(n, t_->size() - pos_);
        std::memcpy(buf, t_->data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

private:
    std::shared_ptr<const std::string> t_;
    std::size_t pos_ = 0;
};

struct Stop {};

// The state of one assembly over both passes: pass 0 fills the table, pass 1 checks names against
// it, and included files go on with the same address. Assemble fills the fields by position, so
// their order counts.
struct Run {
    SourceFiles& files;
    Listener& l;
    int pass = 0;
    int address = 0;
    std::map<std::string, int> table;

    std::string read(const std::string& name, bool* ok) {
        int err = 0;
        auto r = files.open(name, &err);
        *ok = r != nullptr;
        std::string text;
        if (!r) return text;
        char buf[4096];
        ssize_t n;
        while ((n = r->read(buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    // An error does not return: once the listener has the report, Stop unwinds through all nested
    // includes to Assemble. A warning returns and the pass goes on.
    void fail(const std::string& msg, const Place& p, const std::string& line, bool error = true) {
        Report r;
        r.kind = error ? Report::Kind::Error : Report::Kind::Warning;
        r.message = msg;
        r.place = p;
        r.lineText = line;
        l.report(r);
        if (error) throw Stop{};
    }

    void source(const std::string& name, const Place& at, int depth) {
        bool ok;
        std::string text = read(name, &ok);
        if (!ok) fail("Could not open include file", {name, at.line, 99}, "");
        l.file(pass, name, at);
        std::istringstream in(text);
        std::string line;
        int no = 0;
        while (std::getline(in, line)) {
            ++no;
            Place p{name, no, 1};
            if (line.rfind("#INCLUDE ", 0) == 0) {
                // The main file has depth 0, so an include in a file at depth 10 is refused; this
                // also ends a file that includes itself.
                if (depth >= 10) fail("Includes nested too deeply", {name, no, (int)line.size()}, line);
                source(line.substr(9) + ".asm", {name, no, (int)line.size()}, depth + 1);
                continue;
            }
            if (line.rfind("#DEFINE ", 0) == 0) {
                // For "#DEFINE K = 5" the next blank is at 9, so the name has 9 - 8 = 1 character,
                // and atoi reads " 5" after the sign. The column reported, 8 + 1 = 9, is the
                // one-based place of the name's last character.
                std::string n = line.substr(8, line.find(' ', 8) - 8);
                int v = std::atoi(line.c_str() + line.find('=') + 1);
                if (pass == 0) table[n] = v;
                l.symbol(pass, n, true, v, {name, no, 8 + (int)n.size()});
                continue;
            }
            if (line.rfind("#HUFFTABLE", 0) == 0) {
                l.hufftable(pass, address, {name, no, 10});
                continue;
            }
            if (line.empty() || line[0] == ';') continue;
            std::size_t colon = line.find(':');
            if (line[0] != ' ' && line[0] != '\t' && colon != std::string::npos) {
                std::string n = line.substr(0, colon);
                // Pass 1 meets the same labels again, so checking there would call each one a
                // duplicate. A define made earlier under the same name counts as a duplicate too.
                if (pass == 0) {
                    if (table.count(n)) fail("Duplicant labels", {name, no, (int)colon + 1}, line);
                    table[n] = address;
                }
                l.symbol(pass, n, false, address, {name, no, (int)colon + 1});
                // Blanks replace the label one for one, so columns found in the rest still fit the
                // source line: "loop: NOP" becomes five blanks and " NOP".
                line = std::string(colon + 1, ' ') + line.substr(colon + 1);
            } else if (line[0] != ' ' && line[0] != '\t') {
                fail("parse error", p, line);
            }
            std::string code = line.substr(0, line.find(';'));
            // A label alone takes no address; it shares that of the next statement.
            if (code.find_first_not_of(" \t") == std::string::npos) continue;
            std::size_t bad = code.find("BAD");
            if (bad != std::string::npos) fail("parse error", {name, no, (int)bad + 3}, line);
            // Names: lower-case words.
            for (std::size_t i = 0; i < code.size();) {
                if (std::islower(static_cast<unsigned char>(code[i]))) {
                    std::size_t j = i;
                    while (j < code.size() && (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '_')) ++j;
                    std::string n = code.substr(i, j - i);
                    l.reference(pass, n, {name, no, (int)j});
                    // A name may be used before its label, so only pass 1, with the table
                    // complete, can tell that it is missing.
                    if (pass == 1 && !table.count(n))
                        fail("Could not find label", {name, no, (int)j}, line, false);
                    i = j;
                } else {
                    ++i;
                }
            }
            // Each statement yields one word, whatever it says, so the address counts statements.
            l.statement(pass, address, {0xFDC0}, {name, no, 2}, (int)code.size(), code);
            ++address;
        }
    }
};

}  // namespace

SourceFiles& DiskFiles() {
    static Disk disk;
    return disk;
}

struct OverlayFiles::Text {};

void OverlayFiles::set(const std::string& name, std::string text) {
    // open takes the first entry with the name, so an older text left in place would hide the new
    // one.
    erase(name);
    texts_.emplace_back(name, std::make_shared<const std::string>(std::move(text)));
}

void OverlayFiles::erase(const std::string& name) {
    for (auto it = texts_.begin(); it != texts_.end(); ++it)
        if (it->first == name) {
            // The erase invalidates the iterator, so the loop must not go on; set keeps names
            // unique, so there is no second match to look for.
            texts_.erase(it);
            return;
        }
}

std::unique_ptr<SourceReader> OverlayFiles::open(const std::string& name, int* error) {
    for (auto& [n, t] : texts_)
        if (n == name) return std::make_unique<StringReader>(t);
    return below_.open(name, error);
}

bool OverlayFiles::exists(const std::string& name) {
    for (auto& [n, t] : texts_)
        if (n == name) return true;
    return below_.exists(name);
}

// Uses only the last argument, the program's name without ".asm". Returns 0 after two full passes
// and 1 at the first error; warnings leave the result at 0.
int Assemble(int argc, char** argv, const Options& options) {
    Listener none;
    Run run{options.files ? *options.files : DiskFiles(), options.listener ? *options.listener : none, 0, 0, {}};
    std::string main = std::string(argv[argc - 1]) + ".asm";
    try {
        for (run.pass = 0; run.pass < 2; ++run.pass) {
            run.address = 0;
            run.source(main, {}, 0);
        }
    } catch (Stop&) {
        return 1;
    }
    return 0;
}

}  // namespace vesk
