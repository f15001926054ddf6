// What the scanner asks of the floor that reads directives and macro calls
// above it (asm/stage/). That floor keeps its state in an object of its
// own derived from ScanClient, which ScanState::client holds for the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class ScanClient {
public:
    virtual ~ScanClient() = default;

    // At the start of a statement that may be a macro call: whether a
    // macro of this name is defined (the call's action follows at once).
    virtual bool isMacroName(std::string_view name) = 0;
    // Told when the current input ends, before anything else: true when it
    // was an expansion, which the client then ended (scanning goes on in
    // the input that is current now).
    virtual bool inputEnded() = 0;

    // While some macro is defined, statement lines begin in STMTHEAD, where
    // isMacroName decides; the first bytes and the lengths (63 for any
    // longer) of the macros' names, as sets of bits, refuse most words
    // before it is asked.
    bool macroCalls() const { return macroCalls_; }
    bool mayStartMacro(char first) const {
        const unsigned char c = static_cast<unsigned char>(first);
        return (macroFirst_[c >> 6] >> (c & 63)) & 1;
    }
    bool mayBeMacro(const char* p, std::size_t len) const {
        return mayStartMacro(*p) && ((macroLengths_ >> (len < 63 ? len : 63)) & 1);
    }
    void addMacroName(std::string_view name) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        macroFirst_[c >> 6] |= std::uint64_t{1} << (c & 63);
        macroLengths_ |= std::uint64_t{1} << (name.size() < 63 ? name.size() : 63);
        macroCalls_ = true;
    }
    void clearMacroNames() {
        macroCalls_ = false;
        macroFirst_[0] = macroFirst_[1] = macroFirst_[2] = macroFirst_[3] = 0;
        macroLengths_ = 0;
    }

private:
    bool macroCalls_ = false;
    std::uint64_t macroFirst_[4] = {};
    std::uint64_t macroLengths_ = 0;
};
