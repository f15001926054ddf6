// tracegen: writes a synthetic PC trace, one decimal address per line, for
// the profiler benchmark.
//
//   tracegen samples [seed] > trace
//
// The program counter walks a program of 4096 words the way code runs: mostly
// to the next word, now and then a jump back into a loop or to a random place.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::uint64_t state;

std::uint32_t Next() {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: tracegen samples [seed]\n", stderr);
        return 1;
    }
    const unsigned long long samples = std::strtoull(argv[1], nullptr, 10);
    state = argc == 3 ? std::strtoull(argv[2], nullptr, 10) | 1 : 88172645463325252ull;

    static char buf[1 << 16];
    std::size_t len = 0;
    std::uint32_t pc = 0, loopStart = 0;
    for (unsigned long long i = 0; i < samples; ++i) {
        std::uint32_t r = Next() % 1000;
        if (r < 60) {
            pc = loopStart;  // loop back
        } else if (r < 64) {
            pc = Next() % 4096;  // call or jump elsewhere
            loopStart = pc;
        } else {
            pc = (pc + 1) % 4096;
        }
        char digits[8];
        int n = 0;
        std::uint32_t v = pc;
        do digits[n++] = static_cast<char>('0' + v % 10);
        while ((v /= 10) != 0);
        while (n > 0) buf[len++] = digits[--n];
        buf[len++] = '\n';
        if (len > sizeof buf - 16) {
            if (write(1, buf, len) != static_cast<ssize_t>(len)) return 1;
            len = 0;
        }
    }
    if (len > 0 && write(1, buf, len) != static_cast<ssize_t>(len)) return 1;
    return 0;
}
