// The trace reader in-process, on the threads it is given: a trace large
// enough to be split counts the same on any number of them and stops at the
// same item; on one it is streamed on the calling thread, through the
// descriptor, and on more read in chunks at their offsets (the descriptor's
// position untouched).

#include "trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/run.h"

namespace {

// About 20 MB (five chunks' worth) of samples, each padded with blanks,
// and a bad item at three quarters if bad.
std::string BigTrace(TraceFormat format, bool bad) {
    std::string text;
    const std::size_t size = std::size_t{20} << 20;
    for (unsigned i = 0; text.size() < size; ++i) {
        if (bad && text.size() >= size / 4 * 3) {
            text += "?\n";
            bad = false;
        }
        char item[32];
        std::snprintf(item, sizeof item, format == TraceFormat::Hex ? "%x" : "%u",
                      (i * 7919) % 70000);
        text += item;
        text.append(i % 61, ' ');
        text += '\n';
    }
    return text;
}

TEST(TraceReader, CountsAlikeOnAnyThreadsAndStreamsOnOne) {
    for (TraceFormat format : {TraceFormat::Decimal, TraceFormat::Hex}) {
        for (bool bad : {false, true}) {
            SCOPED_TRACE(std::string(format == TraceFormat::Hex ? "hex" : "decimal") +
                         (bad ? ", a bad item" : ""));
            ScratchDir dir;
            dir.write("t", BigTrace(format, bad));
            auto first = std::make_unique<Tally>();
            TraceResult firstResult;
            for (unsigned threads : {1u, 2u, 5u}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const int fd = ::open(dir.file("t").c_str(), O_RDONLY);
                ASSERT_GE(fd, 0);
                auto counts = std::make_unique<Tally>();
                const TraceResult r = CountTrace(fd, *counts, format, threads);
                const off_t at = ::lseek(fd, 0, SEEK_CUR);
                ::close(fd);
                EXPECT_FALSE(r.readError);
                EXPECT_EQ(r.stop.stopped, bad);
                if (threads == 1) {
                    EXPECT_GT(at, 0);
                    *first = *counts;
                    firstResult = r;
                    continue;
                }
                EXPECT_EQ(at, 0);
                EXPECT_TRUE(*counts == *first);
                EXPECT_EQ(r.stop.offset, firstResult.stop.offset);
                EXPECT_EQ(r.stop.excerpt, firstResult.stop.excerpt);
                EXPECT_EQ(r.unknown, firstResult.unknown);
            }
        }
    }
}

// The samples in order, as the call graph takes them.
class Samples : public SampleSink {
public:
    std::vector<std::uint32_t> taken;
    void take(const std::uint32_t* addresses, std::size_t n) override {
        taken.insert(taken.end(), addresses, addresses + n);
    }
    void takeAt(std::uint32_t address, std::uint64_t) override { taken.push_back(address); }
};

// The samples as a trace of the format named.
std::string Written(std::string_view format, const std::vector<std::uint32_t>& samples) {
    std::string out;
    for (std::uint32_t v : samples) {
        char item[16];
        if (format == "decimal" || format == "hex") {
            std::snprintf(item, sizeof item, format == "hex" ? "%x\n" : "%u\n", v);
            out += item;
        } else if (format == "u16le" || format == "u32le") {
            for (unsigned i = 0; i < (format == "u16le" ? 2u : 4u); ++i)
                out += static_cast<char>(v >> 8 * i);
        } else if (format == "u16be") {
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v);
        } else {
            ADD_FAILURE() << "the test writes no trace in " << format;
        }
    }
    return out;
}

// Every format read through the table's scanners, for the flat profile and
// in order for the call graph, gives the same counts and, in order, the
// samples it holds.
TEST(TraceReader, EveryFormatCountsAlikeInOrder) {
    std::vector<std::uint32_t> samples;
    for (std::uint32_t i = 0; i < 20000; ++i) samples.push_back((i * 7919 + i / 7) % 65536);
    for (int f = 0; f < static_cast<int>(TraceFormat::End); ++f) {
        const TraceFormatRow& row = RowOf(static_cast<TraceFormat>(f));
        if (!row.scanner) continue;  // the value change dump: CountVcd
        SCOPED_TRACE(std::string(row.name));
        ScratchDir dir;
        dir.write("t", Written(row.name, samples));
        auto flat = std::make_unique<Tally>(), ordered = std::make_unique<Tally>();
        Samples sink;
        for (bool inOrder : {false, true}) {
            const int fd = ::open(dir.file("t").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            const TraceResult r = inOrder ? CountTraceInOrder(fd, *ordered, row.format, sink)
                                          : CountTrace(fd, *flat, row.format);
            ::close(fd);
            EXPECT_FALSE(r.readError);
            EXPECT_FALSE(r.stop.stopped);
        }
        EXPECT_EQ(sink.taken, samples);
        EXPECT_TRUE(*flat == *ordered);
        EXPECT_EQ((*flat)[samples[5]], static_cast<std::uint64_t>(
                                           std::count(samples.begin(), samples.end(), samples[5])));
    }
}

}  // namespace
