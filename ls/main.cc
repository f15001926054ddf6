// veskls: the language server of the assembler's source language, speaking
// the Language Server Protocol on standard input and output.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "server.h"

namespace {

int Print(const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("veskls: cannot write standard output\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return Print(
            "Usage: veskls [--stdio]\n"
            "A language server for veskasm sources: reads the protocol's messages on\n"
            "standard input and answers on standard output. Editors start it.\n");
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Print("veskls " VESK_VERSION "\n");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stdio") != 0) {
            std::fprintf(stderr, "veskls: unknown option: %s\n", argv[i]);
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    // The protocol owns the real standard output; whatever else would be
    // written there goes to standard error.
    int protocol = dup(1);
    if (protocol < 0 || dup2(2, 1) < 0) {
        std::perror("veskls");
        return 1;
    }
    veskls::Server server(0, protocol);
    return server.run();
}
