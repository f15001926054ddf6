// veskprof: counts the word addresses of a PC trace and writes the program's
// listing back out with each listed word's share of all samples in front.
//
//   veskprof tracefile symfile outputfile

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "histogram.h"
#include "listing.h"
#include "profile.h"
#include "trace.h"

namespace {

constexpr const char* kUsage = "USAGE: veskprof tracefile symfile outputfile\n";

// Opens a file for reading. A directory is no file to read and counts as one
// that cannot be opened.
int OpenForReading(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The status after printing on standard output: a failed write is a failure.
int StdoutStatus() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fputs("veskprof: cannot write standard output\n", stderr);
    return 1;
}

// Memory runs out only for an enormous listing line: a message, status 1.
void OnOutOfMemory() {
    std::fputs("veskprof: out of memory\n", stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(OnOutOfMemory);
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return StdoutStatus();
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::fputs("veskprof " VESK_VERSION "\n", stdout);
        return StdoutStatus();
    }
    if (argc != 4) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string traceName = argv[1];
    const std::string symName = argv[2];
    const std::string profileName = argv[3];

    // The profile is opened last, so a missing trace or listing leaves no
    // profile file behind.
    const int pctrace = OpenForReading(traceName);
    if (pctrace < 0) {
        std::fprintf(stderr, "Could not open pc trace file: %s\n", traceName.c_str());
        return 1;
    }
    const int sym = OpenForReading(symName);
    if (sym < 0) {
        std::fprintf(stderr, "Could not open sym file: %s\n", symName.c_str());
        return 1;
    }
    ProfileWriter profile;
    if (!profile.open(profileName)) {
        std::fprintf(stderr, "Could not open profil file:%s\n", profileName.c_str());
        return 1;
    }

    auto pcoccur = std::make_unique<Tally>();
    if (!CountTrace(pctrace, *pcoccur)) {
        std::fprintf(stderr, "Could not read pc trace file: %s\n", traceName.c_str());
        return 1;
    }
    ::close(pctrace);
    if ((*pcoccur)[kOutside] > 0) {
        std::fprintf(stderr, "Warning: %lld trace values outside 0 to 65535 ignored\n",
                     static_cast<long long>((*pcoccur)[kOutside]));
    }

    auto histogram = std::make_unique<Histogram>();
    ComputeHistogram(*pcoccur, *histogram);

    LineReader listing(sym);
    WriteProfile(listing, *histogram, profile);
    ::close(sym);
    if (listing.failed()) {
        profile.close();
        std::fprintf(stderr, "Could not read sym file: %s\n", symName.c_str());
        return 1;
    }
    if (!profile.close()) {
        std::fprintf(stderr, "Could not write profile file: %s\n", profileName.c_str());
        return 1;
    }
    return 0;
}
