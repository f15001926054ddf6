// The server's diagnostics are veskasm's reports: for every error case of
// the assembler's own tests, veskasm runs on the files and the server opens
// the same files, and each report must come back as one diagnostic with
// its message, detail lines, file, line and column, standing on the token
// under the caret in the file where it stands.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ls/lsp_client.h"
#include "support/run.h"

namespace {

using Files = std::map<std::string, std::string>;

// One assembler program that must draw at least one report. The keys of files are paths below the
// scratch directory and may hold a slash; Compare looks reports up by these same keys, so a key
// has to be spelled as veskasm prints the file's name.
struct Case {
    std::string what;
    Files files;  // prog.asm is the main source
};

// Wraps a program of one file, for the cases that need no include.
Case Src(const std::string& what, const std::string& source) { return {what, {{"prog.asm", source}}}; }

// Builds the whole table anew on each call. A case states no expected text: what is expected comes
// from running veskasm on it, so adding a case takes only a source that draws a report.
std::vector<Case> Cases() {
    std::vector<Case> c;
    // Sources the grammar refuses.
    c.push_back(Src("statement in column 1", "NOP\n"));
    c.push_back(Src("tab between #SET and ADDRESS", "#SET\tADDRESS = 4\n"));
    c.push_back(Src("#SET and ADDRESS run together", "#SETADDRESS = 4\n"));
    c.push_back(Src("register inside an expression", "\tG0 = 3 + G1\n"));
    c.push_back(Src("register after an immediate", "\tG0 = G1 + 3 + R3\n"));
    c.push_back(Src("$ alone", "\tG0 = $\n"));
    c.push_back(Src("stray colon", "\tG0 = G1 : 3\n"));
    c.push_back(Src("CR LF line ends", "\tNOP\r\n"));
    c.push_back(Src("unterminated last line", "\tNOP\n\tNOP"));
    // The escape ends before the t, which is no hex digit, so the line starts with the single byte
    // 0xE9. That is not valid UTF-8, and the case therefore runs only from the disk, not as an
    // open buffer.
    c.push_back(Src("byte above 127 at a line head", "\xe9tiquette\n"));
    c.push_back(Src("byte above 127 starts a label", "\xe9t:\n\tR0 = 1 ]\n"));
    // The length is given because a string built from the bare literal would end at the NUL. Tab,
    // NOP, blank, NUL, blank, NOP and newline make 1 + 3 + 1 + 1 + 1 + 3 + 1 = 11 bytes.
    c.push_back(Src("NUL in a statement", std::string("\tNOP \0 NOP\n", 11)));
    c.push_back(Src("directive not in column 1", "\t#INCLUDE x\n"));
    c.push_back(Src("text after #HUFFTABLE", "#HUFFTABLE x\n"));
    c.push_back(Src("#INCLUDE without a name", "#INCLUDE\n\tNOP\n"));
    c.push_back(Src("shift in a data word", "\t.WORD 1 << 3\n"));
    c.push_back(Src("bad token after a complete statement", "\tNOP ]\n"));
    c.push_back(Src("operand missing at the end", "\tJUMP\n"));
    c.push_back(Src("MASK without ++", "\tMASK ( R1, 64 )\n"));
    c.push_back(Src("R8 is no register", "\tR8 = 1\n"));
    c.push_back(Src("action before the bad token", "\tR0 = 300 ]\n"));
    c.push_back(Src("deep nesting", "\t.WORD " + std::string(20000, '(') + "1" + std::string(20000, ')') + "\n"));
    // The report's shape.
    c.push_back(Src("tab before the token", "\tNOP X\n"));
    c.push_back(Src("tab inside the line", "  NOP\t X\n"));
    c.push_back(Src("column 0", "\t"));
    c.push_back(Src("lower-case hex digits", ";x\n\t.WORD $1a\n"));
    c.push_back(Src("number out of range", "\t.WORD 2147483648\n"));
    // Labels, defines and expressions.
    c.push_back(Src("duplicate label", "x:\nx:\n"));
    c.push_back(Src("duplicate define", "#DEFINE x = 1\n#DEFINE x = 2\n"));
    c.push_back(Src("define after a label", "x:\n#DEFINE x = 1\n"));
    {
        std::string src;
        for (int i = 0; i < 1023; ++i) src += "l" + std::to_string(i) + ":\n";
        c.push_back(Src("too many labels", src + "one_more:\n"));
    }
    c.push_back(Src("unknown names, one warning each", "\tR0 = a + b + a\n"));
    c.push_back(Src("unknown names on two lines", "\t.WORD nowhere\n\t.WORD nowhere + nowhere\n"));
    c.push_back(Src("#SET ADDRESS backwards", "\tNOP\n\tNOP\n#SET ADDRESS = 1\n"));
    c.push_back(Src("#SET ADDRESS with a define", "#DEFINE D = 8\n\tNOP\n#SET ADDRESS = D\n"));
    c.push_back(Src("label value checked in pass 1", "#SET ADDRESS = 300\nfar:\tR0 = far\n"));
    c.push_back(Src("shift in an expression", "\tG0 = 1 << 3\n"));
    c.push_back(Src("division by zero", "\t.WORD 1 / (1 - 1)\n\n\tNOP\n"));
    c.push_back(Src("action after the next line was read", "\tR0 = 256\n\n\t; next\n"));
    c.push_back(Src("statement over two lines", "\tG0 = G1 +\n\t64\n\tNOP\n"));
    // Include files.
    {
        Files f = {{"prog.asm", "#INCLUDE f1\n"}};
        // Each of f1 to f10 includes the next and f11 includes nothing, which makes a chain of
        // eleven includes below prog.asm.
        for (int i = 1; i <= 10; ++i)
            f["f" + std::to_string(i) + ".asm"] = "\tNOP\n#INCLUDE f" + std::to_string(i + 1) + "\n";
        f["f11.asm"] = "\tNOP\n";
        c.push_back({"includes nested too deeply", f});
    }
    c.push_back(Src("a file that includes itself", "\tNOP\n#INCLUDE prog\n"));
    c.push_back(Src("an include file that is missing", "\tNOP\n#INCLUDE missing\n"));
    c.push_back({"an include name with .asm", {{"prog.asm", "#INCLUDE lib.asm\n"}, {"lib.asm", "\tNOP\n"}}});
    c.push_back({"error inside an include",
                 {{"prog.asm", "\tNOP\n\tNOP\n#INCLUDE lib\n"}, {"lib.asm", "\tNOP\n\tR0 = 300\n"}}});
    c.push_back({"error after an include",
                 {{"prog.asm", "\tNOP\n#INCLUDE lib\n\tR0 = 300\n"}, {"lib.asm", "\tNOP\n\tNOP\n\tNOP\n"}}});
    c.push_back({"error at an include's end",
                 {{"prog.asm", "#INCLUDE lib\n"}, {"lib.asm", "\tNOP\n\tR0 = 300\n"}}});
    c.push_back({"text after the include name, error inside",
                 {{"prog.asm", "\tNOP\n#INCLUDE lib \n"}, {"lib.asm", "\tR0 = 300\n"}}});
    c.push_back({"text after the include name",
                 {{"prog.asm", "\tNOP\n#INCLUDE lib \n"}, {"lib.asm", "\tNOP\n"}}});
    c.push_back({"comment after the include name",
                 {{"prog.asm", "#INCLUDE lib\t; c\n"}, {"lib.asm", "\tNOP\n"}}});
    c.push_back({"unterminated last line of an include",
                 {{"prog.asm", "#INCLUDE lib\n"}, {"lib.asm", "\tNOP\n\tRTI"}}});
    c.push_back({"parse error inside an include", {{"prog.asm", "\tNOP\n#INCLUDE lib\n"}, {"lib.asm", "\tR0 = = 1\n"}}});
    // One-line messages: they name no place and stand at the main source's start.
    c.push_back({"an include that is a directory", {{"prog.asm", "#INCLUDE dir\n"}, {"dir.asm/keep", ""}}});
    // With no prog.asm in the map the test has no text to open as a buffer, so this case ends
    // after the run from the disk.
    c.push_back({"the main source missing", {{"other.asm", "\tNOP\n"}}});
    c.push_back({"warning inside an include",
                 {{"prog.asm", "#INCLUDE sub/lib\n\tJUMP there\n"}, {"sub/lib.asm", "\tJUMP nowhere\n"}}});
    // Operand checks of the encoders, each message.
    const char* const statements[] = {
        "R3 = R1 * R2", "R3 = R1 * 2", "R3 = R1 ^ 2", "R3 = R1 AND 5", "R3 = R1 OR 5",
        "R3 = R1 XOR 5", "G0 = R1 + 64", "G0 = R1 - 64", "G0 = R1 + (0 - 64)", "R2 = R1 + 5",
        "FIFO = R1 - 5", "R2 = R1 + 100", "R3 = R1 << 16", "R3 = R1 >> (0 - 1)", "R0 = 256",
        "R0 = 0 - 1", "G0 = MEM(SP + 64)", "G0 = MEM(SP - (0 - 64))", "G0 = MEM(SP AND 1)",
        "R2 = MEM(SP + 1)", "MEM(SP + 64) = G0", "MEM(SP AND 1) = G0", "MEM(SP + 1) = R2",
        "JUMP 300", "JUMPLZ 300", "JUMPNZ 300", "CALL 300", "G0 = READFIFO ( 16 )",
        "G1 = POPFIFO ( 16 )", "SHIFTFIFO ( 16 )", "MASK ( R1++, 100 )", "MASK ( R1++, 32 )",
        "MASK ( R1++, 600 )", ".WORD 65536", ".WORD 0 - 65537", "ENDNODE (0, 1, 1)",
        "ENDNODE (5, 1, 1)", "ENDNODE (1, 16, 0)", "ENDNODE (1, 0, 16)",
        "JUMPNODE (1, 8192)",
    };
    for (const char* s : statements) c.push_back(Src(s, std::string("\tNOP\n\t") + s + "\n"));
    c.push_back(Src("PC-relative load too far", "\tG0 = MEM(far)\n#SET ADDRESS = 100\nfar:\n"));
    c.push_back(Src("jump back too far", "#SET ADDRESS = 300\n\tJUMP 0\n"));
    c.push_back(Src("jump node kind 0", "#HUFFTABLE\n\tJUMPNODE (0, x)\nx:\n"));
    c.push_back(Src("jump node kind 5", "#HUFFTABLE\n\tJUMPNODE (5, x)\nx:\n"));
    c.push_back(Src("jump node before its table", "x:\n\tNOP\n#HUFFTABLE\n\tJUMPNODE (1, x)\n"));
    return c;
}

// A report as veskasm prints it, or a one-line message (no file, line 0).
struct Reported {
    // The defaults describe a one-line message: ParseReports fills in only its text, and Compare
    // knows it by the empty file. In a full report, copy is the source line as printed above the
    // caret, and column is the caret's place in that printed line, counted from 1.
    bool error = true;
    std::string file, message, copy;
    std::vector<std::string> details;
    int line = 0, column = 0;
};

// veskasm's standard error, report by report.
std::vector<Reported> ParseReports(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t nl = err.find('\n', at);
        // A last line without a newline still counts; at then moves past the end and the loop
        // stops.
        if (nl == std::string::npos) nl = err.size();
        lines.push_back(err.substr(at, nl - at));
        at = nl + 1;
    }
    std::vector<Reported> out;
    std::vector<std::string> details;
    // A caret line holds nothing but blanks before a final ^. A printed source line such as R3 =
    // R1 ^ 2 has other characters and does not match.
    auto caret = [](const std::string& l) {
        return !l.empty() && l.back() == '^' && l.find_first_not_of(' ') == l.size() - 1;
    };
    for (std::size_t i = 0; i < lines.size();) {
        // Lines outside a report are kept until the next report takes them as its details, since
        // veskasm prints those first. Whatever is still waiting at the end belongs to no report.
        if (lines[i].rfind("In file: ", 0) != 0) {
            if (!lines[i].empty()) details.push_back(lines[i]);
            ++i;
            continue;
        }
        Reported r;
        r.file = lines[i].substr(9);
        // Steps over the file line and the one after it to reach the headline.
        i += 2;
        const std::string& head = lines[i];
        r.error = head.rfind("Error line ", 0) == 0;
        std::size_t colon = head.find(": ");
        r.line = std::stoi(head.substr(head.find("line ") + 5));
        r.message = head.substr(colon + 2);
        // The search starts two lines below the headline, so the line before the caret, which
        // becomes copy, can never be the headline itself.
        std::size_t j = i + 2;
        while (j < lines.size() && !caret(lines[j])) ++j;
        r.copy = lines[j - 1];
        // The caret is the line's last character, so the length is its column: six blanks and a
        // caret give 7.
        r.column = static_cast<int>(lines[j].size());
        r.details = std::move(details);
        // A moved-from vector has no promised content, so it is cleared before it collects lines
        // for the next report.
        details.clear();
        out.push_back(std::move(r));
        // Goes on behind the caret line and the one line that follows it.
        i = j + 2;
    }
    // Lines that no report followed are one-line messages.
    for (const std::string& line : details) {
        Reported r;
        r.message = line;
        out.push_back(std::move(r));
    }
    return out;
}

