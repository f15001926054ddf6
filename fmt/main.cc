// veskfmt: lays out veskasm sources (labels in column 1, statements at one
// indentation, comments in one column), in place, on standard output, or
// checking only.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "format.h"

namespace {

const char kUsage[] =
    "usage: veskfmt [--check] [-i] [--indent N] [--nest N] [--comment-column N] [--tab-width N] "
    "[FILE...]\n";

// An empty input puts no characters into s, which sets the failbit of s and not of in, so it still
// counts as read and gives an empty text.
bool ReadAll(std::istream& in, std::string* text) {
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

bool Number(const char* s, int lo, int hi, int* out) {
    char* end = nullptr;
    // strtol reports overflow through errno and leaves it alone on success, so an old value would
    // refuse a good number.
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // strtol stops at the first character it cannot use: "8x" leaves *end at the x and is refused.
    // An empty string leaves *end at its terminator and would pass as 0 without the !*s test. The
    // range is checked on the long, before the cast to int could change the value.
    if (errno || !*s || *end || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    veskfmt::Options options;
    bool check = false, inPlace = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the number after the option at i and, through the captured reference, moves i onto
        // it, so that the loop does not take it for a file name. In "--indent 4 a.s", i goes from
        // 1 to 2 here and the loop's own step leads to a.s.
        auto value = [&](int lo, int hi, int* out) {
            if (i + 1 >= argc || !Number(argv[i + 1], lo, hi, out)) {
                std::fprintf(stderr, "veskfmt: %s needs a number from %d to %d\n", a.c_str(), lo,
                             hi);
                std::exit(2);
            }
            ++i;
        };
        if (a == "--check") {
            check = true;
        } else if (a == "-i" || a == "--in-place") {
            inPlace = true;
        } else if (a == "--indent") {
            value(0, 64, &options.indent);
        } else if (a == "--nest") {
            value(0, 64, &options.nest);
        } else if (a == "--comment-column") {
            value(0, 1000, &options.commentColumn);
        } else if (a == "--tab-width") {
            value(1, 64, &options.tabWidth);
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::puts("veskfmt " VESK_VERSION);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "veskfmt: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            // A lone "-" gets here too, as the option test above needs a second character; the
            // loop over the files reads it as standard input.
            files.push_back(a);
        }
    }
    if (check && inPlace) {
        std::fprintf(stderr, "veskfmt: --check and -i exclude each other\n");
        return 2;
    }
    if (files.empty()) {
        if (inPlace) {
            std::fprintf(stderr, "veskfmt: -i needs files\n");
            return 2;
        }
        files.push_back("-");
    }
    // 0 is success, 1 a layout that --check would change, 2 a failure. A later 1 does not replace
    // a 2, and a named file that fails does not stop those after it.
    int status = 0;
    for (const std::string& name : files) {
        std::string text;
        const bool stdinput = name == "-";
        if (stdinput) {
            if (!ReadAll(std::cin, &text)) {
                std::fprintf(stderr, "veskfmt: cannot read standard input\n");
                return 2;
            }
        } else {
            std::ifstream in(name, std::ios::binary);
            if (!in || !ReadAll(in, &text)) {
                std::fprintf(stderr, "veskfmt: cannot read %s: %s\n", name.c_str(),
                             std::strerror(errno));
                status = 2;
                continue;
            }
        }
        const std::string out = veskfmt::Formatted(text, options);
        if (check) {
            if (out != text) {
                std::printf("%s\n", stdinput ? "<stdin>" : name.c_str());
                if (status == 0) status = 1;
            }
            continue;
        }
        if (!inPlace) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            continue;
        }
        // A file already in layout is not rewritten, so it keeps its modification time.
        if (out == text) continue;
        // Written beside the file and renamed over it: an interrupted run
        // leaves the source whole.
        const std::string temp = name + ".veskfmt-tmp";
        {
            std::ofstream o(temp, std::ios::binary | std::ios::trunc);
            o.write(out.data(), static_cast<std::streamsize>(out.size()));
            // Closing writes out what the stream still buffers, so a full disk may show only here:
            // o has to be tested after the close and before the rename.
            o.close();
            if (!o) {
                std::fprintf(stderr, "veskfmt: cannot write %s\n", temp.c_str());
                ::unlink(temp.c_str());
                status = 2;
                continue;
            }
        }
        if (std::rename(temp.c_str(), name.c_str()) != 0) {
            std::fprintf(stderr, "veskfmt: cannot replace %s: %s\n", name.c_str(),
                         std::strerror(errno));
            ::unlink(temp.c_str());
            status = 2;
        }
    }
    // Output to a pipe or file may still sit in the buffer, and a failure to write it would
    // otherwise end with the status of a success.
    if (std::fflush(stdout) != 0) return 2;
    return status;
}
