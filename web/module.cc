// The page's module: the assembler library, veskimg's writers and the
// language server's word descriptions, called from the page's script.
//
// The page hands over its files by name, then asks for one assembly of one
// of them; the run is veskasm's own (the same command line, the same
// listing and image written to the module's in-memory file system), its
// reports and statements heard through the listener. Every answer is a
// JSON text that stays valid until the next call.
#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE  // the native build, for the tests
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/registers.h"
#include "core/tokens.h"
#include "driver/assembler.h"
#include "formats.h"
#include "image/reader.h"
#include "module.h"
#include "options.h"
#include "scanner/charclass.h"
#include "scanner/directives.h"
#include "scanner/keywords.h"
#include "scanner/scanner.h"
#include "words.h"

using vesk::FindStatementWord;
using vesk::IsRegisterWord;
using vesk::Keyword;
using vesk::kRegisters;
using vesk::OPERATOR;
using vesk::Register;

#ifdef __EMSCRIPTEN__
// The module's file system starts with a umask of 0777, which would create
// the files written whole (the map, the profiler's outputs) unreadable;
// a system's usual one instead.
[[maybe_unused]] static const mode_t kUsualMask = ::umask(022);
#endif

namespace {

// No file outside the page's: an include that names another is not found.
class NoFiles : public vesk::SourceFiles {
public:
    std::unique_ptr<vesk::SourceReader> open(const std::string&, int* error) override {
        *error = ENOENT;
        return nullptr;
    }
    bool exists(const std::string&) override { return false; }
};

void Json(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void Place(std::string& out, const vesk::Place& p) {
    out += "{\"file\":";
    Json(out, p.file);
    out += ",\"line\":" + std::to_string(p.line) + ",\"column\":" + std::to_string(p.column) + "}";
}

// What the page shows of a run: its reports and its statements, as JSON
// arrays built while the run goes.
class Collector : public vesk::Listener {
public:
    std::string reports, statements;
    struct Words {
        std::vector<unsigned> words;
        vesk::StatementForm form;
        bool fill;  // the fill words of "#SET ADDRESS"
    };
    std::vector<Words> words;  // each statement's, by index

    void report(const vesk::Report& r) override {
        if (!reports.empty()) reports += ',';
        reports += "{\"kind\":";
        reports += r.kind == vesk::Report::Kind::Error ? "\"error\"" : "\"warning\"";
        reports += ",\"details\":[";
        for (std::size_t i = 0; i < r.details.size(); ++i) {
            if (i) reports += ',';
            Json(reports, r.details[i]);
        }
        reports += "],\"message\":";
        Json(reports, r.message);
        reports += ",\"place\":";
        Place(reports, r.place);
        reports += ",\"text\":";
        Json(reports, r.text);
        // Inside an expansion: the calls that led to it, outermost first.
        reports += ",\"calls\":[";
        for (std::size_t i = 0; i < r.expansion.size(); ++i) {
            if (i) reports += ',';
            Place(reports, r.expansion[i]);
        }
        reports += "]}";
    }
    void statement(int pass, int, const std::vector<unsigned>& w, const vesk::Place&, int,
                   std::string_view, vesk::StatementForm form) override {
        if (pass == 1) words.push_back({w, form, false});
    }
    void file(int pass, const std::string& name, const vesk::Place&) override {
        if (pass == 1) files_.push_back(name);  // numbered in the order opened
    }
    // The branches not taken, by file and lines; the macros' names; for
    // each statement of an expansion, the call in the source that led to it
    // (the outermost).
    std::string skips, calls;
    std::set<std::string, std::less<>> macros;
    void skipped(int pass, int fileId, int first, int last) override {
        if (pass != 1) return;
        if (!skips.empty()) skips += ',';
        skips += "{\"file\":";
        Json(skips, fileName(fileId));
        skips += ",\"first\":" + std::to_string(first) + ",\"last\":" + std::to_string(last) + "}";
    }
    void macro(int, std::string_view name, const std::vector<std::string>&, const vesk::Place&,
               int) override {
        macros.emplace(name);
    }
    void expansion(int pass, int, const std::vector<std::string_view>&,
                   const std::vector<vesk::Place>& at) override {
        if (pass != 1 || at.empty() || extents_ == 0) return;
        if (!calls.empty()) calls += ',';
        calls += "{\"index\":" + std::to_string(extents_ - 1) + ",\"call\":";
        Place(calls, at.front());
        calls += '}';
    }
    void statementExtent(int pass, const vesk::Extent& e) override {
        if (pass != 1) return;
        const int wordCount = e.words;
        // Fill words of "#SET ADDRESS" come without a statement() before.
        bool fill = words.size() == extents_;
        if (fill)
            words.push_back(
                {std::vector<unsigned>(static_cast<std::size_t>(wordCount), image::kFillWord),
                 vesk::StatementForm::Data, true});
        ++extents_;
        vesk::Place start, end;
        start.file = end.file = fileName(e.fileId);
        start.line = e.line;
        start.column = e.column;
        end.line = e.endLine;
        end.column = e.endColumn;
        if (!statements.empty()) statements += ',';
        statements += "{\"address\":" + std::to_string(e.address) + ",\"words\":[";
        const std::vector<unsigned>& w = words.back().words;
        for (std::size_t i = 0; i < w.size() && !fill; ++i)
            statements += (i ? "," : "") + std::to_string(w[i] & 0xFFFF);
        statements += "],\"form\":" + std::to_string(static_cast<int>(words.back().form));
        statements += ",\"count\":" + std::to_string(wordCount) + ",\"fill\":";
        statements += fill ? "true" : "false";
        statements += ",\"start\":";
        Place(statements, start);
        statements += ",\"end\":";
        Place(statements, end);
        statements += ",\"text\":";
        Json(statements, e.text);
        statements += '}';
    }

private:
    std::string fileName(int id) const {
        return id >= 0 && static_cast<std::size_t>(id) < files_.size()
                   ? files_[static_cast<std::size_t>(id)]
                   : std::string();
    }
    std::size_t extents_ = 0;
    std::vector<std::string> files_;  // of pass 1, by number
};

vesk::OverlayFiles& PageFiles() {
    static NoFiles none;
    static vesk::OverlayFiles files(none);
    return files;
}

std::vector<std::string>& PageNames() {
    static std::vector<std::string> names;
    return names;
}

std::string& Answer() {
    static std::string answer;
    return answer;
}

// The last run's listing and image.
std::string& LastImage() {
    static std::string image;
    return image;
}
std::string& LastListing() {
    static std::string listing;
    return listing;
}

bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// One run of web_assemble.
const char* Assemble(const char* options, const char* source, const char* out) {
    std::vector<std::string> args = {"veskasm"};
    std::istringstream lines(options);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) args.push_back(line);
    args.emplace_back(source);
    std::string base = out;
    args.push_back(base);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string::size_type slash = base.rfind('/');
    if (slash != std::string::npos && slash > 0) ::mkdir(base.substr(0, slash).c_str(), 0777);
    std::string listingPath = base + ".sym", imagePath = base + ".bin";
    ::unlink(listingPath.c_str());
    ::unlink(imagePath.c_str());

    Collector c;
    vesk::Options o;
    o.files = &PageFiles();
    o.listener = &c;
    o.printReports = false;
    int status = vesk::Assemble(static_cast<int>(args.size()), argv.data(), o);

    std::string& listing = LastListing();
    listing.clear();
    LastImage().clear();
    ReadWhole(listingPath, listing);
    ReadWhole(imagePath, LastImage());
    ::unlink(listingPath.c_str());
    ::unlink(imagePath.c_str());

    std::string& a = Answer();
    a = "{\"status\":" + std::to_string(status) + ",\"reports\":[" + c.reports +
        "],\"statements\":[" + c.statements + "],\"calls\":[" + c.calls + "],\"skipped\":[" +
        c.skips + "],\"macros\":[";
    bool first = true;
    for (const std::string& m : c.macros) {
        if (!first) a += ',';
        first = false;
        Json(a, m);
    }
    a += "],\"listing\":";
    Json(a, listing);
    a += ",\"image\":";
    Json(a, LastImage());
    a += '}';
    return a.c_str();
}

// A file of the module's file system, read whole by web_read.
std::string& ReadBack() {
    static std::string text;
    return text;
}

}  // namespace

