/*
 * Writes the listing back out with a share prefix before each line. WriteProfile takes a line,
 * looks up its address in the histogram and passes prefix, line and newline to ProfileWriter,
 * which gathers them in one buffer for the file. The calls go open, write, flush, commit; commit
 * does not empty the buffer, so flush must come before it.
 */
#include "profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

bool ProfileWriter::open(const std::string& path) {
    if (!file_.open(path)) return false;
    buf_.reset(new char[kCapacity]);
    return true;
}

void ProfileWriter::drain(const char* p, std::size_t n) {
    if (n > 0 && !failed_ && !file_.write(p, n)) failed_ = true;
}

void ProfileWriter::write(std::string_view bytes) {
    // len_ never exceeds kCapacity, so the subtraction cannot wrap.
    if (bytes.size() <= kCapacity - len_) {
        std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
        len_ += bytes.size();
        return;
    }
    drain(buf_.get(), len_);
    len_ = 0;
    // The older bytes are already drained, so a block this large can bypass the buffer without
    // changing the order.
    if (bytes.size() >= kCapacity) {
        drain(bytes.data(), bytes.size());
    } else {
        std::memcpy(buf_.get(), bytes.data(), bytes.size());
        len_ = bytes.size();
    }
}

bool ProfileWriter::flush() {
    drain(buf_.get(), len_);
    len_ = 0;
    return !failed_;
}

bool ProfileWriter::commit() {
    if (failed_) {
        file_.discard();
        return false;
    }
    return file_.commit();
}

namespace {

// "%6.2f" of a share without printf. printf rounds the exact binary value of
// the float (widened to double) to hundredths, ties to even; so does this,
// in integers: value = mantissa * 2^-shift. Returns false where the result
// would not fit six places, or the float is not an ordinary one.
bool FormatHundredths(float value, char* out) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int exponent = static_cast<int>(bits >> 23) & 0xFF;
    // 150 is the exponent bias 127 plus the 23 fraction bits: 1.0 has exponent 127 and shift 23.
    const int shift = 150 - exponent;
    if (exponent == 0 || exponent == 0xFF || shift < 1 || shift > 40) return false;
    const std::uint64_t scaled = ((bits & 0x7FFFFFu) | 0x800000u) * std::uint64_t{100};
    std::uint64_t hundredths = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    // 0.125 scales to 12.5 hundredths, a tie, and stays at the even 12; 0.375 gives 37.5 and goes
    // up to 38.
    if (rest > half || (rest == half && (hundredths & 1))) ++hundredths;
    if (hundredths > 99999) return false;

    const auto whole = static_cast<unsigned>(hundredths / 100);
    const auto cents = static_cast<unsigned>(hundredths % 100);
    out[0] = whole >= 100 ? static_cast<char>('0' + whole / 100) : ' ';
    out[1] = whole >= 10 ? static_cast<char>('0' + whole / 10 % 10) : ' ';
    out[2] = static_cast<char>('0' + whole % 10);
    out[3] = '.';
    out[4] = static_cast<char>('0' + cents / 10);
    out[5] = static_cast<char>('0' + cents % 10);
    return true;
}

}  // namespace

std::size_t SharePrefix(float value, char* out) {
    static constexpr std::string_view kWithout = "         :  ";
    static constexpr std::string_view kAfterShare = " % :  ";
    // Not a number fails this comparison too.
    if (!(static_cast<double>(value) >= 0.01)) {
        std::memcpy(out, kWithout.data(), kWithout.size());
        return kWithout.size();
    }
    if (FormatHundredths(value, out)) {
        std::memcpy(out + 6, kAfterShare.data(), kAfterShare.size());
        return 6 + kAfterShare.size();
    }
    // Reached for shares FormatHundredths declines, such as 1000. snprintf returns the length it
    // wanted, hence the bound.
    int n = std::snprintf(out, kMaxPrefix, "%6.2f %% :  ", static_cast<double>(value));
    return n > 0 ? std::min(static_cast<std::size_t>(n), kMaxPrefix - 1) : 0;
}

void WriteProfile(LineReader& sym, const Histogram& histogram, ProfileWriter& profile,
                  ListingStats* stats) {
    char prefix[kMaxPrefix];
    std::string_view line;
    // Testing failed() first also stops reading the listing once a write has failed.
    while (!profile.failed() && sym.next(line)) {
        const long address = ListedAddress(line);
        if (stats) stats->line(line, address);
        const float value = address < 0 ? 0.0f : histogram[static_cast<std::size_t>(address)];
        profile.write({prefix, SharePrefix(value, prefix)});
        profile.write(line);
        // Every line gets a newline, so a listing "a\n", which has two lines, yields a profile
        // ending in a bare prefix and a newline.
        profile.write("\n");
    }
}
