// The framing of messages: headers, bodies, and frames that are broken;
// the reading of a body.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "jsonrpc.h"

namespace veskls {
namespace {

// The frames a reader finds in the bytes, as "M:body", "B" or "E".
std::vector<std::string> Frames(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        // In small pieces: a frame may arrive in any number of reads.
        for (std::size_t i = 0; i < bytes.size(); i += 7) {
            std::size_t n = std::min<std::size_t>(7, bytes.size() - i);
            EXPECT_EQ(write(fds[1], bytes.data() + i, n), static_cast<ssize_t>(n));
        }
        close(fds[1]);
    });
    FrameReader reader(fds[0]);
    std::vector<std::string> out;
    for (;;) {
        std::string body;
        FrameReader::Result r = reader.next(&body);
        if (r == FrameReader::Result::End) break;
        out.push_back(r == FrameReader::Result::Message ? "M:" + body : "B");
    }
    writer.join();
    close(fds[0]);
    return out;
}

TEST(Framing, MessagesAndBrokenFrames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Frames("Content-Length: 2\r\n\r\n{}Content-Length: 4\r\n\r\nnull"), (V{"M:{}", "M:null"}));
    // Other headers, any letter case, a bare line feed.
    EXPECT_EQ(Frames("Content-Type: x\r\ncontent-length:3\n\n[1]"), (V{"M:[1]"}));
    // No length, a length that is no number: the frame is refused, the next read.
    EXPECT_EQ(Frames("Content-Type: x\r\n\r\nContent-Length: 2\r\n\r\n{}"), (V{"B", "M:{}"}));
    EXPECT_EQ(Frames("Content-Length: -4\r\n\r\nContent-Length: 1x\r\n\r\nContent-Length: 1\r\n\r\n1"),
              (V{"B", "B", "M:1"}));
    EXPECT_EQ(Frames("garbage\r\n\r\nContent-Length: 1\r\n\r\n1"), (V{"B", "M:1"}));
    // A body cut short by the end of the input.
    EXPECT_EQ(Frames("Content-Length: 10\r\n\r\n{}"), V{});
    // A header line without end is not kept in memory.
    EXPECT_EQ(Frames(std::string(100000, 'x') + "\r\n\r\nContent-Length: 1\r\n\r\n1"), (V{"B", "M:1"}));
}

// A frame with one broken header line: where its one length is known, the
// body is passed over; where it is not, the next frame starts at the next
// "Content-Length", even one right after the body. Either way the frames
// after it are read.
TEST(Framing, ABrokenHeaderLosesOneFrameOnly) {
    using V = std::vector<std::string>;
    const std::string next = "Content-Length: 1\r\n\r\n1";
    const std::string longLine =
        "X-Padding: " + std::string(FrameReader::kMaxHeaderLine * 9, 'x') + "\r\n";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a line without a colon", "Content-Length: 2\r\nno colon\r\n\r\n{}"},
        {"a line without a colon first", "no colon\r\nContent-Length: 2\r\n\r\n{}"},
        {"the length twice", "Content-Length: 2\r\ncontent-length: 2\r\n\r\n{}"},
        {"two lengths that differ", "Content-Length: 2\r\nContent-Length: 30\r\n\r\n{}"},
        {"a line longer than a read, after the length",
         "Content-Length: 2\r\n" + longLine + "\r\n{}"},
        {"a line longer than a read, before the length", longLine + "Content-Length: 2\r\n\r\n{}"},
        {"a length longer than a line",
         "Content-Length: " + std::string(FrameReader::kMaxHeaderLine * 2, '0') + "2\r\n\r\n{}"},
        {"no length, a body", "Content-Type: x\r\n\r\n{\"content\": 1}"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Frames(k.bytes + next + next), (V{"B", "M:1", "M:1"}));
    }
}

TEST(Framing, AnOversizedBodyIsSkippedUnread) {
    std::string big = "Content-Length: " + std::to_string(FrameReader::kMaxBody + 1) + "\r\n\r\n";
    std::string bytes = big + std::string(FrameReader::kMaxBody + 1, ' ') + "Content-Length: 1\r\n\r\n7";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < bytes.size()) {
            ssize_t w = write(fds[1], bytes.data() + at, std::min<std::size_t>(1 << 20, bytes.size() - at));
            if (w <= 0) break;
            at += static_cast<std::size_t>(w);
        }
        close(fds[1]);
    });
    FrameReader reader(fds[0]);
    std::string body;
    EXPECT_EQ(reader.next(&body), FrameReader::Result::BadFrame);
    EXPECT_EQ(reader.next(&body), FrameReader::Result::Message);
    EXPECT_EQ(body, "7");
    writer.join();
    close(fds[0]);
}

TEST(Framing, WrittenFramesAndTextThatIsNoUtf8) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FrameWriter writer(fds[1]);
    writer.send(json{{"a", std::string("\xe9t\xc3\xa9")}});
    close(fds[1]);
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    std::string frame(buf, static_cast<std::size_t>(n));
    // The stray byte becomes U+FFFD; the length counts the bytes.
    std::string body = "{\"a\":\"\xef\xbf\xbdt\xc3\xa9\"}";
    EXPECT_EQ(frame, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// A message with a long string (a document's text) reads as the library
// reads it, the long string taken in one pass: the same value, or the same
// refusal.
TEST(ParseMessage, LongStringsReadAsTheLibraryReadsThem) {
    const std::string k(5000, 'k');
    const std::string cases[] = {
        // The shapes of didOpen and didChange, and strings in arrays.
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///p.asm","text":")" +
            std::string(6000, 'x') + R"("}}})",
        R"({"params":{"contentChanges":[{"text":")" + k +
            R"("},{"range":{"start":{"line":1}},"text":")" + k + R"(y"}]}, "x" : [ 1 , ")" + k +
            R"(" , true ] })",
        // Every escape, a surrogate pair, raw UTF-8 of two, three and four bytes.
        R"({"text":")" + k + R"(\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00\u0000 é € 😀"})",
        // A long key, and a long string as the whole message.
        R"({")" + k + R"(":")" + k + R"("})",
        "\"" + k + "\"",
        // What the library refuses: a raw control character, a lone
        // surrogate, a bad escape, bytes that are no UTF-8, an overlong form,
        // an unterminated string, a body cut short.
        R"({"text":")" + k + "\t" + R"("})",
        R"({"text":")" + k + R"(\ud83d"})",
        R"({"text":")" + k + R"(\ude00"})",
        R"({"text":")" + k + R"(\x"})",
        R"({"text":")" + k + "\xff" + R"("})",
        R"({"text":")" + k + "\xc0\xaf" + R"("})",
        R"({"text":")" + k + "\xed\xa0\x80" + R"("})",
        R"({"text":")" + k,
        R"({"text":")" + k + R"(")",
        R"({"text":")" + k + R"(" "y":1})",
        // A key given twice: the library keeps the last.
        R"({"text":")" + k + R"(","text":"short"})",
        R"({"text":"short","text":")" + k + R"("})",
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.substr(0, 40) + " ... " +
                     body.substr(body.size() > 40 ? body.size() - 40 : 0));
        const json want = json::parse(body, nullptr, false);
        const json got = ParseMessage(body);
        EXPECT_EQ(got.is_discarded(), want.is_discarded());
        if (!want.is_discarded()) {
            EXPECT_EQ(got, want);
        }
    }
}

}  // namespace
}  // namespace veskls
