// Writing the profile: every listing line behind a prefix of twelve
// characters, "%6.2f %% :  " with the line's share or nine blanks, a colon and
// two blanks without one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "histogram.h"
#include "listing.h"
#include "stats.h"
#include "util/atomic_file.h"

// The profile file, written in large blocks under a temporary name and
// renamed into place by commit(), so that a failed run leaves an earlier
// profile as it was. The first failing write stops all further writing.
class ProfileWriter {
public:
    ProfileWriter() = default;
    ProfileWriter(const ProfileWriter&) = delete;
    ProfileWriter& operator=(const ProfileWriter&) = delete;

    // Creates the temporary file; false if it cannot be.
    bool open(const std::string& path);
    void write(std::string_view bytes);
    bool failed() const { return failed_; }
    // Writes out the rest; false if any write failed.
    bool flush();
    // Puts the complete file in place; false if that failed.
    bool commit();

private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;

    void drain(const char* p, std::size_t n);

    vesk::util::AtomicFile file_;
    bool failed_ = false;
    std::unique_ptr<char[]> buf_;
    std::size_t len_ = 0;
};

// Room for any prefix SharePrefix writes.
constexpr std::size_t kMaxPrefix = 64;

// The twelve characters in front of a line whose share is value: with the
// share when it is at least 0.01 (compared in double precision), otherwise,
// and when it is not a number, without. Returns the prefix's length.
std::size_t SharePrefix(float value, char* out);

// Streams every line of the listing to the profile with its prefix, and to
// stats when it is given.
void WriteProfile(LineReader& sym, const Histogram& histogram, ProfileWriter& profile,
                  ListingStats* stats = nullptr);
