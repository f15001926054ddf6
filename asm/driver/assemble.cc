// The assembler run: start-up, pass 0, change-over, pass 1, end.

#include "driver/assemble.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "driver/chunks.h"
#include "driver/diagnostics.h"
#include "parser/context.h"
#include "parser/labels.h"
#include "parser/parser.h"
#include "scanner/input.h"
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
    std::fputs("veskasm: cannot write standard output\n", stderr);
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

void OnWriteFailure(const OutStream& s) { OutputWriteFailed(s.name().c_str()); }

// Memory runs out only for an enormous line or name: the run ends like a
// read error of the scanner.
void OnOutOfMemory() { ScannerFailure("out of memory"); }

void RunPass(int pass) {
    ScanState& scan = ctx().scan;
    scan.enter(0);
    scan.InitFlag = 0;
    ctx().Pass = pass;
    yyparse();
}

}  // namespace

void ResetAssembler() {
    ctx().Pass = 0;
    ctx().symout.close();
    ctx().binout.close();
    ScanState& scan = ctx().scan;
    for (Level& lv : scan.levels) {
        CloseInput(lv.in);
        lv.currentfilename.clear();
        StartLevel(lv);
    }
    scan.enter(0);
    scan.restart();
    ctx().Address = 0;
    ctx().symline.clear();
    ctx().tag.clear();
    ctx().HuffmanBaseAdr = 0;
    ctx().hufftables = 0;
    ctx().labeltable.clear();
    ctx().labeltable.no = 0;
    ctx().actionLoc = Loc{};
    optind = 0;  // makes getopt start over
}

int RunAssembler(int argc, char** argv) {
    init();
    if (int rc = LongOption(argc, argv); rc >= 0) return rc;

    // -c is accepted and does nothing; other letters draw getopt's complaint.
    while (getopt(argc, argv, "c") != -1) {
    }
    if (optind >= argc) {
        std::fputs("Too few arguments\n", stderr);
        return 1;
    }
    const std::string base = argv[optind];
    const std::string outBase = optind + 1 < argc ? argv[optind + 1] : base;
    const std::string source = base + ".asm";
    const std::string listing = outBase + ".sym";
    const std::string image = outBase + ".bin";

    OutStream::setFailureHandler(OnWriteFailure);
    std::set_new_handler(OnOutOfMemory);
    // Pass 0 writes to streams that discard everything.
    ctx().symout.openDiscard();
    ctx().binout.openDiscard();
    if (!yyopen(source)) {
        std::fprintf(stderr, "Could not open inputfile: %s\n", source.c_str());
        return 1;
    }

    std::unique_ptr<ChunkedPasses> chunked =
        ChunkedPasses::ForMainFile(source, ChunkSettingsForProcess());
    if (!chunked || !chunked->pass0()) RunPass(0);

    // Change-over: the listing is created before the image.
    if (!ctx().symout.open(listing)) {
        std::fprintf(stderr, "Could not open output file: %s\n", listing.c_str());
        return 1;
    }
    if (!ctx().binout.open(image)) {
        std::fprintf(stderr, "Could not open output file:%s\n", image.c_str());
        AsmExit(1);
    }
    ctx().Address = 0;
    ctx().scan.levels[0].LineNo = 0;
    if (!yyopen(source)) {
        std::fprintf(stderr, "Could not open inputfile: %s\n", source.c_str());
        AsmExit(1);
    }

    if (!chunked || !chunked->pass1()) RunPass(1);

    AsmExit(0);
}
