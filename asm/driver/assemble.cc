// The assembler run: start-up, pass 0, change-over, pass 1, end.

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/operators.h"
#include "core/report.h"
#include "driver/assembler.h"
#include "driver/outputs.h"
#include "parser/expr.h"
#include "parser/parser.h"
#include "scanner/charclass.h"
#include "scanner/keywords.h"
#include "scanner/scanner.h"
#include "stage/stage.h"
#include "util/atomic_file.h"
#include "util/process.h"
#include "util/quote.h"

namespace vesk {

namespace {

const char kUsage[] =
    "Usage: veskasm [options] source [output]\n"
    "\n"
    "Assembles source.asm (and the files it includes) in two passes and\n"
    "writes the listing output.sym and the image output.bin. Without an\n"
    "output operand both take the source operand as their base name. The\n"
    "source may be given with its \".asm\" (prog.asm: the outputs are\n"
    "prog.sym and prog.bin).\n"
    "\n"
    "  -I DIR            look for an #INCLUDE not found as written in the\n"
    "                    including file's directory, then in each DIR in order\n"
    "  -D NAME[=VALUE]   define NAME before the first source line, as\n"
    "                    #DEFINE NAME = VALUE (a constant expression, $40 also\n"
    "                    written 0x40, 0b101 binary; 1 if left out)\n"
    "  --map FILE        write a source map of the run to FILE\n"
    "  --MD FILE         write the dependencies of the outputs to FILE (make,\n"
    "                    ninja deps = gcc)\n"
    "  --fatal-warnings  end the run at the first warning, with status 1\n"
    "  --strict          warn where the two passes differ (a define whose\n"
    "                    recorded value is not its expression's, a #SET ADDRESS\n"
    "                    that moves differently) and at an unknown option or an\n"
    "                    extra operand\n"
    "  --options-file FILE  read options from FILE, one a line (an option and\n"
    "                    its value may share it)\n"
    "  --diagnostics-format FORMAT\n"
    "                    classic (the default: the report with the line and a\n"
    "                    caret) or gnu (FILE:LINE:COLUMN: error: MESSAGE)\n"
    "  --color=WHEN      colour the gnu format: auto (on a terminal, unless\n"
    "                    NO_COLOR is set), always or never (the default)\n"
    "  --max-symbols N   allow N labels and defines (1 to 1048576; 1023 without it)\n"
    "  -c                accepted, no effect\n"
    "  --help            print this text and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "The map and the dependency file are written only when the run ends with\n"
    "status 0. A build that uses them:\n"
    "\n"
    "  veskasm -I include --MD prog.d --map prog.map prog\n";

// What the command line asks for beyond the design's operands.
struct CommandLine {
    std::string mapFile;  // --map, empty: none
    std::string depFile;  // --MD, empty: none
    bool map = false, dep = false;
    std::vector<std::pair<std::string, int>> defines;  // -D, in order
    std::unordered_map<std::string, std::size_t> defined;  // their names, to their index
    // Which of them an options file gave (a -D of the command line replaces
    // one of these), and the arguments that came from options files, by
    // where their text starts.
    std::vector<bool> definedInFile;
    std::map<const char*, std::size_t, std::less<>> fileArguments;
    bool fromFile(const char* arg) const {
        auto it = fileArguments.upper_bound(arg);
        if (it == fileArguments.begin()) return false;
        --it;
        return std::less_equal<const char*>()(arg, it->first + it->second);
    }
};

// The largest options file, in bytes: far more than a project's options.
constexpr std::size_t kMaxOptionsFileBytes = 1 << 20;

// A value or a line as a message repeats it.
std::string Q(std::string_view text) { return vesk::util::Quoted(text); }

// The largest --max-symbols.
constexpr long long kMaxSymbolsLimit = 1048576;

// The status after printing on standard output: a failed write is a failure.
int StdoutStatus() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    Message("veskasm: cannot write standard output\n");
    return 1;
}

// --help and --version, wherever they stand before "--".
int LongOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return StdoutStatus();
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("veskasm " VESK_VERSION);
            return StdoutStatus();
        }
    }
    return -1;
}