extern "C" {

// Forgets every file the page gave.
EMSCRIPTEN_KEEPALIVE void web_clear() {
    for (const std::string& name : PageNames()) PageFiles().erase(name);
    PageNames().clear();
}

// Gives the file of this name the text (UTF-8, as the editor holds it).
EMSCRIPTEN_KEEPALIVE void web_file(const char* name, const char* text) {
    PageFiles().set(name, text);
    for (const std::string& n : PageNames())
        if (n == name) return;
    PageNames().emplace_back(name);
}

// Assembles source (a name as veskasm's command line takes it) into out
// (the path of the listing and the image without their extensions, in a
// folder that is made if it is missing) with veskasm's options
// before it, one to a line in options. Answers
//   {"status", "reports", "statements", "listing", "image"}
// where listing and image are the files veskasm wrote (empty when the run
// wrote none), or {"failure"} with what ended a run that could not finish.
EMSCRIPTEN_KEEPALIVE const char* web_assemble(const char* options, const char* source,
                                              const char* out) {
    // What escapes the run (memory exhausted, above all) ends it as a
    // failure of its own; the page then starts a fresh module.
    std::string& a = Answer();
    try {
        return Assemble(options, source, out);
    } catch (const std::bad_alloc&) {
        a = "{\"failure\":\"out of memory\"}";
    } catch (const std::exception& e) {
        a = "{\"failure\":";
        Json(a, e.what());
        a += '}';
    } catch (...) {
        a = "{\"failure\":\"an exception of unknown type\"}";
    }
    return a.c_str();
}

// The bytes of the last run's listing (0) or image (1), exactly as written,
// and their count.
EMSCRIPTEN_KEEPALIVE const char* web_output(int which) {
    return (which ? LastImage() : LastListing()).data();
}
EMSCRIPTEN_KEEPALIVE int web_output_size(int which) {
    return static_cast<int>((which ? LastImage() : LastListing()).size());
}

// The fields of a word, the word number index of its statement, in a
// statement of form (its "form" in "statements"), as the language server's
// hover writes them.
EMSCRIPTEN_KEEPALIVE const char* web_describe(int word, int form, int index) {
    std::string& a = Answer();
    a.clear();
    if (form < 0 || form > static_cast<int>(vesk::StatementForm::EndNode) || index < 0)
        return a.c_str();
    a = veskls::DescribeWord(static_cast<unsigned>(word), static_cast<vesk::StatementForm>(form),
                             static_cast<std::size_t>(index));
    return a.c_str();
}

// An image (the text of an image file, as "image" of web_assemble) in a
// format of veskimg (its name as -f takes it), written as veskimg writes it
// from an image file of the name source. Answers {"ok", "text"} or
// {"ok", "error"}.
EMSCRIPTEN_KEEPALIVE const char* web_format(const char* format, const char* source,
                                            const char* image) {
    std::string& a = Answer();
    auto fail = [&](const std::string& why) {
        a = "{\"ok\":false,\"error\":";
        Json(a, why);
        a += '}';
        return a.c_str();
    };
    std::optional<img::Format> f = img::FormatNamed(format);
    if (!f) return fail(std::string("unknown format ") + format);
    image::Reader reader{std::string_view(image)};
    image::Image im;
    if (image::ReadAll(reader, im) != image::Reader::kEnd) return fail(reader.error());
    uint64_t words = im.words.size();
    img::WriteOptions wo;
    wo.source = source;
    wo.name = img::CNameFromPath(source);
    img::StringSink sink;
    std::string error;
    if (!img::Write(*f, img::Memory{im.words, words}, wo, sink, error)) return fail(error);
    sink.flush();
    a = "{\"ok\":true,\"text\":";
    Json(a, sink.text);
    a += '}';
    return a.c_str();
}

// What a word of a statement is, as the scanner reads it: 0 a name (or
// nothing it knows), 1 an instruction keyword, 2 a register, 3 an
// operator word. The page colours the source by it.
EMSCRIPTEN_KEEPALIVE int web_word_kind(const char* word) {
    const std::string_view w(word);
    if (IsRegisterWord(w)) return 2;
    const Keyword* k = FindStatementWord(w);
    if (!k) return 0;
    if (k->token == OPERATOR) return 3;
    for (const Register& r : kRegisters)
        if (r.token == k->token) return 2;
    return 1;
}

// The characters of the source language as the scanner classes them, for
// the page's colours: {"classes": the class bits of each byte, 0 to 255,
// "label", "digit", "hex", "name": those bits, "dataWord": the keyword of
// a data word}.
EMSCRIPTEN_KEEPALIVE const char* web_language() {
    std::string& a = Answer();
    a = "{\"classes\":[";
    for (std::size_t c = 0; c < vesk::kCharClass.size(); ++c) {
        if (c) a += ',';
        a += std::to_string(vesk::kCharClass[c]);
    }
    a += "],\"label\":" + std::to_string(vesk::kLabel) +
         ",\"digit\":" + std::to_string(vesk::kDigit) + ",\"hex\":" + std::to_string(vesk::kHex) +
         ",\"name\":" + std::to_string(vesk::kName) + ",\"dataWord\":";
    Json(a, vesk::kDataWord);
    a += '}';
    return a.c_str();
}

// What line (one line, without its newline) begins with in column 1 as the
// scanner reads it: a label's definition (then "label" is true: it runs to
// the line's first ":"), or else the word of a directive, "#INCLUDE",
// "#DEFINE", "#HUFFTABLE" or "#SET ADDRESS". Answers {"label", "length":
// the word's bytes (0 for none; the words are ASCII), "macro": whether a
// macro's name follows the word}; after "#INCLUDE" also "nameAt": the bytes
// before the file name (the word and blanks), "name": the name ("" for none).
EMSCRIPTEN_KEEPALIVE const char* web_line_head(const char* line) {
    const std::string_view l(line);
    const char* end = l.data() + l.size();
    const bool label = vesk::LineHeadLabelAt(l.data(), end) > 0;
    std::size_t len = 0;
    int kind = vesk::kDirNone;
    const int head = label ? 0 : vesk::LineHeadWordAt(l.data(), end, &len, &kind);
    std::string& a = Answer();
    a = std::string("{\"label\":") + (label ? "true" : "false") +
        ",\"length\":" + std::to_string(head ? len : 0) +
        ",\"macro\":" + (head && kind == vesk::kDirMacro ? "true" : "false");
    if (head == vesk::INCLUDE) {
        std::size_t at = len;
        while (at < l.size() && (l[at] == ' ' || l[at] == '\t')) ++at;
        a += ",\"nameAt\":" + std::to_string(at) + ",\"name\":";
        Json(a, l.substr(at, vesk::IncludeNameAt(l.data() + at, end)));
    }
    a += '}';
    return a.c_str();
}

// Writes size bytes at data into the file name of the module's file system
// (its folder made if missing). Answers 0, or -1 when it cannot.
EMSCRIPTEN_KEEPALIVE int web_put(const char* name, const char* data, int size) {
    const std::string path = name;
    const std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) ::mkdir(path.substr(0, slash).c_str(), 0777);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, size);
    return out.good() ? 0 : -1;
}

