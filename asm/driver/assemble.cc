// The assembler run: start-up, pass 0, change-over, pass 1, end.

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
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
#include "scanner/scanner.h"
#include "util/atomic_file.h"
#include "util/process.h"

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
    "                    #DEFINE NAME = VALUE (a constant expression; 1 if left out)\n"
    "  --map FILE        write a source map of the run to FILE\n"
    "  --MD FILE         write the dependencies of the outputs to FILE (make,\n"
    "                    ninja deps = gcc)\n"
    "  --fatal-warnings  end the run at the first warning, with status 1\n"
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
};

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
    Message("veskasm: " + what + "\n");
    return 1;
}

// The value of a -D, a constant expression of the source language: decimal
// and "$" numbers, parentheses, and the operators + - * / ^ with one
// precedence, grouping from the right, wrapping at 32 bits.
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
            std::uint32_t v = 0;
            for (std::size_t i = from; i < at_; ++i) {
                const char d = s_[i];
                if (d >= 'a' && d <= 'f') return fail("not a hex number (digits A to F are upper case)");
                v = v * 16 + static_cast<std::uint32_t>(d <= '9' ? d - '0' : d - 'A' + 10);
            }
            return static_cast<int>(v);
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
        *status = BadOption(std::string(option) + " " + name + ": is a directory");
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
        {nullptr, 0, nullptr, 0},
    };
    auto name = [](int c) -> std::string {
        switch (c) {
            case 'h': return "--help";
            case 'V': return "--version";
            case 'm': return "--map";
            case 'M': return "--MD";
            case 'W': return "--fatal-warnings";
            default: return std::string("-") + static_cast<char>(c);
        }
    };
    AsmContext& c = ctx();
    optind = 0;  // getopt starts over for every run
    opterr = 0;
    static const char kShort[] = ":cI:D:";
    int opt;
    while ((opt = getopt_long(argc, argv, kShort, kLong, nullptr)) != -1) {
        if ((opt == 'm' || opt == 'M') && IsOption(optarg, kLong, kShort))
            return BadOption("option " + name(opt) + " needs a file name");
        switch (opt) {
            case 'c':
            case 'h':
            case 'V': break;
            case ':': return BadOption("option " + name(optopt) + " needs a value");
            case 'I': {
                struct stat st;
                const std::string dir = optarg;
                if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return BadOption("-I " + dir + ": not a directory");
                c.includeDirs.push_back(dir);
                break;
            }
            case 'D': {
                const std::string arg = optarg;
                const std::size_t eq = arg.find('=');
                const std::string n = arg.substr(0, eq);
                if (!IsName(n)) return BadOption("-D " + arg + ": not a name");
                int value = 1;
                if (eq != std::string::npos) {
                    std::string why;
                    std::optional<int> v = ConstantExpression(std::string_view(arg).substr(eq + 1)).evaluate(&why);
                    if (!v) return BadOption("-D " + arg + ": " + why);
                    value = *v;
                }
                for (const auto& d : cl->defines)
                    if (d.first == n) return BadOption("-D " + arg + ": " + n + " is defined twice");
                if (static_cast<int>(cl->defines.size()) + 1 >= LabelTable::kEntries)
                    return BadOption("-D " + arg + ": too many definitions");
                cl->defines.emplace_back(n, value);
                break;
            }
            case 'm': cl->map = true, cl->mapFile = optarg; break;
            case 'M': cl->dep = true, cl->depFile = optarg; break;
            case 'W': c.fatalWarnings = true; break;
            case '?':
            default:
                if ((optopt == 'h' || optopt == 'V' || optopt == 'W') &&
                    std::strncmp(argv[optind - 1], "--", 2) == 0 &&
                    std::strchr(argv[optind - 1], '=') != nullptr) {
                    // A long option without a value, given one.
                    return BadOption("option " + name(optopt) + " takes no value");
                } else if (optopt == 0) {
                    Message(std::string(argv[0]) + ": unrecognized option '" + argv[optind - 1] + "'\n");
                } else {
                    Message(std::string(argv[0]) + ": invalid option -- '" +
                            static_cast<char>(optopt) + "'\n");
                }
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
    const unsigned needs = c.listener ? c.listener->needs() : 0;
    c.tellStatements = c.listener && pass == 1;
    c.collectWords = c.tellStatements && (needs & vesk::Listener::kStatementWords);
    c.referencePlaces = needs & vesk::Listener::kReferencePlaces;
    if (c.listener) c.listener->file(pass, c.scan.levels[0].currentfilename, vesk::Place{});
    // -D: defined before the first source line, as "#DEFINE NAME = VALUE".
    for (const auto& [name, value] : cl.defines) {
        if (pass == 0) c.labeltable.add(name, value);
        if (c.listener) c.listener->symbol(pass, name, true, value, vesk::Place{});
    }
    yyparse();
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
    if (error == vesk::kNotRegularFile) ReportDetail("Not a regular file: %s\n", source.c_str());
    Message("Could not open inputfile: " + source + "\n");
    return false;
}

// No output may be a file the run read: the first that is, is refused.
bool OutputsAreNotInputs(const std::vector<std::string>& outputs) {
    std::vector<vesk::util::FileId> inputs;
    for (const auto& [dev, ino] : ctx().inputIds) inputs.push_back({dev, ino});
    for (const std::string& out : outputs) {
        if (out.empty() || !vesk::util::IsAnyOf(out, inputs)) continue;
        Message("Output file is also an input file: " + out + "\n");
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

// The two passes over the sources given on the command line.
int Run(int argc, char** argv, bool writeOutputs) {
    if (int rc = LongOption(argc, argv); rc >= 0) return rc;
    CommandLine cl;
    if (int rc = ParseOptions(argc, argv, &cl); rc >= 0) return rc;
    if (optind >= argc) {
        Message("Too few arguments\n");
        return 1;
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
    vesk::util::AtomicFile mapOut, depOut;
    auto create = [writeOutputs](bool wanted, vesk::util::AtomicFile& out,
                                 const std::string& name) {
        if (!writeOutputs || !wanted || out.open(name)) return true;
        Message("Could not open output file: " + name + "\n");
        return false;
    };
    if (!create(cl.map, mapOut, cl.mapFile) || !create(cl.dep, depOut, cl.depFile)) return 1;
    if (!OpenOutput(c.symout, listing, writeOutputs)) {
        Message("Could not open output file: " + listing + "\n");
        return 1;
    }
    if (!OpenOutput(c.binout, image, writeOutputs)) {
        Message("Could not open output file:" + image + "\n");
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
    if (map && !(map->write(mapOut) && mapOut.commit())) {
        Message("Could not write output file: " + cl.mapFile + "\n");
        return 1;
    }
    if (cl.dep) {
        std::vector<std::string> prerequisites;
        std::unordered_set<std::string> seen;
        for (const std::string& name : c.inputNames)
            if (seen.insert(name).second) prerequisites.push_back(name);
        if (!(vesk::WriteDependencies(depOut, {image, listing}, prerequisites) &&
              depOut.commit())) {
            Message("Could not write output file: " + cl.depFile + "\n");
            return 1;
        }
    }
    return 0;
}

}  // namespace

namespace vesk {

int Assemble(int argc, char** argv, const Options& options) {
    auto context = std::make_unique<AsmContext>();
    if (options.files) context->files = options.files;
    context->listener = options.listener;
    context->printReports = options.printReports;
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