// Splits at newlines and returns at least one line, even for empty text. Text that ends in a
// newline gets an empty last line: "a\n" gives "a" and "". A report at the end of a file can stand
// on that line. Carriage returns stay in the text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out(1);
    for (char ch : text) {
        if (ch == '\n')
            out.emplace_back();
        else
            out.back() += ch;
    }
    return out;
}

// Writes a tab as five blanks wherever it stands, with no tab stops, to match the copy in a
// report. Compare counts the same five when it turns a column into a character, so the two must
// change together.
std::string Expand(const std::string& line) {
    std::string out;
    for (char ch : line) out += ch == '\t' ? std::string(5, ' ') : std::string(1, ch);
    return out;
}

// The diagnostics of every file, as the server published them last.
std::map<std::string, json> Published(LspClient& c) {
    // Notifications are walked in the order of seen(), and a later one for the same file replaces
    // the earlier. A file for which nothing was published has no entry, which differs from an
    // entry with an empty list.
    std::map<std::string, json> out;
    for (const json& m : c.seen())
        if (m.value("method", "") == "textDocument/publishDiagnostics")
            out[m["params"]["uri"]] = m["params"]["diagnostics"];
    return out;
}

// The messages of the gnu format's reports (not its notes), in order: what
// the server shows where a report names more than the design's text.
std::vector<std::string> GnuMessages(const std::string& err) {
    std::vector<std::string> out;
    // Only error and warning are accepted after the position, which is what leaves the notes out.
    // The second group is the message.
    static const std::regex report(R"(^.*?:\d+:\d+: (error|warning): (.*)$)");
    std::istringstream in(err);
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, m, report)) out.push_back(m[2]);
    return out;
}