// A refused option value: one line naming the option, status 1.
int BadOption(const std::string& what) {
    Message("veskasm: " + ctx().optionsAt + what + "\n");
    return 1;
}

// The value of a -D, a constant expression of the source language: decimal
// and "$" numbers (also written 0x..., and binary 0b...), parentheses, and the operators + - * / ^
// with one precedence, grouping from the right, wrapping at 32 bits.
class ConstantExpression {
public:
    static constexpr int kMaxDepth = 1000;  // far more than a command line needs

    explicit ConstantExpression(std::string_view text) : s_(text) {}
    // The value, or an empty optional with the reason in *why.
    std::optional<int> evaluate(std::string* why) {
        std::optional<int> v = expr(0);
        skipBlanks();
        if (v && at_ != s_.size()) v = fail("not a constant expression");
        if (!v) *why = why_;
        return v;
    }

private:
    std::optional<int> fail(const char* why) {
        if (why_.empty()) why_ = why;
        return std::nullopt;
    }
    void skipBlanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) ++at_;
    }
    std::optional<int> operand(int depth) {
        skipBlanks();
        if (at_ == s_.size()) return fail("not a constant expression");
        const char c = s_[at_];
        if (c == '(') {
            ++at_;
            std::optional<int> v = expr(depth + 1);
            skipBlanks();
            if (!v) return v;
            if (at_ == s_.size() || s_[at_] != ')') return fail("not a constant expression");
            ++at_;
            return v;
        }
        if (c == '$') {
            std::size_t from = ++at_;
            while (at_ < s_.size() && IsHexChar(static_cast<unsigned char>(s_[at_]))) ++at_;
            if (at_ == from) return fail("not a constant expression");
            std::uint64_t v = 0;
            for (std::size_t i = from; i < at_; ++i) {
                const char d = s_[i];
                if (d >= 'a' && d <= 'f')
                    return fail("not a hex number (digits A to F are upper case)");
                v = v * 16 + static_cast<std::uint32_t>(d <= '9' ? d - '0' : d - 'A' + 10);
                // As for 0x: a value beyond 32 bits is refused, not cut.
                if (v > 0xFFFFFFFFu) return fail("number out of range");
            }
            return static_cast<int>(static_cast<std::uint32_t>(v));
        }
        if (c == '0' && at_ + 1 < s_.size() &&
            (s_[at_ + 1] == 'x' || s_[at_ + 1] == 'X' || s_[at_ + 1] == 'b' ||
             s_[at_ + 1] == 'B')) {
            // The shells' and C's spelling: 0x40 for $40, 0b101 for 5.
            const unsigned radix = s_[at_ + 1] == 'x' || s_[at_ + 1] == 'X' ? 16 : 2;
            std::size_t from = at_ += 2;
            std::uint64_t v = 0;
            for (; at_ < s_.size(); ++at_) {
                const char d = s_[at_];
                unsigned digit;
                if (d >= '0' && d <= '9')
                    digit = static_cast<unsigned>(d - '0');
                else if (d >= 'a' && d <= 'f')
                    digit = static_cast<unsigned>(d - 'a' + 10);
                else if (d >= 'A' && d <= 'F')
                    digit = static_cast<unsigned>(d - 'A' + 10);
                else
                    break;
                if (digit >= radix) return fail("not a constant expression");
                v = v * radix + digit;
                if (v > 0xFFFFFFFFu) return fail("number out of range");
            }
            if (at_ == from) return fail("not a constant expression");
            return static_cast<int>(static_cast<std::uint32_t>(v));
        }
        if (c >= '0' && c <= '9') {
            std::uint64_t v = 0;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
                v = v * 10 + static_cast<unsigned>(s_[at_++] - '0');
                if (v > 2147483647u) return fail("number out of range");
            }
            return static_cast<int>(v);
        }
        return fail("not a constant expression");
    }
    std::optional<int> expr(int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        std::optional<int> left = operand(depth);
        if (!left) return left;
        skipBlanks();
        if (at_ == s_.size()) return left;
        int op;
        switch (s_[at_]) {
            case '+': op = OP_ADD; break;
            case '-': op = OP_SUB; break;
            case '*': op = OP_MUL; break;
            case '/': op = OP_DIV; break;
            case '^': op = OP_POW; break;
            default: return left;
        }
        ++at_;
        // One precedence, grouping from the right: the rest is the right operand.
        std::optional<int> right = expr(depth + 1);
        if (!right) return right;
        if (op == OP_DIV && *right == 0) return fail("division by zero");
        return calculate(*left, *right, op);
    }

    std::string_view s_;
    std::size_t at_ = 0;
    std::string why_;
};

