#include "analysis.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "core/columns.h"
#include "scanner/keywords.h"

using vesk::DirectiveWordAt;
using vesk::kDirNone;

namespace veskls {

namespace fs = std::filesystem;

namespace {

class TextReader : public vesk::SourceReader {
public:
    explicit TextReader(Text text) : text_(std::move(text)) {}
    ssize_t read(char* buf, std::size_t n) override {
        std::size_t left = text_->size() - pos_;
        n = std::min(n, left);
        std::memcpy(buf, text_->data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

private:
    Text text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string EditorFiles::resolve(const std::string& name) const {
    fs::path p(name);
    if (p.is_relative()) p = fs::path(root_) / p;
    return p.lexically_normal().string();
}

std::unique_ptr<vesk::SourceReader> EditorFiles::open(const std::string& name, int* error) {
    std::string path = resolve(name);
    auto known = read_.find(path);
    if (known != read_.end()) return std::make_unique<TextReader>(known->second);
    auto buffer = buffers_.find(path);
    if (buffer != buffers_.end()) {
        read_[path] = buffer->second;
        return std::make_unique<TextReader>(buffer->second);
    }
    // A FIFO nobody writes to, a device without end: the server reads
    // neither, and says so as veskasm says it of a FIFO.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        *error = vesk::kNotRegularFile;
        return nullptr;
    }
    // The disk decides what else may be read; the text is kept, so the
    // second pass and the server read the same bytes.
    std::unique_ptr<vesk::SourceReader> disk = vesk::DiskFiles().open(path, error);
    if (!disk) return nullptr;
    auto text = std::make_shared<std::string>();
    char chunk[65536];
    for (;;) {
        ssize_t n = disk->read(chunk, sizeof chunk);
        if (n < 0) {
            // A read error: the assembler meets it as the disk gave it.
            return disk;
        }
        if (n == 0) break;
        text->append(chunk, static_cast<std::size_t>(n));
    }
    read_[path] = text;
    return std::make_unique<TextReader>(std::move(text));
}

bool EditorFiles::isDirectory(const std::string& name) {
    // An -I directory, relative to the workspace root as the includes are.
    return vesk::DiskFiles().isDirectory(resolve(name));
}

bool EditorFiles::exists(const std::string& name) {
    std::string path = resolve(name);
    return read_.count(path) || buffers_.count(path) || vesk::DiskFiles().exists(path);
}

std::vector<std::string> CommandLine(const std::string& root, const std::string& mainPath,
                                     const std::vector<std::string>& extraArguments) {
    // The traps of the two passes are shown where they are written.
    std::vector<std::string> argv = {"veskasm", "--strict"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    fs::path rel = fs::path(mainPath).lexically_relative(root);
    std::string source = mainPath;
    if (!rel.empty() && *rel.begin() != "..") source = rel.string();
    if (source.size() > 4 && source.compare(source.size() - 4, 4, ".asm") == 0)
        source.resize(source.size() - 4);
    argv.push_back(source);
    return argv;
}

namespace {

int RunAssembler(const std::vector<std::string>& args, vesk::SourceFiles& files,
                 vesk::Listener& listener, std::function<bool()> stop = nullptr) {
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    vesk::Options options;
    options.files = &files;
    options.listener = &listener;
    options.printReports = false;
    options.writeOutputs = false;
    options.stop = std::move(stop);
    return vesk::Assemble(static_cast<int>(copies.size()), argv.data(), options);
}

std::string ExpandTabs(std::string_view line) {
    std::string out;
    vesk::AppendTabsExpanded(out, line);
    return out;
}

std::string_view LineOf(const std::string& text, int line) {
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) {
        at = text.find('\n', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    std::size_t end = text.find('\n', at);
    return std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string StripLineEnds(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Collects a run's findings.
class Collector : public vesk::Listener {
public:
    Collector(EditorFiles& files, Analysis& a) : files_(files), a_(a) {}

    void report(const vesk::Report& r) override {
        reports_.push_back(r);
        lacks_.push_back(pendingLacks_);
        pendingLacks_ = {};
    }

    // The references and blocks of pass 0, the statements' words of pass 1;
    // never the statements' text.
    unsigned needsInPass(int pass) const override {
        return pass == 0 ? kReferences | kReferencePlaces | kBlocks : kStatementWords;
    }

    void file(int pass, const std::string& name, const vesk::Place& includedAt) override {
        if (pass == 1) {
            pass1_ = true;
            return;
        }
        std::string path = files_.resolve(name);
        filePaths_.push_back(path);
        if (std::find(a_.files.begin(), a_.files.end(), path) == a_.files.end())
            a_.files.push_back(path);
        if (!includedAt.file.empty() && !a_.includedFrom.count(path))
            a_.includedFrom[path] = files_.resolve(includedAt.file);
    }

    void symbol(int pass, std::string_view name, bool isDefine, int value,
                const vesk::Place& at) override {
        auto it = a_.symbolIndex.find(name);
        if (pass == 0) {
            if (it != a_.symbolIndex.end()) return;
            std::string n(name);
            a_.symbolIndex.emplace(n, a_.symbols.size());
            a_.symbols.push_back({n, isDefine, value, false, 0, where(at), false, {}});
            return;
        }
        if (it == a_.symbolIndex.end()) {
            std::string n(name);
            a_.symbolIndex.emplace(n, a_.symbols.size());
            a_.symbols.push_back({n, isDefine, value, true, value, where(at), false, {}});
            return;
        }
        a_.symbols[it->second].listed = true;
        a_.symbols[it->second].listedValue = value;
    }

    void reference(int pass, std::string_view name, const vesk::Place& at) override {
        if (pass != 0) return;
        auto it = a_.references.find(name);
        if (it == a_.references.end()) it = a_.references.emplace(std::string(name), std::vector<Reference>()).first;
        it->second.push_back({fileIndex(at.file), at.line, at.column});
    }

    void statement(int pass, int address, const std::vector<unsigned>& words,
                   const vesk::Place& first, int lastColumn, std::string_view,
                   vesk::StatementForm form) override {
        if (pass != 1 || words.empty()) return;
        // Made in place: a copy of one made on the stack waited for its
        // fields' stores (a tenth of the analysis).
        Statement& st = a_.statements.emplace_back();
        st.address = address;
        st.count = words.size() > 1 ? 2 : 1;
        for (std::size_t i = 0; i < st.count; ++i) st.words[i] = static_cast<std::uint16_t>(words[i]);
        st.form = form;
        st.file = fileIndex(first.file);
        st.line = first.line;
        st.column = first.column;
        st.lastColumn = lastColumn;
    }

    void skipped(int pass, int fileId, int firstLine, int lastLine) override {
        if (pass != 0 || fileId < 0 || static_cast<std::size_t>(fileId) >= filePaths_.size()) return;
        skips_.push_back({filePaths_[static_cast<std::size_t>(fileId)], firstLine, lastLine});
    }

    void macro(int pass, std::string_view name, const std::vector<std::string>& params, const vesk::Place& at,
               int endLine) override {
        if (pass != 0 || a_.symbolIndex.count(name)) return;
        Symbol sym{std::string(name), false, 0, false, 0, where(at), true, {}};
        sym.isMacro = true;
        sym.endLine = endLine;
        for (const std::string& p : params) sym.params += (sym.params.empty() ? "" : ", ") + p;
        a_.symbolIndex.emplace(sym.name, a_.symbols.size());
        a_.symbols.push_back(std::move(sym));
    }

    void expansion(int pass, int address, const std::vector<std::string_view>& names,
                   const std::vector<vesk::Place>& calls) override {
        (void)names;
        // Told right after the statement's own record.
        if (pass != 1 || calls.empty() || a_.statements.empty() || a_.statements.back().address != address) return;
        Statement& st = a_.statements.back();
        st.callFile = fileIndex(calls.front().file);
        st.callLine = calls.front().line;
        a_.expansions[{st.callFile, st.callLine}].push_back(a_.statements.size() - 1);
    }

    void repetition(int pass, int count, const vesk::Place& at) override {
        if (pass != 1) return;
        auto [it, added] =
            a_.repeats.try_emplace({fileIndex(at.file), at.line}, RepeatCount{count, false});
        if (!added && it->second.count != count) it->second.varies = true;
    }

    void scope(int pass, std::string_view name, const vesk::Place& at) override {
        if (pass == 0) a_.scopes[fileIndex(at.file)].try_emplace(at.line, name);
    }

    void block(int pass, const vesk::Block& b) override {
        if (pass != 0 || b.fileId < 0 || static_cast<std::size_t>(b.fileId) >= filePaths_.size())
            return;
        a_.blocks[filePaths_[static_cast<std::size_t>(b.fileId)]].push_back(b);
    }

    // Told right before the report of the block's missing end.
    void unclosed(int pass, const vesk::Block& b, int lacks) override {
        if (pass == 0) pendingLacks_ = {lacks, b.lastLine};
    }

    void includeFailed(int pass, const std::string& name, const vesk::Place& at) override {
        if (pass == 0) missingIncludes_.push_back({name, at});
    }

    void passEnd(int pass, int) override {
        if (pass == 0) pass0Ended_ = true;
    }

    // Whether pass 0 read its input to the end.
    bool readAll() const { return pass0Ended_; }

    void hufftable(int pass, int base, const vesk::Place& at) override {
        if (pass == 0) a_.tables.push_back({base, where(at)});
    }

    void finish() {
        a_.texts = files_.read();
        for (std::size_t i = 0; i < reports_.size(); ++i) {
            const vesk::Report& r = reports_[i];
            a_.diagnostics.push_back(diagnostic(r));
            a_.diagnostics.back().lacks = lacks_[i].first;
            a_.diagnostics.back().lacksBefore = lacks_[i].second;
            // Inside an expansion: the report also stands at the outermost
            // call, in the file the user wrote it in (where no end is missing).
            if (!r.expansion.empty()) {
                Diagnostic d = a_.diagnostics.back();
                d.where = where(r.expansion.front());
                d.writtenColumn = d.where.column;
                d.reportedFile = r.expansion.front().file;
                d.lacks = d.lacksBefore = 0;
                a_.diagnostics.push_back(std::move(d));
            }
        }
        // A file included twice tells its blocks twice.
        for (auto& [path, blocks] : a_.blocks) {
            std::stable_sort(blocks.begin(), blocks.end(),
                             [](const vesk::Block& x, const vesk::Block& y) {
                                 return x.firstLine < y.firstLine;
                             });
            blocks.erase(std::unique(blocks.begin(), blocks.end(),
                                     [](const vesk::Block& x, const vesk::Block& y) {
                                         return x.firstLine == y.firstLine;
                                     }),
                         blocks.end());
        }
        for (const Skip& k : skips_) {
            Diagnostic d;
            d.error = false;
            d.skipped = true;
            d.headline = d.message = "Not assembled: a branch of a conditional not taken";
            d.where.path = k.path;
            d.where.line = k.first;
            d.endLine = k.last;
            a_.diagnostics.push_back(std::move(d));
        }
        a_.statementOrder.resize(a_.statements.size());
        for (std::size_t i = 0; i < a_.statements.size(); ++i) a_.statementOrder[i] = static_cast<std::uint32_t>(i);
        auto before = [&](std::uint32_t x, std::uint32_t y) {
            const Statement &p = a_.statements[x], &q = a_.statements[y];
            return p.file != q.file ? p.file < q.file : p.line < q.line;
        };
        // A program of one file without macros is in order already.
        if (!std::is_sorted(a_.statementOrder.begin(), a_.statementOrder.end(), before))
            std::stable_sort(a_.statementOrder.begin(), a_.statementOrder.end(), before);
    }

private:
    // The index of a file name of the run in Analysis::paths.
    int fileIndex(const std::string& name) {
        // Most places name the file of the place before.
        if (lastId_ >= 0 && name == lastName_) return lastId_;
        auto it = fileIds_.find(name);
        int id;
        if (it != fileIds_.end()) {
            id = it->second;
        } else {
            id = static_cast<int>(a_.paths.size());
            a_.paths.push_back(name.empty() ? a_.main : files_.resolve(name));
            fileIds_.emplace(name, id);
        }
        lastName_ = name;
        lastId_ = id;
        return id;
    }

    Where where(const vesk::Place& p) {
        if (p.file.empty()) return {a_.main, 0, 0};
        return {a_.paths[static_cast<std::size_t>(fileIndex(p.file))], p.line, p.column};
    }

    Diagnostic diagnostic(const vesk::Report& r) {
        Diagnostic d;
        d.error = r.kind == vesk::Report::Kind::Error;
        d.headline = StripLineEnds(r.message);
        // What names the fault, where the report can say more than its text.
        d.message = r.named.empty() ? d.headline : r.named;
        for (const std::string& detail : r.details)
            if (!detail.empty()) d.message += "\n" + StripLineEnds(detail);
        d.reportedFile = r.place.file;
        d.where = where(r.place);
        d.writtenColumn = r.writtenColumn ? r.writtenColumn : r.place.column;
        if (!r.place.file.empty() && !a_.texts.count(d.where.path)) {
            // A file that could not be opened: the report stands on the
            // directive that named it, in the file the assembler read it in.
            d.where.path = a_.main;
            bool known = false;
            for (const MissingInclude& m : missingIncludes_)
                if (m.name == r.place.file && m.at.line == r.place.line && !m.at.file.empty()) {
                    d.where.path = where(m.at).path;
                    known = true;
                    break;
                }
            // Else the file whose line the report copies.
            for (const auto& [path, text] : a_.texts) {
                if (known) break;
                std::string_view line = LineOf(*text, r.place.line);
                if (line == r.lineText || ExpandTabs(line) == r.lineText) {
                    d.where.path = path;
                    break;
                }
            }
            d.message += "\nIn file: " + r.place.file;
        }
        return d;
    }

    EditorFiles& files_;
    Analysis& a_;
    std::unordered_map<std::string, int> fileIds_;
    std::string lastName_;
    int lastId_ = -1;
    bool pass1_ = false;
    struct MissingInclude {
        std::string name;
        vesk::Place at;
    };
    std::vector<MissingInclude> missingIncludes_;
    bool pass0Ended_ = false;
    struct Skip {
        std::string path;
        int first, last;
    };
    std::vector<Skip> skips_;
    std::vector<std::string> filePaths_;  // by the number pass 0 gave each file
    std::vector<vesk::Report> reports_;
    // Each report's missing end directive and the line it is missing before.
    std::vector<std::pair<int, int>> lacks_;
    std::pair<int, int> pendingLacks_;
};

}  // namespace

namespace {

Analysis AnalyseOnce(const std::string& root, const std::string& mainPath,
                     const std::map<std::string, Text>& buffers,
                     const std::vector<std::string>& extraArguments,
                     const std::function<bool()>& stop) {
    Analysis a;
    a.main = mainPath;
    EditorFiles files(root, buffers);
    Collector collector(files, a);
    a.status = RunAssembler(CommandLine(root, mainPath, extraArguments), files, collector, stop);
    if (a.status == vesk::kStopped) {
        Analysis stopped;
        stopped.main = mainPath;
        stopped.cancelled = true;
        return stopped;
    }
    collector.finish();
    if (a.status != 0 && !collector.readAll())
        for (const Diagnostic& d : a.diagnostics)
            if (d.error && d.where.line > 0 && a.texts.count(d.where.path)) {
                a.stopped = d.where;
                break;
            }
    return a;
}

// How often a run that ended at an error is followed by one without the
// error's line, and how long they may take together: an editor waits for
// them all.
constexpr int kMaxLeftOut = 8;
constexpr std::chrono::milliseconds kLeftOutBudget{100};

// The text with a line (1-based) left out, its line feed kept so that the
// lines after it keep their numbers. With `keepLabel`, a label at the line's
// start stays (its statement goes), so that the names of the rest resolve.
std::string WithoutLine(const std::string& text, int line, bool keepLabel) {
    std::size_t at = 0;
    for (int i = 1; i < line && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at > text.size()) return text;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t keep = at;
    if (keepLabel) {
        const std::size_t colon = text.find(':', at);
        if (colon != std::string::npos && colon < end) keep = colon + 1;
    }
    return text.substr(0, keep) + text.substr(end);
}

bool StartsWithLabel(const std::string& text, int line) {
    std::string_view l = LineOf(text, line);
    if (l.empty() || l[0] == ' ' || l[0] == '\t' || l[0] == '#' || l[0] == ';') return false;
    const std::size_t colon = l.find(':');
    return colon != std::string_view::npos && colon + 1 < l.size() &&
           l.find_first_not_of(" \t", colon + 1) != std::string_view::npos;
}

// Whether a line's statement goes on on the next line: its code (before a
// comment) ends in an operator, a comma, an opening parenthesis or "=", or
// is a directive without its operand. A report may stand on the line after
// such a one: the statement to leave out starts there. A line-bound
// directive (#ENDIF, #ENDMACRO, #REPEAT ...) ends at its line, whatever it
// ends in.
bool Unfinished(std::string_view line) {
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    std::size_t len = 0;
    if (first == 0 && DirectiveWordAt(line.data(), line.data() + line.size(), &len) != kDirNone)
        return false;
    line.remove_prefix(first);
    if (line[0] == '#' && line.find_first_of(" \t") == std::string_view::npos) return true;
    return std::string_view("+-*/^,(=").find(line.back()) != std::string_view::npos;
}

bool SameDiagnostic(const Diagnostic& x, const Diagnostic& y) {
    return x.error == y.error && x.where.path == y.where.path && x.where.line == y.where.line &&
           x.where.column == y.where.column && x.message == y.message;
}

void AddDiagnostic(std::vector<Diagnostic>& to, const Diagnostic& d) {
    for (const Diagnostic& known : to)
        if (SameDiagnostic(known, d)) return;
    to.push_back(d);
}

}  // namespace

Analysis Analyse(const std::string& root, const std::string& mainPath,
                 const std::map<std::string, Text>& buffers,
                 const std::vector<std::string>& extraArguments,
                 const std::function<bool()>& stop) {
    const auto start = std::chrono::steady_clock::now();
    const std::map<std::string, Text>* files = &buffers;
    std::map<std::string, Text> edited;     // the buffers with lines left out
    std::map<std::string, Text> originals;  // the texts of the files edited so
    std::map<std::pair<std::string, int>, bool> leftOut;  // line -> whole (or its label kept)
    std::vector<Diagnostic> found;
    // Whether a line left out may have defined names (a label, a define,
    // an include): then "Could not find label" of the later runs may be its
    // doing, and is not shown.
    bool namesLost = false;
    int firstStatus = 0;
    for (int run = 0;; ++run) {
        Analysis a = AnalyseOnce(root, mainPath, *files, extraArguments, stop);
        if (a.cancelled) return a;
        if (run == 0) firstStatus = a.status;
        for (const Diagnostic& d : a.diagnostics)
            if (d.error || !namesLost || d.headline != "Could not find label") AddDiagnostic(found, d);
        // The error that ended the run, if it stands on a line of a file
        // that was read: the next run goes without that line.
        const Diagnostic* error = nullptr;
        for (const Diagnostic& d : a.diagnostics)
            if (d.error) {
                error = &d;
                break;
            }
        bool again = a.status == 1 && error && error->where.line > 0 && a.texts.count(error->where.path) &&
                     run < kMaxLeftOut && std::chrono::steady_clock::now() - start < kLeftOutBudget;
        bool keepLabel = false;
        if (again) {
            const auto key = std::make_pair(error->where.path, error->where.line);
            auto known = leftOut.find(key);
            if (known != leftOut.end() && known->second) {
                again = false;  // the line is gone already: the error is elsewhere
            } else {
                // First without the statement, keeping the label; then
                // without the whole line.
                const std::string& text = *a.texts[key.first];
                keepLabel = known == leftOut.end() && StartsWithLabel(text, key.second);
                leftOut[key] = !keepLabel;
                const std::string_view line = LineOf(text, key.second);
                if (!keepLabel && !line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != ';')
                    namesLost = true;
            }
        }
        if (!again) {
            a.diagnostics = std::move(found);
            a.status = firstStatus;
            for (auto& [path, text] : originals) a.texts[path] = text;
            for (const auto& [where, whole] : leftOut) a.leftOut.push_back(where);
            return a;
        }
        const std::string& path = error->where.path;
        if (!originals.count(path)) originals[path] = a.texts[path];
        if (files == &buffers) {
            edited = buffers;
            files = &edited;
        }
        std::string text = WithoutLine(*a.texts[path], error->where.line, keepLabel);
        // The lines of the statement before the reported one go too.
        for (int line = error->where.line - 1; line >= 1 && Unfinished(LineOf(text, line)); --line) {
            leftOut[{path, line}] = true;
            const std::string_view l = LineOf(text, line);
            if (!l.empty() && l[0] != ' ' && l[0] != '\t' && l[0] != ';') namesLost = true;
            text = WithoutLine(text, line, false);
        }
        edited[path] = std::make_shared<const std::string>(std::move(text));
    }
}

std::vector<const Statement*> Analysis::statementsOn(const std::string& path, int line, bool continued) const {
    std::vector<const Statement*> out;
    auto file = std::find(paths.begin(), paths.end(), path);
    if (file == paths.end()) return out;
    int f = static_cast<int>(file - paths.begin());
    auto before = [&](std::uint32_t i, std::pair<int, int> key) {
        const Statement& s = statements[i];
        return std::pair(s.file, s.line) < key;
    };
    auto it = std::lower_bound(statementOrder.begin(), statementOrder.end(), std::pair(f, line), before);
    if (continued && (it == statementOrder.end() || statements[*it].file != f || statements[*it].line != line)) {
        // No statement starts here: the one before, if the line goes on with it.
        if (it != statementOrder.begin() && statements[*(it - 1)].file == f) out.push_back(&statements[*(it - 1)]);
        return out;
    }
    for (; it != statementOrder.end(); ++it) {
        const Statement& s = statements[*it];
        if (s.file != f || s.line != line) break;
        out.push_back(&s);
    }
    return out;
}

bool IsValidName(const std::string& name) {
    // A carriage return ends a line for the client, not for the assembler:
    // the two would count the lines after it differently.
    if (name.empty() || name.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return false;
    class Check : public vesk::Listener {
    public:
        explicit Check(const std::string& n) : name(n) {}
        void report(const vesk::Report&) override { ++reports; }
        void symbol(int pass, std::string_view n, bool, int, const vesk::Place&) override {
            if (pass == 0) symbols += n == name ? 1 : 100;
        }
        void reference(int pass, std::string_view n, const vesk::Place&) override {
            if (pass == 0) references += n == name ? 1 : 100;
        }
        const std::string& name;
        int reports = 0, symbols = 0, references = 0;
    } check(name);
    vesk::OverlayFiles files(vesk::DiskFiles());
    files.set(".veskls-name-check.asm", "\tJUMP " + name + "\n" + name + ":\n");
    int status = RunAssembler({"veskasm", ".veskls-name-check"}, files, check);
    return status == 0 && check.reports == 0 && check.symbols == 1 && check.references == 1;
}

}  // namespace veskls