// Checks one server session against veskasm's reports. It returns void because the ASSERT macros
// need that; a failed one leaves only this function, and the caller goes on with its next step.
void Compare(const std::string& dir, const Files& files, const std::vector<Reported>& reports,
             const std::vector<std::string>& named, const std::map<std::string, json>& published) {
    // Every report is a diagnostic; after an error the server goes on
    // without its line, and may find more.
    std::size_t count = 0;
    for (const auto& [uri, diags] : published) count += diags.size();
    EXPECT_GE(count, reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Reported& r = reports[i];
        SCOPED_TRACE(r.file + ":" + std::to_string(r.line) + ":" + std::to_string(r.column) + " " + r.message);
        // A one-line message has no position to look up, so its whole text is compared, at the
        // first character of prog.asm.
        if (r.file.empty()) {
            auto it = published.find(FileUri(dir + "/prog.asm"));
            ASSERT_NE(it, published.end());
            bool found = false;
            for (const json& d : it->second)
                found = found || (d["message"] == r.message && d["range"]["start"] == json({{"line", 0}, {"character", 0}}));
            EXPECT_TRUE(found) << it->second.dump(1);
            continue;
        }
        // Where it stands: the file named, or for a file that could not be
        // opened, the file whose line holds the directive.
        std::string standsIn = r.file;
        if (!files.count(r.file))
            for (const auto& [name, text] : files) {
                std::vector<std::string> l = Lines(text);
                // The bounds are tested before the line is indexed. The source line is expanded
                // first because copy has its tabs already replaced. If no file has such a line,
                // standsIn keeps the reported name and the lookup below fails the case.
                if (r.line >= 1 && r.line <= static_cast<int>(l.size()) && Expand(l[r.line - 1]) == r.copy)
                    standsIn = name;
            }
        auto it = published.find(FileUri(dir + "/" + standsIn));
        ASSERT_NE(it, published.end());
        // The data member repeats veskasm's own file, line and column, counted from 1 with tabs
        // widened, so it can be matched without converting. The range counts from 0 in the
        // unexpanded text and is checked separately below.
        const json* found = nullptr;
        for (const json& d : it->second)
            if (d["data"]["line"] == r.line && d["data"]["column"] == r.column && d["data"]["file"] == r.file)
                found = &d;
        ASSERT_NE(found, nullptr) << it->second.dump(1);
        const json& d = *found;
        // In the protocol severity 1 is an error and 2 a warning.
        EXPECT_EQ(d["severity"], r.error ? 1 : 2);
        std::string message = d["message"];
        std::string headline = r.message;
        while (!headline.empty() && headline.back() == '\n') headline.pop_back();
        // The two lists are paired by index, so both runs must give their reports in the same
        // order. One-line messages do not disturb this: ParseReports puts them last, and they have
        // left the loop before this point.
        if (i < named.size()) headline = named[i];
        EXPECT_EQ(message.substr(0, message.find('\n')), headline);
        // The newline in front requires each detail to begin a line of its own after the headline.
        for (const std::string& detail : r.details)
            EXPECT_NE(message.find("\n" + detail), std::string::npos) << message;
        // The range: on the reported line, ending with the character under
        // the caret (at the line's end when the caret stands past it).
        std::vector<std::string> l = Lines(files.at(standsIn));
        int line = std::min(r.line - 1, static_cast<int>(l.size()) - 1);
        std::string text = l[static_cast<std::size_t>(line)];
        // The carriage return is dropped only where a newline followed it, as part of the line
        // end. On the last line it counts as text.
        if (!text.empty() && text.back() == '\r' && line + 1 < static_cast<int>(l.size())) text.pop_back();
        EXPECT_EQ(d["range"]["start"]["line"], line);
        EXPECT_EQ(d["range"]["end"]["line"], line);
        // shown is the printed width up to and including byte b, and end is the exclusive end of
        // the first byte that reaches the column. For a tab followed by "NOP X" and column 10, the
        // tab gives 5, NOP 8, the blank 9 and X 10, so b is 5 and end is 6. A column inside a
        // tab's five blanks gives the character after the tab.
        int shown = 0;
        int end = -1;
        for (std::size_t b = 0; b < text.size() && end < 0; ++b) {
            shown += text[b] == '\t' ? 5 : 1;
            if (r.column <= shown) end = static_cast<int>(b) + 1;
        }
        if (r.column <= 0) {
            EXPECT_EQ(d["range"]["end"]["character"], 0);
        } else if (end < 0) {
            // The caret stands past the text, so the range is empty and sits at the line's end.
            EXPECT_EQ(d["range"]["start"]["character"], text.size());
            EXPECT_EQ(d["range"]["end"]["character"], text.size());
        } else {
            EXPECT_EQ(d["range"]["end"]["character"], end);
            // Within the text the range must cover at least one character.
            EXPECT_LT(d["range"]["start"]["character"].get<int>(), end);
        }
    }
}