bool IsName(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!IsLabelChar(static_cast<unsigned char>(c))) return false;
    return true;
}

// An output file named by an option: a name, and not a directory.
bool OutputNameOk(const char* option, const std::string& name, int* status) {
    struct stat st;
    if (name.empty()) {
        *status = BadOption(std::string("option ") + option + " needs a file name");
        return false;
    }
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *status = BadOption(std::string(option) + " " + Q(name) + ": is a directory");
        return false;
    }
    return true;
}

// Whether a value given to an option reads as an option itself, as in
// "--MD --map x": "--NAME" or "--NAME=..." where NAME begins one of the long
// options, or "-" and one of the option letters of shortOptions.
bool IsOption(const char* arg, const option* longOptions, const char* shortOptions) {
    if (arg[0] != '-' || arg[1] == '\0') return false;
    if (arg[1] != '-') return arg[1] != ':' && std::strchr(shortOptions, arg[1]) != nullptr;
    const std::string_view name = std::string_view(arg + 2).substr(0, std::strcspn(arg + 2, "="));
    if (name.empty()) return false;
    for (const option* o = longOptions; o->name; ++o)
        if (std::string_view(o->name).starts_with(name)) return true;
    return false;
}

// The options. -c is accepted and does nothing; any other letter draws the
// complaint getopt would print, and is then ignored. Returns -1 to go on,
// or the status of a refused value.
int ParseOptions(int argc, char** argv, CommandLine* cl) {
    static const option kLong[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"map", required_argument, nullptr, 'm'},
        {"MD", required_argument, nullptr, 'M'},
        {"fatal-warnings", no_argument, nullptr, 'W'},
        {"diagnostics-format", required_argument, nullptr, 'F'},
        {"strict", no_argument, nullptr, 'S'},
        {"color", required_argument, nullptr, 'C'},
        {"max-symbols", required_argument, nullptr, 'N'},
        {nullptr, 0, nullptr, 0},
    };
    auto name = [](int c) -> std::string {
        switch (c) {
            case 'h': return "--help";
            case 'V': return "--version";
            case 'm': return "--map";
            case 'M': return "--MD";
            case 'W': return "--fatal-warnings";
            case 'F': return "--diagnostics-format";
            case 'S': return "--strict";
            case 'C': return "--color";
            case 'N': return "--max-symbols";
            default: return std::string("-") + static_cast<char>(c);
        }
    };
    AsmContext& c = ctx();
    opterr = 0;
    static const char kShort[] = ":cI:D:";
    int opt;
    // --strict and --fatal-warnings decide how the options before them are
    // complained of: a first look finds them wherever they stand.
    // It looks at a copy: getopt reorders what it reads.
    std::vector<char*> look(argv, argv + argc);
    look.push_back(nullptr);
    optind = 0;
    while ((opt = getopt_long(argc, look.data(), kShort, kLong, nullptr)) != -1) {
        if (opt == 'S') c.strict = true;
        if (opt == 'W') c.fatalWarnings = true;
    }
    optind = 0;  // getopt starts over for every run
    while ((opt = getopt_long(argc, argv, kShort, kLong, nullptr)) != -1) {
        if ((opt == 'm' || opt == 'M') && IsOption(optarg, kLong, kShort))
            return BadOption("option " + name(opt) + " needs a file name");
        switch (opt) {
            case 'c':
            case 'h':
            case 'V':
            case 'S': break;
            case ':': return BadOption("option " + name(optopt) + " needs a value");
            case 'I': {
                const std::string dir = optarg;
                if (dir.empty() || !c.files->isDirectory(dir))
                    return BadOption("-I " + Q(dir) + ": not a directory");
                c.includeDirs.push_back(dir);
                break;
            }
            case 'D': {
                const std::string arg = optarg;
                const std::size_t eq = arg.find('=');
                const std::string n = arg.substr(0, eq);
                if (!IsName(n)) return BadOption("-D " + Q(arg) + ": not a name");
                // No statement or condition could read it.
                if (IsReservedWord(n))
                    return BadOption("-D " + Q(arg) + ": " + Q(n) +
                                     " is a keyword, register, operator or directive word");
                int value = 1;
                if (eq != std::string::npos) {
                    std::string why;
                    std::optional<int> v =
                        ConstantExpression(std::string_view(arg).substr(eq + 1)).evaluate(&why);
                    if (!v) return BadOption("-D " + Q(arg) + ": " + why);
                    value = *v;
                }
                // A -D of the command line replaces one of an options file
                // (and an options file's does not replace the command
                // line's); two of one place stay an error.
                const bool inFile = cl->fromFile(optarg);
                if (auto known = cl->defined.find(n); known != cl->defined.end()) {
                    const std::size_t i = known->second;
                    if (cl->definedInFile[i] == inFile)
                        return BadOption("-D " + Q(arg) + ": " + Q(n) + " is defined twice");
                    if (!inFile) {
                        cl->defines[i].second = value;
                        cl->definedInFile[i] = false;
                    }
                    break;
                }
                if (static_cast<int>(cl->defines.size()) + 1 >= c.labeltable.limit)
                    return BadOption("-D " + Q(arg) + ": too many definitions");
                cl->defined.emplace(n, cl->defines.size());
                cl->defines.emplace_back(n, value);
                cl->definedInFile.push_back(inFile);
                break;
            }
            case 'm': cl->map = true, cl->mapFile = optarg; break;
            case 'M': cl->dep = true, cl->depFile = optarg; break;
            case 'W': c.fatalWarnings = true; break;
            case 'F':
                if (std::strcmp(optarg, "gnu") != 0 && std::strcmp(optarg, "classic") != 0)
                    return BadOption("--diagnostics-format " + Q(optarg) +
                                     ": expected classic or gnu");
                c.gnuFormat = std::strcmp(optarg, "gnu") == 0;
                break;
            case 'C':
                if (std::strcmp(optarg, "always") == 0)
                    c.color = true;
                else if (std::strcmp(optarg, "never") == 0)
                    c.color = false;
                else if (std::strcmp(optarg, "auto") == 0)
                    c.color = c.colorByDefault;
                else
                    return BadOption("--color " + Q(optarg) + ": expected auto, always or never");
                break;
            case 'N': {
                // N names are allowed: the entry after them is refused.
                const std::string arg = optarg;
                long long n = 0;
                bool ok = !arg.empty() && arg.size() <= 8;
                for (char d : arg) ok = ok && d >= '0' && d <= '9';
                if (ok) n = std::stoll(arg);
                if (!ok || n < 1 || n > kMaxSymbolsLimit)
                    return BadOption("--max-symbols " + Q(arg) +
                                     ": not a number from 1 to 1048576");
                c.labeltable.limit = static_cast<int>(n) + 1;
                break;
            }
            case '?':
            default:
                if ((optopt == 'h' || optopt == 'V' || optopt == 'W' || optopt == 'S') &&
                    std::strncmp(argv[optind - 1], "--", 2) == 0 &&
                    std::strchr(argv[optind - 1], '=') != nullptr) {
                    // A long option without a value, given one.
                    return BadOption("option " + name(optopt) + " takes no value");
                } else if (!c.optionsAt.empty()) {
                    // A line of an options file must be an option.
                    if (optopt == 0)
                        return BadOption("unrecognized option '" + Q(argv[optind - 1]) + "'");
                    return BadOption(std::string("invalid option -- '") +
                                     static_cast<char>(optopt) + "'");
                } else if (optopt == 0 && c.strict) {
                    Message(std::string(argv[0]) + ": warning: unrecognized option '" +
                            Q(argv[optind - 1]) + "'\n");
                } else if (optopt == 0) {
                    Message(std::string(argv[0]) + ": unrecognized option '" + Q(argv[optind - 1]) +
                            "'\n");
                } else if (c.strict) {
                    Message(std::string(argv[0]) + ": warning: invalid option -- '" +
                            static_cast<char>(optopt) + "'\n");
                } else {
                    Message(std::string(argv[0]) + ": invalid option -- '" +
                            static_cast<char>(optopt) + "'\n");
                }
                // With --strict it is a warning: --fatal-warnings ends the run there.
                if (c.strict && c.fatalWarnings) return 1;
                break;
        }
    }
    int status = 0;
    if (cl->map && !OutputNameOk("--map", cl->mapFile, &status)) return status;
    if (cl->dep && !OutputNameOk("--MD", cl->depFile, &status)) return status;
    return -1;
}

