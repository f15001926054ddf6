// The machine's registers, one row each: the number the words carry, the
// name the listing shows and the source spells (in any case), and the token
// the scanner returns for it. The general registers G0, G1 and R0 to R7 are
// spelled as a letter and a digit and are scanned as REG by RegisterWord
// (asm/scanner/scanner.cc), which also takes the increment forms; every
// other row is a word of the scanner's keyword table.
#pragma once

#include <array>
#include <string_view>

#include "core/tokens.h"

namespace vesk {

struct Register {
    int number;
    std::string_view name;
    int token;
};

constexpr std::array kRegisters = {
    Register{0, "G0", REG},  Register{1, "G1", REG},  Register{2, "R0", REG},
    Register{3, "R1", REG},  Register{4, "R2", REG},  Register{5, "R3", REG},
    Register{6, "R4", REG},  Register{7, "R5", REG},  Register{8, "R6", REG},
    Register{9, "R7", REG},  Register{10, "BS", BS},  Register{11, "SR", SR},
    Register{12, "PC", PC},  Register{13, "SP", SP},  Register{14, "FIFO", FIFO},
};

// Rows are in number order, from 0, and every token is a token code below
// 320 (the parser keeps the register tokens as a set of 64 bits from 256).
constexpr bool RegistersInOrder() {
    for (std::size_t i = 0; i < kRegisters.size(); ++i) {
        if (kRegisters[i].number != static_cast<int>(i)) return false;
        if (kRegisters[i].token < 256 || kRegisters[i].token >= 256 + 64) return false;
    }
    return true;
}
static_assert(RegistersInOrder());

// The longest name, which the listing's register buffers must hold.
constexpr std::size_t kMaxRegisterName = 4;

}  // namespace vesk
