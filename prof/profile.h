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

// The profile file, written in large blocks. The first failing write stops
// all further writing; close() reports it.
class ProfileWriter {
public:
    ProfileWriter() = default;
    ProfileWriter(const ProfileWriter&) = delete;
    ProfileWriter& operator=(const ProfileWriter&) = delete;
    ~ProfileWriter();

    // Creates or truncates the file; false if it cannot be opened.
    bool open(const std::string& path);
    void write(std::string_view text);
    bool failed() const { return failed_; }
    // Writes out the rest and closes; false if any write or the close failed.
    bool close();

private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;

    void drain(const char* p, std::size_t n);

    int fd_ = -1;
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

// Streams every line of the listing to the profile with its prefix.
void WriteProfile(LineReader& sym, const Histogram& histogram, ProfileWriter& profile);