void RunPass(int pass, const CommandLine& cl) {
    AsmContext& c = ctx();
    c.scan.enter(0);
    c.scan.InitFlag = 0;
    c.scan.levels[0].fileId = 0;
    c.scan.nextFileId = 1;
    c.Pass = pass;
    const unsigned needs = c.listener ? c.listener->needsInPass(pass) : 0;
    c.tellStatements = c.listener && pass == 1;
    c.collectWords = c.tellStatements && (needs & vesk::Listener::kStatementWords);
    c.tellReferences = needs & vesk::Listener::kReferences;
    c.tellBlocks = needs & vesk::Listener::kBlocks;
    c.referencePlaces = needs & vesk::Listener::kReferencePlaces;
    c.statementText = needs & vesk::Listener::kStatementText;
    if (c.listener) c.listener->file(pass, c.scan.levels[0].currentfilename, vesk::Place{});
    StageBeginPass();
    // -D: defined before the first source line, as "#DEFINE NAME = VALUE".
    for (const auto& [name, value] : cl.defines) {
        if (pass == 0) c.labeltable.add(name, value);
        StageMarkRead(name);
        if (c.listener) c.listener->symbol(pass, name, true, value, vesk::Place{});
    }
    yyparse();
    if (pass == 0) StageEndPass();
    if (c.listener) c.listener->passEnd(pass, c.Address);
}

