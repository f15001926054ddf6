// The trace reader in-process, on the threads it is given: a trace large
// enough to be split counts the same on any number of them and stops at the
// same item; on one it is streamed on the calling thread, through the
// descriptor, and on more read in chunks at their offsets (the descriptor's
// position untouched).

#include "trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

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

}  // namespace
