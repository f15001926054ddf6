// The assembler run: start-up, pass 0, change-over, pass 1, end.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/context.h"
#include "core/report.h"
#include "driver/assembler.h"
#include "parser/parser.h"
#include "scanner/scanner.h"

namespace {

const char kUsage[] =
    "Usage: veskasm [-c] source [output]\n"
    "\n"
    "Assembles source.asm (and the files it includes) in two passes and\n"
    "writes the listing output.sym and the image output.bin. Without an\n"
    "output operand both take the source operand as their base name.\n"
    "\n"
    "  -c         accepted, no effect\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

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

// -c is accepted and does nothing; any other letter draws the complaint
// getopt would print, and is then ignored.
void ShortOptions(int argc, char** argv) {
    optind = 0;  // getopt starts over for every run
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "c")) != -1) {
        if (c == '?') {
            std::string line = argv[0];
            line += ": invalid option -- '";
            line += static_cast<char>(optopt);
            line += "'\n";
            Message(line);
        }
    }
}

void RunPass(int pass) {
    AsmContext& c = ctx();
    c.scan.enter(0);
    c.scan.InitFlag = 0;
    c.Pass = pass;
    c.collectWords = c.listener && pass == 1;
    if (c.listener) c.listener->file(pass, c.scan.levels[0].currentfilename, vesk::Place{});
    yyparse();
    if (c.listener) c.listener->passEnd(pass, c.Address);
}

// Creates an output file, or with writeOutputs off only its stream.
bool OpenOutput(OutStream& s, const std::string& name, bool write) {
    if (write) return s.open(name);
    s.openSink(name);
    return true;
}

// The two passes over the sources given on the command line.
int Run(int argc, char** argv, bool writeOutputs) {
    if (int rc = LongOption(argc, argv); rc >= 0) return rc;
    ShortOptions(argc, argv);
    if (optind >= argc) {
        Message("Too few arguments\n");
        return 1;
    }
    const std::string base = argv[optind];
    const std::string outBase = optind + 1 < argc ? argv[optind + 1] : base;
    const std::string source = base + ".asm";
    const std::string listing = outBase + ".sym";
    const std::string image = outBase + ".bin";

    AsmContext& c = ctx();
    // Pass 0 writes to streams that discard everything.
    c.symout.openDiscard();
    c.binout.openDiscard();
    if (!yyopen(source)) {
        Message("Could not open inputfile: " + source + "\n");
        return 1;
    }
    RunPass(0);

    // Change-over: the listing is created before the image.
    if (!OpenOutput(c.symout, listing, writeOutputs)) {
        Message("Could not open output file: " + listing + "\n");
        return 1;
    }
    if (!OpenOutput(c.binout, image, writeOutputs)) {
        Message("Could not open output file:" + image + "\n");
        AsmExit(1);
    }
    c.Address = 0;
    c.scan.levels[0].LineNo = 0;
    if (!yyopen(source)) {
        Message("Could not open inputfile: " + source + "\n");
        AsmExit(1);
    }
    RunPass(1);

    CloseOutputs();
    return 0;
}

}  // namespace

namespace vesk {

int Assemble(int argc, char** argv, const Options& options) {
    auto context = std::make_unique<AsmContext>();
    if (options.files) context->files = options.files;
    context->listener = options.listener;
    context->printReports = options.printReports;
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