// Creates an output file, or with writeOutputs off only its stream.
bool OpenOutput(OutStream& s, const std::string& name, bool write) {
    if (write) return s.open(name);
    s.openSink(name);
    return true;
}

// Opens the main source for a pass; false after the message.
bool OpenSource(const std::string& source) {
    int error = 0;
    if (yyopen(source, &error)) return true;
    if (error == vesk::kNotRegularFile)
        ReportDetail("Not a regular file: %s\n", Printable(source).c_str());
    Message("Could not open inputfile: " + Printable(source) + "\n");
    return false;
}

// No output may be a file the run read: the first that is, is refused.
bool OutputsAreNotInputs(const std::vector<std::string>& outputs) {
    std::vector<vesk::util::FileId> inputs;
    for (const auto& [dev, ino] : ctx().inputIds) inputs.push_back({dev, ino});
    for (const std::string& out : outputs) {
        if (out.empty() || !vesk::util::IsAnyOf(out, inputs)) continue;
        Message("Output file is also an input file: " + Printable(out) + "\n");
        return false;
    }
    return true;
}

// The directory the run works in, as the map records it ("" when it cannot
// be named).
std::string WorkingDirectory() {
    std::string dir(256, '\0');
    while (::getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) return "";
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

// Whether the source operand names its file with ".asm": NAME.asm does not
// exist, NAME ends in ".asm" and does.
bool GivenWithExtension(const std::string& base) {
    constexpr std::string_view kExt = ".asm";
    if (base.size() <= kExt.size() || !base.ends_with(kExt)) return false;
    vesk::SourceFiles& files = *ctx().files;
    return !files.exists(base + ".asm") && files.exists(base);
}

// The arguments of one line of an options file: the option, and its value
// after the first blanks when the line holds one. Empty lines and lines
// beginning with "#" hold none.
std::vector<std::string> OptionsOfLine(std::string_view line) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return {};
    std::size_t cut = 0;
    while (cut < line.size() && !blank(line[cut])) ++cut;
    std::vector<std::string> args = {std::string(line.substr(0, cut))};
    line.remove_prefix(cut);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (!line.empty()) args.emplace_back(line);
    return args;
}

