// tracegen: writes a synthetic PC trace for the profiler benchmark, one
// decimal address per line, or in another of veskprof's trace formats.
//
//   tracegen samples [seed [format]] > trace
//
// format: decimal (the default), hex, u16le, or vcd: a value change dump of
// a testbench with the PC (tb.cpu.pc), a clock (tb.clk) and 30 other signals
// of 1 to 32 bits that change on most edges, one sample per rising edge.
//
// The program counter walks a program of 4096 words the way code runs: mostly
// to the next word, now and then a jump back into a loop or to a random place.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (argc < 2 || argc > 4) {
        std::fputs("usage: tracegen samples [seed [decimal|hex|u16le|vcd]]\n", stderr);
        return 1;
    }
    const unsigned long long samples = std::strtoull(argv[1], nullptr, 10);
    state = argc >= 3 ? std::strtoull(argv[2], nullptr, 10) | 1 : 88172645463325252ull;

    const std::string format = argc >= 4 ? argv[3] : "decimal";
    static char buf[1 << 16];
    std::size_t len = 0;
    auto put = [&](const char* text, std::size_t n) {
        if (len + n > sizeof buf) {
            if (write(1, buf, len) != static_cast<ssize_t>(len)) std::exit(1);
            len = 0;
        }
        std::memcpy(buf + len, text, n);
        len += n;
    };
    auto puts = [&](const std::string& text) { put(text.data(), text.size()); };
    // A vector value as the dump writes it: "b" and the bits without
    // leading zeros, a blank and the identifier code.
    auto vector = [&](std::uint32_t v, const char* id) {
        char text[48];
        int n = 0;
        text[n++] = 'b';
        int top = 31;
        while (top > 0 && !(v >> top & 1)) --top;
        for (int b = top; b >= 0; --b) text[n++] = static_cast<char>('0' + (v >> b & 1));
        text[n++] = ' ';
        while (*id) text[n++] = *id++;
        text[n++] = '\n';
        put(text, static_cast<std::size_t>(n));
    };
    constexpr int kOthers = 30;
    const bool vcd = format == "vcd";
    std::uint64_t time = 0, noise = 1;
    if (vcd) {
        std::string head =
            "$date today $end\n$version tracegen $end\n$timescale 1ns $end\n$scope module tb "
            "$end\n";
        head += "$var wire 1 ! clk $end\n";
        for (int i = 0; i < kOthers; ++i) {
            head += "$var wire " + std::to_string(i % 4 == 0 ? 1 : 1 + i) + " " +
                    std::string(1, static_cast<char>('#' + i)) + " s" + std::to_string(i) +
                    " $end\n";
        }
        head +=
            "$scope module cpu $end\n$var reg 16 \" pc [15:0] $end\n$upscope $end\n$upscope $end\n";
        head += "$enddefinitions $end\n#0\n$dumpvars\n0!\nbx \"\n$end\n";
        puts(head);
    }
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
        if (format == "u16le") {
            const char word[2] = {static_cast<char>(pc & 0xFF), static_cast<char>(pc >> 8)};
            put(word, 2);
            continue;
        }
        if (vcd) {
            // The edge samples the PC set at the edge before; then the PC
            // and most other signals change, and the clock falls.
            char stamp[32];
            put(stamp, static_cast<std::size_t>(
                           std::snprintf(stamp, sizeof stamp, "#%llu\n1!\n",
                                         static_cast<unsigned long long>(time += 5))));
            vector(pc, "\"");
            for (int k = 0; k < kOthers; ++k) {
                // Their own numbers, so that the PC walks as in the other formats.
                noise = noise * 6364136223846793005ull + 1442695040888963407ull;
                const std::uint32_t r = static_cast<std::uint32_t>(noise >> 33);
                if (r % 8 == 0) continue;
                const char id[2] = {static_cast<char>('#' + k), 0};
                if (k % 4 == 0) {
                    const char change[3] = {static_cast<char>('0' + (r >> 8 & 1)), id[0], '\n'};
                    put(change, 3);
                } else {
                    vector((r >> 4) & ((2u << k) - 1), id);
                }
            }
            put(stamp, static_cast<std::size_t>(
                           std::snprintf(stamp, sizeof stamp, "#%llu\n0!\n",
                                         static_cast<unsigned long long>(time += 5))));
            continue;
        }
        char digits[8];
        int n = 0;
        std::uint32_t v = pc;
        if (format == "hex") {
            std::snprintf(digits, sizeof digits, "%04x\n", v);
            put(digits, 5);
            continue;
        }
        do digits[n++] = static_cast<char>('0' + v % 10);
        while ((v /= 10) != 0);
        char line[8];
        int m = 0;
        while (n > 0) line[m++] = digits[--n];
        line[m++] = '\n';
        put(line, static_cast<std::size_t>(m));
    }
    if (vcd) puts("#" + std::to_string(time + 5) + "\n1!\n");
    if (len > 0 && write(1, buf, len) != static_cast<ssize_t>(len)) return 1;
    return 0;
}
