// Fuzz target: the source map reader, entirely in memory. Checked after each
// input:
//   - the reader accepts it or names the map and a line of it ("m:N: ...");
//   - what it accepts holds its promises: file ids in order with earlier
//     parents, statements ascending and apart, each address found again by
//     statementAt, every symbol found by name;
//   - the same bytes read from a pipe give the same answer.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common.h"
#include "map/sourcemap.h"

namespace {

void CheckAccepted(const vesk::map::SourceMap& m) {
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        if (m.files[i].id != static_cast<int>(i)) fuzz::Fail("file ids out of order");
        if (i > 0 && (m.files[i].parent < 0 || m.files[i].parent >= static_cast<int>(i)))
            fuzz::Fail("a parent that is not an earlier file");
    }
    std::uint64_t next = 0;
    for (const auto& s : m.statements) {
        const std::uint64_t end = std::uint64_t{s.address} + s.words;
        if (s.address < next || s.words == 0 || end > (std::uint64_t{1} << 32))
            fuzz::Fail("statements overlap");
        if (s.file < 0 || s.file >= static_cast<int>(m.files.size())) fuzz::Fail("a statement's file");
        // Its first, middle and last word (the fill words of one statement
        // may be billions).
        for (std::uint64_t w :
             {std::uint64_t{0}, std::uint64_t{s.words / 2}, std::uint64_t{s.words - 1}})
            if (m.statementAt(static_cast<std::uint32_t>(s.address + w)) != &s)
                fuzz::Fail("statementAt misses a word");
        if (s.address > next && m.statementAt(s.address - 1)) fuzz::Fail("statementAt finds a gap");
        next = end;
    }
    for (const auto& sym : m.symbols)
        if (m.symbol(sym.name) != &sym) fuzz::Fail("a symbol not found by name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vesk::map::SourceMap m;
    std::string error;
    const bool ok = vesk::map::Parse(text, "m", m, error);
    if (ok) {
        CheckAccepted(m);
    } else if (error.rfind("m:", 0) != 0 || error.find(": ", 2) == std::string::npos) {
        fuzz::Fail("an error that names no line", error);
    }

    // Through a pipe (an input that fits the pipe's buffer, written whole
    // before it is read).
    int fds[2];
    if (size > 60000 || ::pipe(fds) != 0) return 0;
    const bool written = ::write(fds[1], data, size) == static_cast<ssize_t>(size);
    ::close(fds[1]);
    if (!written) {
        ::close(fds[0]);
        return 0;
    }
    vesk::map::SourceMap viaPipe;
    std::string pipeError;
    const bool pipeOk = vesk::map::Read(fds[0], "m", viaPipe, pipeError);
    ::close(fds[0]);
    if (pipeOk != ok) fuzz::Fail("memory and pipe disagree", error + " | " + pipeError);
    if (ok && viaPipe.statements.size() != m.statements.size()) fuzz::Fail("memory and pipe differ");
    return 0;
}