// Runs veskprof in the folder dir (made if missing) with its options and
// files, one to a line in args, as the program's command line. Answers
// {"status", "stderr"}: what it printed on standard error.
EMSCRIPTEN_KEEPALIVE const char* web_profile(const char* dir, const char* args) {
    std::vector<std::string> list = {"veskprof"};
    std::istringstream lines(args);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) list.push_back(line);
    std::vector<char*> argv;
    for (std::string& a : list) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::mkdir(dir, 0777);
    const std::string errors = std::string(dir) + "/.stderr";
    int status = 1;
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int here = ::open(".", O_RDONLY | O_DIRECTORY);
    if (fd >= 0 && saved >= 0 && here >= 0 && ::chdir(dir) == 0) {
        ::dup2(fd, 2);
        // The module runs on one thread: so does the trace reader.
        Options run;
        run.traceThreads = 1;
        status = RunVeskprof(static_cast<int>(list.size()), argv.data(), run);
        std::fflush(stderr);
        ::dup2(saved, 2);
        [[maybe_unused]] int back = ::fchdir(here);
    }
    for (int d : {fd, saved, here})
        if (d >= 0) ::close(d);
    std::set_new_handler(nullptr);  // veskprof's own ends the process
    std::string text;
    ReadWhole(errors, text);
    ::unlink(errors.c_str());
    std::string& a = Answer();
    a = "{\"status\":" + std::to_string(status) + ",\"stderr\":";
    Json(a, text);
    a += '}';
    return a.c_str();
}

// The bytes of a file of the module's file system (empty if there is none)
// and their count.
EMSCRIPTEN_KEEPALIVE const char* web_read(const char* name) {
    ReadBack().clear();
    ReadWhole(name, ReadBack());
    return ReadBack().data();
}
EMSCRIPTEN_KEEPALIVE int web_read_size() { return static_cast<int>(ReadBack().size()); }

}  // extern "C"