// Reads an options file and checks each of its lines as the options of a
// command line of its own, so that a refusal names the file and the line.
// Returns -1 with the arguments appended to *args, or the status.
int ReadOptionsFile(const std::string& name, std::vector<std::string>* args) {
    AsmContext& c = ctx();
    int error = 0;
    std::unique_ptr<vesk::SourceReader> in = c.files->open(name, &error);
    // A device (/dev/zero) would be read without end.
    if (in && in->isDevice()) {
        in.reset();
        error = vesk::kNotRegularFile;
    }
    std::string text;
    if (in) {
        char chunk[4096];
        ssize_t n = 0;
        errno = 0;
        while (text.size() <= kMaxOptionsFileBytes && (n = in->read(chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > kMaxOptionsFileBytes)
            return BadOption("--options-file " + Q(name) + ": larger than " +
                             std::to_string(kMaxOptionsFileBytes) + " bytes");
        if (n < 0) error = errno != 0 ? errno : EIO;
    }
    if (!in || error != 0)
        return BadOption(
            "--options-file " + Q(name) + ": " +
            (error == vesk::kNotRegularFile ? "not a regular file" : std::strerror(error)));
    std::size_t at = 0;
    for (int lineNo = 1; at < text.size(); ++lineNo) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> line = OptionsOfLine(std::string_view(text).substr(at, end - at));
        at = end + 1;
        if (line.empty()) continue;
        const std::string where = Q(name) + ":" + std::to_string(lineNo) + ": ";
        if (line[0] == "--options-file" || line[0].starts_with("--options-file=")) {
            c.optionsAt = where;
            return BadOption("an options file names no other");
        }
        // The line alone, in a context of its own: what it sets is set again
        // when the whole command line is read.
        AsmContext scratch;
        scratch.files = c.files;
        scratch.listener = c.listener;
        scratch.printReports = c.printReports;
        scratch.optionsAt = where;
        int status;
        {
            ContextScope scope(scratch);
            std::vector<std::string> copies = {"veskasm"};
            copies.insert(copies.end(), line.begin(), line.end());
            std::vector<char*> argv;
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            CommandLine cl;
            status = ParseOptions(static_cast<int>(copies.size()), argv.data(), &cl);
            if (status < 0 && optind < static_cast<int>(copies.size()))
                status = BadOption("not an option: " + Q(argv[optind]));
        }
        if (status >= 0) return status;
        args->insert(args->end(), line.begin(), line.end());
    }
    return -1;
}

// The command line with each "--options-file FILE" replaced by the options
// the file holds. Returns -1, or the status of a refusal.
int ExpandOptionsFiles(int argc, char** argv, std::vector<std::string>* args,
                       std::vector<bool>* fromFile) {
    // The options whose value is the next argument: it is never taken for
    // an option of its own.
    static const char* const kValued[] = {"-I",     "-D", "--map", "--MD", "--diagnostics-format",
                                          "--color"};
    args->assign(argv, argv + (argc > 0 ? 1 : 0));
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            args->insert(args->end(), argv + i, argv + argc);
            break;
        }
        std::string file;
        if (arg == "--options-file") {
            if (i + 1 >= argc) return BadOption("option --options-file needs a value");
            file = argv[++i];
        } else if (arg.starts_with("--options-file=")) {
            file = arg.substr(15);
        } else {
            args->emplace_back(arg);
            for (const char* valued : kValued)
                if (arg == valued && i + 1 < argc) args->emplace_back(argv[++i]);
            continue;
        }
        if (file.empty()) return BadOption("option --options-file needs a file name");
        fromFile->resize(args->size(), false);
        if (int rc = ReadOptionsFile(file, args); rc >= 0) return rc;
        fromFile->resize(args->size(), true);
    }
    fromFile->resize(args->size(), false);
    return -1;
}

