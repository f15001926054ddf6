// calltrace: writes a program with calls and its full trace for the call
// graph benchmark (callgraph_bench.sh): the source to a file, the address
// of every executed word, one decimal a line, to standard output.
//
//   calltrace [--random] samples source.asm [seed] > trace
//
// The program: a main loop that calls 16 routines; each routine runs a few
// words and a counted loop, calls a routine after it, saves a register on
// the stack and returns. The machine here runs it the way the processor
// would (every word one sample, each loop its count of rounds). With
// --random each loop's branch is taken at random, one time in two, as a
// branch on data would be: shorter calls, more calls per sample.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::uint64_t state = 88172645463325252ull;

std::uint32_t Next() {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
}

enum Kind { kPlain, kCall, kReturn, kBranch, kJump, kPush, kPop };

struct Word {
    Kind kind;
    std::uint32_t target;
};

}  // namespace

int main(int argc, char** argv) {
    const bool random = argc > 1 && std::string(argv[1]) == "--random";
    if (random) {
        --argc;
        ++argv;
    }
    if (argc < 3 || argc > 4) {
        std::fputs("usage: calltrace [--random] samples source.asm [seed] > trace\n", stderr);
        return 1;
    }
    const unsigned long long samples = std::strtoull(argv[1], nullptr, 10);
    if (argc == 4) state = std::strtoull(argv[3], nullptr, 10) | 1;
    constexpr int kRoutines = 16;

    // Every word is one word long: addresses follow the source's lines.
    std::vector<Word> words;
    std::string source;
    std::vector<std::uint32_t> entry(kRoutines);
    std::vector<std::pair<std::size_t, int>> calls;        // word, routine called
    std::vector<std::pair<std::size_t, unsigned>> rounds;  // a loop's branch, its count
    auto emit = [&](Kind kind, const std::string& text, std::uint32_t target = 0) {
        words.push_back({kind, target});
        source += "        " + text + "\n";
    };
    source += "main:\n";
    const auto top = static_cast<std::uint32_t>(words.size());
    source += ".top:\n";
    for (int r = 0; r < kRoutines; ++r) {
        calls.push_back({words.size(), r});
        emit(kCall, "CALL sub" + std::to_string(r));
    }
    emit(kJump, "JUMP .top", top);
    for (int r = 0; r < kRoutines; ++r) {
        source += "sub" + std::to_string(r) + ":\n";
        entry[r] = static_cast<std::uint32_t>(words.size());
        emit(kPush, "PUSH ( R1 )");
        for (unsigned i = 0, n = 2 + Next() % 6; i < n; ++i) emit(kPlain, "NOP");
        // A counted loop: R1 = count, then count rounds.
        const unsigned count = 1 + Next() % 12;
        emit(kPlain, "R1 = " + std::to_string(count));
        const auto loop = static_cast<std::uint32_t>(words.size());
        source += ".loop:\n";
        emit(kPlain, "R1--");
        emit(kBranch, "JUMPNZ .loop", loop);
        rounds.push_back({words.size() - 1, count});
        if (r + 1 < kRoutines) {
            const int callee = r + 1 + static_cast<int>(Next() % (kRoutines - r - 1));
            calls.push_back({words.size(), callee});
            emit(kCall, "CALL sub" + std::to_string(callee));
        }
        emit(kPop, "R1 = POP()");
        emit(kReturn, "RTN");
    }
    for (auto [w, r] : calls) words[w].target = entry[r];
    std::vector<unsigned> count(words.size()), left(words.size());
    for (auto [w, n] : rounds) count[w] = n;
    FILE* f = std::fopen(argv[2], "w");
    if (!f || std::fputs(source.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::perror(argv[2]);
        return 1;
    }

    std::vector<std::uint32_t> stack;
    std::uint32_t pc = 0;
    static char buf[1 << 16];
    std::size_t len = 0;
    for (unsigned long long i = 0; i < samples; ++i) {
        len += static_cast<std::size_t>(std::snprintf(buf + len, 16, "%u\n", pc));
        if (len > sizeof buf - 16) {
            std::fwrite(buf, 1, len, stdout);
            len = 0;
        }
        const Word& w = words[pc];
        std::uint32_t next = pc + 1;
        switch (w.kind) {
            case kPlain:
            case kPush:
            case kPop: break;
            case kCall:
                // Routines call only those after them: the stack stays small.
                stack.push_back(pc + 1);
                next = w.target;
                break;
            case kReturn:
                next = stack.back();
                stack.pop_back();
                break;
            case kBranch:
                // Taken until the count runs out; the count starts again
                // at the next call. At random: taken one time in two.
                if (random) {
                    if (Next() & 1) next = w.target;
                    break;
                }
                if (left[pc] == 0) left[pc] = count[pc];
                if (--left[pc] > 0) next = w.target;
                break;
            case kJump: next = w.target; break;
        }
        pc = next;
    }
    std::fwrite(buf, 1, len, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
