// The writers: one function per format, each a single pass over the memory.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "codecs.h"

namespace img {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void Hex4(Sink& out, uint16_t w) {
    char s[4] = {kHex[w >> 12], kHex[(w >> 8) & 15], kHex[(w >> 4) & 15], kHex[w & 15]};
    out.put(std::string_view(s, 4));
}

void Bits(Sink& out, uint16_t w) {
    char s[17];
    for (int i = 0; i < 16; ++i) s[i] = static_cast<char>('0' + ((w >> (15 - i)) & 1));
    s[16] = '\n';
    out.put(std::string_view(s, 17));
}

std::string Counted(const WriteOptions& o, uint64_t depth) {
    return CommentSafe(o.source) + ", " + std::to_string(depth) + (depth == 1 ? " word" : " words");
}

void Readmemh(const Memory& m, Sink& out) {
    for (uint64_t a = 0; a < m.depth; ++a) {
        Hex4(out, m.at(a));
        out.put('\n');
    }
}

void Readmemb(const Memory& m, Sink& out) {
    for (uint64_t a = 0; a < m.depth; ++a) Bits(out, m.at(a));
}

// Runs of equal words as one range each.
void Mif(const Memory& m, const WriteOptions& o, Sink& out) {
    out.put("-- written by veskimg from " + Counted(o, m.depth) + "\n");
    out.put("WIDTH=16;\nDEPTH=" + std::to_string(m.depth) +
            ";\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\n\nCONTENT BEGIN\n");
    char line[64];
    for (uint64_t a = 0; a < m.depth;) {
        uint16_t w = m.at(a);
        uint64_t b = a;
        while (b + 1 < m.depth && m.at(b + 1) == w) ++b;
        int n = a == b ? std::snprintf(line, sizeof line, "\t%04" PRIX64 " : %04X;\n", a, w)
                       : std::snprintf(line, sizeof line,
                                       "\t[%04" PRIX64 "..%04" PRIX64 "] : %04X;\n", a, b, w);
        out.put(std::string_view(line, static_cast<size_t>(n)));
        a = b + 1;
    }
    out.put("END;\n");
}

void Coe(const Memory& m, const WriteOptions& o, Sink& out) {
    out.put("; written by veskimg from " + Counted(o, m.depth) + "\n");
    out.put("memory_initialization_radix=16;\nmemory_initialization_vector=\n");
    for (uint64_t a = 0; a < m.depth; ++a) {
        Hex4(out, m.at(a));
        out.put(a + 1 < m.depth ? ",\n" : ";\n");
    }
    if (m.depth == 0) out.put(";\n");
}

// One record: the byte count, the address, the type, the data, the checksum.
void Record(Sink& out, uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
    uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + (address & 0xFF) + type);
    char s[2 * 255 + 16];
    size_t k = 0;
    auto byte = [&](uint8_t b) {
        s[k++] = kHex[b >> 4];
        s[k++] = kHex[b & 15];
    };
    s[k++] = ':';
    byte(static_cast<uint8_t>(n));
    byte(static_cast<uint8_t>(address >> 8));
    byte(static_cast<uint8_t>(address));
    byte(type);
    for (size_t i = 0; i < n; ++i) {
        byte(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    byte(static_cast<uint8_t>(-sum));
    s[k++] = '\n';
    out.put(std::string_view(s, k));
}

// Eight words a record. Addresses count bytes, or words for ihex-word; an
// extended linear address record starts each 64 Ki of them after the first.
bool Ihex(const Memory& m, const WriteOptions& o, bool word_addresses, Sink& out,
          std::string& error) {
    const uint64_t unit = word_addresses ? 1 : 2;  // address units per word
    if (m.depth * unit > (uint64_t{1} << 32)) {
        error = std::to_string(m.depth) + " words reach past the 4 Gi " +
                (word_addresses ? "words" : "bytes") + " that Intel HEX addresses";
        return false;
    }
    constexpr uint64_t kWordsPerRecord = 8;
    uint64_t upper = 0;
    for (uint64_t a = 0; a < m.depth; a += kWordsPerRecord) {
        uint64_t address = a * unit;
        if (address >> 16 != upper) {
            upper = address >> 16;
            uint8_t ext[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
            Record(out, 4, 0, ext, 2);
        }
        uint8_t data[2 * kWordsPerRecord];
        size_t n = 0;
        for (uint64_t b = a; b < m.depth && b < a + kWordsPerRecord; ++b) {
            uint16_t w = m.at(b);
            uint8_t hi = static_cast<uint8_t>(w >> 8), lo = static_cast<uint8_t>(w);
            data[n++] = o.little_endian ? lo : hi;
            data[n++] = o.little_endian ? hi : lo;
        }
        Record(out, 0, static_cast<uint16_t>(address), data, n);
    }
    Record(out, 1, 0, nullptr, 0);
    return true;
}

void Raw(const Memory& m, const WriteOptions& o, Sink& out) {
    for (uint64_t a = 0; a < m.depth; ++a) {
        uint16_t w = m.at(a);
        char hi = static_cast<char>(w >> 8), lo = static_cast<char>(w);
        out.put(o.little_endian ? lo : hi);
        out.put(o.little_endian ? hi : lo);
    }
}

// The include guard of an array's header: one per name, so that the headers
// of any two arrays can be included together, and never an identifier the
// compiler reserves (none holds two underscores in a row). A name that
// starts with a small letter and has no capital and no underscore at its end
// or beside another is spelt in capitals (prog: VESKIMG_PROG_H). Any other
// name is spelt as written after a 0, which no name of the first kind gives,
// with each underscore as _0 (PROG: VESKIMG_0PROG_H, prog_: VESKIMG_0prog_0_H),
// so that no two names give one guard.
std::string Guard(const std::string& name) {
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    const bool small = !name.empty() && name.front() >= 'a' && name.front() <= 'z' &&
                       name.back() != '_' && name.find("__") == std::string::npos &&
                       std::none_of(name.begin(), name.end(), capital);
    std::string guard = small ? "VESKIMG_" : "VESKIMG_0";
    for (char c : name) {
        if (small)
            guard += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        else
            guard += c == '_' ? "_0" : std::string(1, c);
    }
    return guard + "_H";
}

void C(const Memory& m, const WriteOptions& o, Sink& out) {
    const std::string guard = Guard(o.name);
    std::string n = std::to_string(m.depth);
    out.put("/* written by veskimg from " + Counted(o, m.depth) + " */\n#ifndef " + guard +
            "\n#define " + guard + "\n\n#include <stddef.h>\n#include <stdint.h>\n\n");
    if (m.depth == 0) {
        // C has no empty arrays: one fill word that the length leaves out.
        out.put("static const uint16_t " + o.name + "[1] = {0xFFFF};\n");
    } else {
        out.put("static const uint16_t " + o.name + "[" + n + "] = {\n");
        for (uint64_t a = 0; a < m.depth; ++a) {
            out.put(a % 8 == 0 ? "    0x" : " 0x");
            Hex4(out, m.at(a));
            out.put(a % 8 == 7 || a + 1 == m.depth ? ",\n" : ",");
        }
        out.put("};\n");
    }
    out.put("static const size_t " + o.name + "_length = " + n + ";\n\n#endif\n");
}

}  // namespace

bool WriteReadmemh(const Memory& m, const WriteOptions&, Sink& out, std::string&) {
    Readmemh(m, out);
    return true;
}

bool WriteReadmemb(const Memory& m, const WriteOptions&, Sink& out, std::string&) {
    Readmemb(m, out);
    return true;
}

bool WriteMif(const Memory& m, const WriteOptions& o, Sink& out, std::string&) {
    Mif(m, o, out);
    return true;
}

bool WriteCoe(const Memory& m, const WriteOptions& o, Sink& out, std::string&) {
    Coe(m, o, out);
    return true;
}

bool WriteIhex(const Memory& m, const WriteOptions& o, Sink& out, std::string& error) {
    return Ihex(m, o, false, out, error);
}

bool WriteIhexWord(const Memory& m, const WriteOptions& o, Sink& out, std::string& error) {
    return Ihex(m, o, true, out, error);
}

bool WriteRaw(const Memory& m, const WriteOptions& o, Sink& out, std::string&) {
    Raw(m, o, out);
    return true;
}

bool WriteC(const Memory& m, const WriteOptions& o, Sink& out, std::string&) {
    C(m, o, out);
    return true;
}

}  // namespace img