// Lets the JSON library judge: dump() throws on a string that is not UTF-8, while building the
// value does not check. Text that fails here could not be sent in a didOpen message.
bool ValidUtf8(const std::string& s) {
    try {
        (void)json(s).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// Runs each case through veskasm twice, for the full reports and for the gnu messages, and then
// through two server sessions whose diagnostics go to Compare. The ASSERTs in this body end the
// whole test, so the cases after a failed one are not run.
TEST(Reports, DiagnosticsAreVeskasmsReports) {
    for (const Case& k : Cases()) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        for (const auto& [name, text] : k.files)
            if (name.find('/') != std::string::npos) {
                // A key with a slash needs its directory first, so this loop runs before any file
                // is written.
                ASSERT_EQ(system(("mkdir -p " + dir.file(name.substr(0, name.rfind('/')))).c_str()), 0);
            }
        for (const auto& [name, text] : k.files) dir.write(name, text);
        // The program runs inside the scratch directory and is given the bare name prog, so its
        // reports can name files relative to it, like the keys of the case.
        RunResult run = RunProgram(VESKASM_PATH, {"prog"}, dir.path());
        std::vector<Reported> reports = ParseReports(run.err);
        ASSERT_FALSE(reports.empty()) << "the case draws no report: " << run.err;
        const std::vector<std::string> named = GnuMessages(
            RunProgram(VESKASM_PATH, {"--diagnostics-format=gnu", "prog"}, dir.path()).err);

        // The files from the disk, the main source named by the client.
        {
            LspClient c(VESKLS_PATH, dir.path());
            // No document is opened in this session, so the main source has to be named here.
            c.initialize(FileUri(dir.path()), {{"mainFiles", {"prog.asm"}}});
            // The answer's content does not matter. The request serves as a point to wait for: the
            // diagnostics are read only after it is answered, so the server must have published
            // them by then.
            ASSERT_TRUE(c.call("workspace/symbol", {{"query", "-"}}).contains("result"));
            Compare(dir.path(), k.files, reports, named, Published(c));
        }
        // The main source as an unsaved buffer: the disk holds another text.
        if (!k.files.count("prog.asm") || !ValidUtf8(k.files.at("prog.asm"))) continue;
        const std::string& main = k.files.at("prog.asm");
        // This has to come after both veskasm runs, which need the real text on the disk. A server
        // that read this harmless line instead of the buffer would miss the expected diagnostics.
        dir.write("prog.asm", "\tNOP\n");
        {
            LspClient c(VESKLS_PATH, dir.path());
            c.initialize(FileUri(dir.path()));
            c.notify("textDocument/didOpen",
                     {{"textDocument",
                       {{"uri", FileUri(dir.file("prog.asm"))}, {"languageId", "vesk"}, {"version", 1}, {"text", main}}}});
            ASSERT_TRUE(c.call("workspace/symbol", {{"query", "-"}}).contains("result"));
            // The buffer's own file is read from the buffer also where it
            // includes itself.
            Compare(dir.path(), k.files, reports, named, Published(c));
        }
    }
}

// The messages that name what is wrong: for each fixture of tests/asm/named,
// every report of the gnu format is a diagnostic with its message, on its
// line, over the character of its column (on a macro body's line as
// written, at an unknown word's start).
TEST(Reports, DiagnosticsNameWhatIsWrongAsTheGnuFormatDoes) {
    // Only lines that place an error or warning in prog.asm are compared; notes and other lines of
    // the fixture do not match and are passed over.
    static const std::regex report(R"(^prog\.asm:(\d+):(\d+): (error|warning): (.*)$)");
    for (const NamedFixture& f : NamedFixtures(SOURCE_DIR)) {
        SCOPED_TRACE(f.name);
        ScratchDir dir;
        // Nothing is written to the scratch directory, so the source reaches the server only
        // through didOpen.
        LspClient c(VESKLS_PATH, dir.path());
        c.initialize(FileUri(dir.path()));
        const std::string uri = FileUri(dir.file("prog.asm"));
        c.notify("textDocument/didOpen",
                 {{"textDocument",
                   {{"uri", uri}, {"languageId", "vesk"}, {"version", 1}, {"text", f.source}}}});
        ASSERT_TRUE(c.call("workspace/symbol", {{"query", "-"}}).contains("result"));
        const json diags = c.diagnostics(uri);
        std::istringstream gnu(f.gnu);
        int reports = 0;
        for (std::string line; std::getline(gnu, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, report)) continue;
            ++reports;
            const int at = std::stoi(m[1]) - 1, column = std::stoi(m[2]) - 1;
            bool found = false;
            for (const json& d : diags) {
                const std::string message = d["message"];
                const json& r = d["range"];
                found = found ||
                        (message.substr(0, message.find('\n')) == m[4].str() &&
                         d["severity"] == (m[3] == "error" ? 1 : 2) && r["start"]["line"] == at &&
                         r["start"]["character"].get<int>() <= column &&
                         column < std::max(r["end"]["character"].get<int>(), column + 1));
            }
            EXPECT_TRUE(found) << line << "\n" << diags.dump(1);
        }
        // Without this count a fixture in which no line matches the pattern would pass with
        // nothing compared.
        EXPECT_GT(reports, 0);
    }
}

}  // namespace