// The two passes over the sources given on the command line.
int Run(int argcGiven, char** argvGiven, bool writeOutputs) {
    if (int rc = LongOption(argcGiven, argvGiven); rc >= 0) return rc;
    std::vector<std::string> expanded;
    std::vector<bool> fromFile;
    if (int rc = ExpandOptionsFiles(argcGiven, argvGiven, &expanded, &fromFile); rc >= 0) return rc;
    std::vector<char*> arguments;
    CommandLine cl;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        arguments.push_back(expanded[i].data());
        if (fromFile[i]) cl.fileArguments.emplace(expanded[i].data(), expanded[i].size());
    }
    arguments.push_back(nullptr);
    const int argc = static_cast<int>(expanded.size());
    char** argv = arguments.data();
    if (int rc = ParseOptions(argc, argv, &cl); rc >= 0) return rc;
    if (optind >= argc) {
        Message("Too few arguments\n");
        return 1;
    }
    if (ctx().strict) {
        for (int extra = optind + 2; extra < argc; ++extra)
            Message("veskasm: warning: extra operand '" + Q(argv[extra]) + "' ignored\n");
        if (ctx().fatalWarnings && optind + 2 < argc) return 1;
    }
    std::string base = argv[optind];
    std::string source = base + ".asm";
    if (GivenWithExtension(base)) {
        source = base;
        base.resize(base.size() - 4);
    }
    const std::string outBase = optind + 1 < argc ? argv[optind + 1] : base;
    const std::string listing = outBase + ".sym";
    const std::string image = outBase + ".bin";

    // The map and the dependency file may not be the listing, the image or
    // each other: the file written last would replace the other.
    if (writeOutputs) {
        for (const std::string& first : {listing, image}) {
            std::vector<std::string> outputs = {first};
            if (cl.map) outputs.push_back(cl.mapFile);
            if (cl.dep) outputs.push_back(cl.depFile);
            if (int i = vesk::util::FirstRepeatedOutput(outputs); i >= 0)
                return BadOption("two outputs are the same file: " + outputs[i]);
        }
    }

    AsmContext& c = ctx();
    std::unique_ptr<vesk::MapWriter> map;
    std::unique_ptr<vesk::TeeListener> tee;
    if (cl.map) {
        map = std::make_unique<vesk::MapWriter>(WorkingDirectory());
        if (c.listener) {
            tee = std::make_unique<vesk::TeeListener>(*c.listener, *map);
            c.listener = tee.get();
        } else {
            c.listener = map.get();
        }
    }

    // Pass 0 writes to streams that discard everything.
    c.symout.openDiscard();
    c.binout.openDiscard();
    if (!OpenSource(source)) return 1;
    RunPass(0, cl);

    // Change-over: no output may be a file read in pass 0; then the listing
    // is created before the image.
    c.recordInputs = false;
    if (writeOutputs && !OutputsAreNotInputs({listing, image, cl.mapFile, cl.depFile})) return 1;
    // The map and the dependency file are created (under temporary names)
    // before the listing, so a place where they cannot be written fails the
    // run before anything is written.
    // The dependency file names the outputs and every input: each must be a
    // name that make and ninja can read (a run without files says so too).
    if (cl.dep) {
        std::vector<std::string> names = {image, listing};
        names.insert(names.end(), c.inputNames.begin(), c.inputNames.end());
        for (const std::string& name : names) {
            std::string why;
            if (!vesk::DependencyName(name, true, &why))
                return BadOption("--MD " + cl.depFile + ": the file name " + Printable(name) +
                                 " holds " + why + ", which make or ninja cannot read");
        }
    }
    vesk::util::AtomicFile mapOut, depOut;
    auto create = [writeOutputs](bool wanted, vesk::util::AtomicFile& out,
                                 const std::string& name) {
        if (!writeOutputs || !wanted || out.open(name)) return true;
        Message("Could not open output file: " + Printable(name) + "\n");
        return false;
    };
    if (!create(cl.map, mapOut, cl.mapFile) || !create(cl.dep, depOut, cl.depFile)) return 1;
    // Without files, a listing nobody hears is not formatted at all (as in
    // pass 0; every check runs as ever).
    const unsigned heard = c.listener ? c.listener->needsInPass(1) : 0;
    if (!writeOutputs && !(heard & (vesk::Listener::kListing | vesk::Listener::kStatementText))) {
        c.symout.openDiscard();
    } else if (!OpenOutput(c.symout, listing, writeOutputs)) {
        Message("Could not open output file: " + Printable(listing) + "\n");
        return 1;
    }
    if (!OpenOutput(c.binout, image, writeOutputs)) {
        Message("Could not open output file:" + Printable(image) + "\n");
        AsmExit(1);
    }
    if (map) map->start(writeOutputs ? &mapOut : nullptr);
    c.Address = 0;
    c.scan.levels[0].LineNo = 0;
    if (!OpenSource(source)) AsmExit(1);
    RunPass(1, cl);

    CloseOutputs();
    // The files of a run that ended with status 0, whole or not at all.
    if (!writeOutputs) return 0;
    if (map && !(map->write(mapOut, ctx().labeltable) && mapOut.commit())) {
        Message("Could not write output file: " + Printable(cl.mapFile) + "\n");
        return 1;
    }
    if (cl.dep) {
        std::vector<std::string> prerequisites;
        std::unordered_set<std::string> seen;
        for (const std::string& name : c.inputNames)
            if (seen.insert(name).second) prerequisites.push_back(name);
        if (!(vesk::WriteDependencies(depOut, {image, listing}, prerequisites) &&
              depOut.commit())) {
            Message("Could not write output file: " + Printable(cl.depFile) + "\n");
            return 1;
        }
    }
    return 0;
}

}  // namespace

int Assemble(int argc, char** argv, const Options& options) {
    auto context = std::make_unique<AsmContext>();
    if (options.files) context->files = options.files;
    context->listener = options.listener;
    context->printReports = options.printReports;
    context->colorByDefault = options.colorByDefault;
    if (options.stop) context->stop = &options.stop;
    ContextScope scope(*context);

    int status;
    try {
        try {
            status = Run(argc, argv, options.writeOutputs);
        } catch (const std::bad_alloc&) {
            // Memory runs out only for an enormous line or name: the run
            // ends like a read error of the scanner.
            ScannerFailure("out of memory");
        }
    } catch (const RunEnded& end) {
        status = end.status;
    } catch (const std::bad_alloc&) {
        status = 2;  // not even the message could be made
    }
    std::fflush(stderr);
    return status;
}

}  // namespace vesk
