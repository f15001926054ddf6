#include "memory.h"

#include "histogram.h"
#include "listing.h"
#include "profile.h"

std::uint64_t ProfileInMemory(std::string_view trace, std::string_view sym, Tally& counts,
                              std::string& profile) {
    TraceScanner scanner(counts);
    if (scanner.scan(trace.data(), trace.data() + trace.size())) scanner.finish();
    const std::uint64_t total = Samples(counts);

    // The lines as LineReader splits a file: the text after the last newline
    // is one more line, also when it is empty.
    profile.clear();
    profile.reserve(sym.size() + 13 * 64);
    char prefix[kMaxPrefix];
    std::size_t pos = 0;
    for (;;) {
        const std::size_t nl = sym.find('\n', pos);
        const std::string_view line =
            sym.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        const long address = ListedAddress(line);
        const float value =
            address < 0 ? 0.0f : HitShare(counts[static_cast<std::size_t>(address)], total);
        profile.append(prefix, SharePrefix(value, prefix));
        profile += line;
        profile += '\n';
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return total;
}
