// veskimg end to end: every format there and back, the exact text of each
// writer for a small image, and the errors of every reader and of the
// command line. The formats against their real consumers: consumers.sh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

// The build passes the paths of the three programs in as macros. The tests run them as separate
// processes, so what is checked is exit status, standard error and the files left behind, not
// internal functions.
const std::string kImg = VESKIMG_PATH;
const std::string kAsm = VESKASM_PATH;
const std::string kDis = VESKDIS_PATH;

// Spells a word as sixteen binary digits, most significant bit first: 0x8000 >> i picks bit 15 for
// s[0] and bit 0 for s[15], so Bits(5) is 0000000000000101.
std::string Bits(uint16_t w) {
    std::string s(16, '0');
    for (int i = 0; i < 16; ++i)
        if (w & (0x8000 >> i)) s[i] = '1';
    return s;
}

// The canonical image of these words: sixteen bits a line, no blanks.
std::string Canonical(const std::vector<uint16_t>& words) {
    std::string s;
    // A word takes exactly 17 characters, sixteen digits and a line feed. The round trip test
    // divides by 17 to get a word count back from a text.
    for (uint16_t w : words) s += Bits(w) + "\n";
    return s;
}

// Turns an image as the assembler writes it, where the second word of a long call is indented,
// into the form of Canonical so that the two can be compared as strings. Each line must end in a
// line feed, since the next one is taken to start right after it, and must hold something other
// than blanks, since substr throws when find_first_not_of finds nothing. An empty image gives an
// empty string.
std::string WithoutIndent(const std::string& image) {
    std::string s;
    for (size_t pos = 0; pos < image.size();) {
        size_t nl = image.find('\n', pos);
        std::string line = image.substr(pos, nl - pos);
        s += line.substr(line.find_first_not_of(' ')) + "\n";
        pos = nl + 1;
    }
    return s;
}

// Counts the names directly in the scratch directory; the iterator leaves out . and .. by itself.
// Tests compare the count with the files they know of, so a stray temporary file shows up whatever
// it is called.
size_t Entries(const ScratchDir& d) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()));
}

// The images the round trips take: the examples (with their long calls),
// every word once, and no word at all.
struct Named {
    std::string name, image;
};
// Builds the inputs in memory, so they do not depend on the scratch directory used here once the
// function has returned. The examples are found by listing the directory, so a new .asm file there
// joins the round trips by itself.
std::vector<Named> Images() {
    std::vector<Named> images;
    ScratchDir d;
    for (const auto& e : fs::directory_iterator(std::string(SOURCE_DIR) + "/examples")) {
        if (e.path().extension() != ".asm") continue;
        std::string name = e.path().stem().string();
        // The assembler gets both names without an extension: it finds the source from SOURCE_DIR
        // and its image is then read as name.bin.
        RunResult r = RunProgram(kAsm, {"examples/" + name, d.file(name)}, SOURCE_DIR);
        // This has to be an EXPECT: the ASSERT macros return without a value, which a function
        // returning a vector cannot do.
        EXPECT_EQ(r.status, 0) << r.err;
        images.push_back({name, d.read(name + ".bin")});
    }
    std::vector<uint16_t> all;
    // The counter is wider than a word on purpose. A uint16_t would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (uint32_t w = 0; w <= 0xFFFF; ++w) all.push_back(static_cast<uint16_t>(w));
    images.push_back({"all", Canonical(all)});
    images.push_back({"empty", ""});
    return images;
}

// Text image -> format -> text image gives the canonical image, for every
// readable format, in both byte orders where there are two, and padded by
// --depth (beyond 64 Ki words, so that the word addresses need extended
// records too).
TEST(ImgRoundTrip, EveryReadableFormat) {
    const std::vector<Named> images = Images();
    // Two images are made up, so at least three means that at least one example was found and
    // assembled into the list.
    ASSERT_GE(images.size(), 3u);
    bool long_call = false;
    for (const Named& im : images) {
        // A run of twenty blanks is the indent of a long call's second word. One image that has it
        // is enough, and the check after the loop fails if none did, because then the dropping of
        // blanks was not exercised.
        long_call |= im.image.find(std::string(20, ' ')) != std::string::npos;
        for (const char* format : {"readmemh", "mif", "ihex", "ihex-word", "raw"}) {
            // The number of strings in extra tells the three variants apart below: none for the
            // plain run, one for the byte order flag, two for --depth and its value.
            for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
                     {}, {"--little-endian"}, {"--depth", "70000"}}) {
                std::string f = format;
                // The byte order flag is an error for the text formats that hold whole words, as
                // the Mistakes test checks, so that variant is run only for the three formats that
                // accept it.
                if (extra.size() == 1 && f != "ihex" && f != "ihex-word" && f != "raw") continue;
                SCOPED_TRACE(im.name + " " + f + (extra.empty() ? "" : " " + extra[0]));
                ScratchDir d;
                d.write("in.bin", im.image);
                std::vector<std::string> args = {"-f", f};
                args.insert(args.end(), extra.begin(), extra.end());
                args.insert(args.end(), {"in.bin", "out"});
                RunResult r = RunProgram(kImg, args, d.path());
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                args = {"--from", f};
                // The reader must be told the same byte order as the writer, or each word would
                // come back with its bytes swapped. --depth is not repeated, since the padding is
                // by now ordinary words in the file.
                if (extra.size() == 1) args.push_back(extra[0]);
                args.insert(args.end(), {"out", "back.bin"});
                r = RunProgram(kImg, args, d.path());
                ASSERT_EQ(r.status, 0) << r.err;
                std::string want = WithoutIndent(im.image);
                // With --depth the expected image grows by fill words of 0xFFFF up to 70000. For
                // the image of all words that is 70000 - 65536 = 4464 more lines; for the empty
                // image, all 70000 lines are fill.
                if (extra.size() == 2) {
                    size_t words = want.size() / 17;
                    for (size_t i = words; i < 70000; ++i) want += Bits(0xFFFF) + "\n";
                }
                // Comparing inside EXPECT_TRUE keeps a failure short. EXPECT_EQ would print both
                // strings, and a padded image is 70000 * 17 characters, over a megabyte.
                EXPECT_TRUE(d.read("back.bin") == want) << "the image did not come back";
                // The three are in.bin, out and back.bin.
                EXPECT_EQ(Entries(d), 3u) << "a temporary file was left";
            }
        }
        // readmemb is the canonical image itself.
        ScratchDir d;
        // This format is only written, not read back, so its output is compared directly with the
        // image instead of going through --from.
        d.write("in.bin", im.image);
        ASSERT_EQ(RunProgram(kImg, {"-f", "readmemb", "in.bin", "out"}, d.path()).status, 0);
        EXPECT_TRUE(d.read("out") == WithoutIndent(im.image)) << im.name;
        // COE, which nothing here reads: its vector, word by word, is the image.
        ASSERT_EQ(RunProgram(kImg, {"-f", "coe", "in.bin", "out.coe"}, d.path()).status, 0);
        std::string coe = d.read("out.coe");
        const std::string vector = "memory_initialization_vector=\n";
        // The radix line must come directly before the vector line. The values can then be parsed
        // as base 16 further down.
        ASSERT_NE(coe.find("\nmemory_initialization_radix=16;\n" + vector), std::string::npos);
        std::istringstream words(coe.substr(coe.find(vector) + vector.size()));
        std::vector<uint16_t> values;
        for (std::string item; std::getline(words, item);) {
            // An image without words is written as a lone semicolon. It is accepted only as the
            // first item, so a semicolon on a line of its own after some values fails the length
            // check below.
            if (item == ";" && values.empty()) break;  // an empty vector
            // Four hexadecimal digits and one separator, such as FE40, with its comma.
            ASSERT_EQ(item.size(), 5u) << item;
            char end = item.back();
            values.push_back(
                static_cast<uint16_t>(std::stoul(item.substr(0, item.size() - 1), nullptr, 16)));
            // After getline has taken an item, peek sees the end of the text only if that item was
            // the last. So the last must end in a semicolon and the ones before it in a comma.
            EXPECT_EQ(end, words.peek() == EOF ? ';' : ',') << item;
        }
        EXPECT_TRUE(Canonical(values) == WithoutIndent(im.image)) << im.name << ": the COE differs";
    }
    EXPECT_TRUE(long_call) << "no example has a long call: the blanks went untested";
}

// An image read back from another flow disassembles, and the source
// assembles to its words.
TEST(ImgRoundTrip, ReadBackImageDisassembles) {
    ScratchDir d;
    ASSERT_EQ(RunProgram(kAsm, {"examples/decoder", d.file("dec")}, SOURCE_DIR).status, 0);
    ASSERT_EQ(RunProgram(kImg, {"-f", "ihex-word", "dec.bin", "dec.hex"}, d.path()).status, 0);
    ASSERT_EQ(RunProgram(kImg, {"--from", "ihex-word", "dec.hex", "back.bin"}, d.path()).status, 0);
    RunResult r = RunProgram(kDis, {"back.bin", "src"}, d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(RunProgram(kAsm, {"src", "re"}, d.path()).status, 0);
    // Only the assembler's output can hold indented words. back.bin comes from veskimg and must
    // already be without them, so it is compared as it stands.
    EXPECT_EQ(WithoutIndent(d.read("re.bin")), d.read("back.bin"));
}

// The exact text of each writer for a long call, a run of fill words and a
// last word, padded to seven words.
TEST(ImgWriters, ExactText) {
    // The five words are chosen to show one thing each: FE40 and the indented 0005 form the long
    // call, whose blanks must not reach the output, the two FFFF equal the fill value, and 1234
    // separates them from the padding. Its two bytes also differ, so a wrong byte order shows.
    const std::string image = Bits(0xFE40) + "\n" + std::string(20, ' ') + Bits(0x0005) + "\n" +
                              Bits(0xFFFF) + "\n" + Bits(0xFFFF) + "\n" + Bits(0x1234) + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    // The ihex checksum is the negated sum of the bytes before it: 0E + FE + 40 + 05 + 4 * FF + 12
    // + 34 + 4 * FF is 98F, and 100 - 8F gives 71. Swapping bytes within words leaves the sum
    // alone, so both byte orders end in 71. The ihex and ihex-word texts agree because the single
    // record starts at address 0 in either unit. The raw strings are built with an explicit length
    // of 14, since a zero byte inside would otherwise end them early.
    const Case cases[] = {
        {{"-f", "readmemh"}, "FE40\n0005\nFFFF\nFFFF\n1234\nFFFF\nFFFF\n"},
        {{"-f", "mif"},
         "-- written by veskimg from p.bin, 7 words\n"
         "WIDTH=16;\nDEPTH=7;\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\n\nCONTENT BEGIN\n"
         "\t0000 : FE40;\n\t0001 : 0005;\n\t[0002..0003] : FFFF;\n\t0004 : 1234;\n"
         "\t[0005..0006] : FFFF;\nEND;\n"},
        {{"-f", "coe"},
         "; written by veskimg from p.bin, 7 words\n"
         "memory_initialization_radix=16;\nmemory_initialization_vector=\n"
         "FE40,\n0005,\nFFFF,\nFFFF,\n1234,\nFFFF,\nFFFF;\n"},
        {{"-f", "ihex"}, ":0E000000FE400005FFFFFFFF1234FFFFFFFF71\n:00000001FF\n"},
        {{"-f", "ihex", "--little-endian"},
         ":0E00000040FE0500FFFFFFFF3412FFFFFFFF71\n:00000001FF\n"},
        {{"-f", "ihex-word"}, ":0E000000FE400005FFFFFFFF1234FFFFFFFF71\n:00000001FF\n"},
        {{"-f", "raw"},
         std::string("\xFE\x40\x00\x05\xFF\xFF\xFF\xFF\x12\x34\xFF\xFF\xFF\xFF", 14)},
        {{"-f", "raw", "--little-endian"},
         std::string("\x40\xFE\x05\x00\xFF\xFF\xFF\xFF\x34\x12\xFF\xFF\xFF\xFF", 14)},
        {{"-f", "c", "--name", "ucode"},
         "/* written by veskimg from p.bin, 7 words */\n"
         "#ifndef VESKIMG_UCODE_H\n#define VESKIMG_UCODE_H\n\n"
         "#include <stddef.h>\n#include <stdint.h>\n\n"
         "static const uint16_t ucode[7] = {\n"
         "    0xFE40, 0x0005, 0xFFFF, 0xFFFF, 0x1234, 0xFFFF, 0xFFFF,\n};\n"
         "static const size_t ucode_length = 7;\n\n#endif\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        ScratchDir d;
        d.write("p.bin", image);
        std::vector<std::string> args = c.args;
        // The depth of 7 adds two fill words to the five of the image. In the MIF text they become
        // a range of their own, 0005..0006.
        args.insert(args.end(), {"--depth", "7", "p.bin", "out"});
        RunResult r = RunProgram(kImg, args, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(d.read("out"), c.want);
    }
}

// The examples of docs/formats.md: after the ```bin block of the image, each
// block named after a format holds what veskimg -f FORMAT, with the options
// that follow the name, writes for it.
TEST(ImgWriters, ManualExamples) {
    std::istringstream doc(ReadFile(std::string(SOURCE_DIR) + "/docs/formats.md"));
    ScratchDir d;
    bool have_image = false;
    int checked = 0;
    std::string line;
    for (int number = 1; std::getline(doc, line); ++number) {
        // Only a fence with text after the backquotes opens a block of interest. A bare fence is
        // passed over.
        if (line.rfind("```", 0) != 0 || line.size() == 3) continue;
        std::istringstream info(line.substr(3));
        std::vector<std::string> words;
        for (std::string w; info >> w;) words.push_back(w);
        const bool image = words[0] == "bin";
        // A block with any other name, raw included, is read through but not checked.
        const bool format = words[0] == "readmemh" || words[0] == "readmemb" || words[0] == "mif" ||
                            words[0] == "coe" || words[0] == "ihex" || words[0] == "ihex-word" ||
                            words[0] == "c";
        std::string text;
        // Reads the body up to the closing fence before the block's kind is acted on, so the lines
        // of an unrelated block are not taken for fences of their own.
        for (; std::getline(doc, line) && line != "```"; ++number) text += line + "\n";
        if (image) {
            // A later bin block overwrites prog.bin, so a format's example is checked against the
            // nearest image above it.
            d.write("prog.bin", text);
            have_image = true;
        }
        if (!format) continue;
        SCOPED_TRACE("formats.md, the block of line " + std::to_string(number));
        ASSERT_TRUE(have_image) << "a format's example before the ```bin block";
        std::vector<std::string> args = {"-f"};
        // The words after the fence are passed on as they stand: a block headed ihex
        // --little-endian runs veskimg -f ihex --little-endian prog.bin out.
        args.insert(args.end(), words.begin(), words.end());
        args.insert(args.end(), {"prog.bin", "out"});
        RunResult r = RunProgram(kImg, args, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(d.read("out"), text);
        ++checked;
    }
    // Without a lower bound the test would pass on a manual whose examples had been removed or
    // whose fences were no longer recognised.
    EXPECT_GE(checked, 7);
}

// Records past 64 Ki address units start with an extended linear address.
TEST(ImgWriters, ExtendedAddresses) {
    ScratchDir d;
    std::string image;
    // 0x8001 words are 0x10002 bytes, so exactly one word, 8000, lies past the first 64 Ki byte
    // addresses. The record before it starts at FFF0 and ends at FFFF; then the upper address half
    // 0001 is set and the word follows at offset 0000.
    for (int i = 0; i < 0x8001; ++i) image += Bits(static_cast<uint16_t>(i)) + "\n";
    d.write("p.bin", image);
    ASSERT_EQ(RunProgram(kImg, {"-f", "ihex", "p.bin", "out"}, d.path()).status, 0);
    std::string hex = d.read("out");
    EXPECT_NE(hex.find(":10FFF0007FF87FF97FFA7FFB7FFC7FFD7FFE7FFF2D\n:020000040001F9\n"
                       ":0200000080007E\n:00000001FF\n"),
              std::string::npos)
        << hex.substr(hex.size() - 200);
    // Here an address counts words, so 0x8001 words would not need an extended address. The depth
    // of 0x10008 adds fill up to eight words past 0x10000, which make up the one full record after
    // the extended address. Its checksum is 00, since 10 + 16 * FF is 1000.
    ASSERT_EQ(RunProgram(kImg, {"-f", "ihex-word", "--depth", "0x10008", "p.bin", "out"}, d.path())
                  .status,
              0);
    hex = d.read("out");
    EXPECT_NE(
        hex.find(":020000040001F9\n:10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n:00000001FF\n"),
        std::string::npos)
        << hex.substr(hex.size() - 200);
}

// The default array name comes from the image's name; the comment shows the
// name so that it cannot end the comment or the line.
TEST(ImgWriters, CNames) {
    ScratchDir d;
    struct Case {
        const char* file;
        const char* array;
    };
    // In these cases the name is cut at the first dot and a hyphen becomes an underscore. A name
    // that starts with a digit or an underscore gets image_ in front, and one that C or the header
    // already uses gets _image behind.
    const Case cases[] = {
        {"prog.bin", "prog"},
        {"my-prog.v2.bin", "my_prog"},
        {"2x.bin", "image_2x"},
        {"int.bin", "int_image"},
        {"_x.bin", "image__x"},
        // Names of the header's own includes, and the compiler's own macros.
        {"size_t.bin", "size_t_image"},
        {"NULL.bin", "NULL_image"},
        {"INT16_MAX.bin", "INT16_MAX_image"},
        {"uint_least8_t.bin", "uint_least8_t_image"},
        {"linux.bin", "linux_image"},
    };
    for (const Case& c : cases) {
        d.write(c.file, Bits(1) + "\n");
        RunResult r = RunProgram(kImg, {"-f", "c", c.file, "out.h"}, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The text looked for has the type before the name and [1] after it, so the name must
        // match as a whole: for int.bin, an array called int would not do.
        EXPECT_NE(d.read("out.h").find(std::string("uint16_t ") + c.array + "[1]"),
                  std::string::npos)
            << c.file;
    }
    // A file name may hold a line feed, which would break the comment's first line. It is shown as
    // a question mark, while the star stays as it is.
    d.write("a*\nb.bin", Bits(1) + "\n");
    ASSERT_EQ(RunProgram(kImg, {"-f", "c", "a*\nb.bin", "out.h"}, d.path()).status, 0);
    EXPECT_EQ(d.read("out.h").rfind("/* written by veskimg from a*?b.bin, 1 word */\n", 0), 0u);
}

// Each array's header has a guard of its own, never one the compiler
// reserves; a name of small letters keeps the guard in capitals.
TEST(ImgWriters, CHeaderGuards) {
    ScratchDir d;
    d.write("p.bin", Bits(1) + "\n");
    // Two spellings keep the guards apart. A name of small letters, digits and single inner
    // underscores is put in capitals. Any other keeps its case, gets a leading 0 and has each
    // underscore written as _0: a_0_ becomes 0, a, _0, 0, _0, that is 0a_00_0. The first kind
    // cannot start with 0, because a C name does not start with a digit, so the two kinds do not
    // meet.
    const std::pair<const char*, const char*> cases[] = {
        {"prog", "VESKIMG_PROG_H"},
        {"boot_rom2", "VESKIMG_BOOT_ROM2_H"},
        {"PROG", "VESKIMG_0PROG_H"},
        {"Prog", "VESKIMG_0Prog_H"},
        {"BOOT_ROM", "VESKIMG_0BOOT_0ROM_H"},
        {"prog_", "VESKIMG_0prog_0_H"},
        {"_prog", "VESKIMG_0_0prog_H"},
        {"a__b", "VESKIMG_0a_0_0b_H"},
        // Near misses of one another: an underscore spelt _0 against a digit 0.
        {"a_0", "VESKIMG_A_0_H"},
        {"a_", "VESKIMG_0a_0_H"},
        {"a_00", "VESKIMG_A_00_H"},
        {"a_0_", "VESKIMG_0a_00_0_H"},
    };
    // The back reference requires the #define to name the same macro as the #ifndef; with two
    // different names the guard would not work.
    const std::regex guarded("\n#ifndef (\\w+)\n#define \\1\n");
    // C reserves names with an underscore followed by a capital at the start. The double
    // underscore is refused anywhere, as C++ reserves it there too.
    const std::regex reserved("__|^_[A-Z]");
    std::set<std::string> seen;
    for (const auto& [name, guard] : cases) {
        SCOPED_TRACE(name);
        RunResult r = RunProgram(kImg, {"-f", "c", "--name", name, "p.bin", "out.h"}, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string header = d.read("out.h");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(header, m, guarded)) << header;
        EXPECT_EQ(m[1].str(), guard);
        EXPECT_FALSE(std::regex_search(m[1].str(), reserved));
        // insert reports false for a guard that is already in the set, so two array names sharing
        // one guard fail here. Headers with equal guards would hide one another when both are
        // included.
        EXPECT_TRUE(seen.insert(m[1]).second);
    }
}

// Malformed files for each reader: the file and line named, what is wrong,
// status 1, and nothing written (an output of an earlier run stays).
TEST(ImgReaders, MalformedInputs) {
    struct Case {
        const char* format;
        std::string input;
        const char* message;  // after "veskimg: in: "
        // The default lets most cases leave the options out; those about the depth limit supply
        // it.
        std::vector<std::string> extra = {};
    };
    const std::string mif =
        "WIDTH=16;\nDEPTH=4;\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n";
    // Line numbers count from 1, and a fault found at the end of the text is reported on the line
    // after the last line feed. The depth limits are in words while ihex addresses are in bytes:
    // four data bytes from address 0000 are words 0000 and 0001, and the second is past a depth of
    // 1. In ihex-word, the same four bytes at address 0001 are words 0001 and 0002. The record cut
    // short has length 02, so it needs 2 + 5 = 7 bytes, but its eleven digits make only 5 whole
    // ones.
    const Case cases[] = {
        // readmemh
        {"readmemh", "0000\n12345\n", "line 2: a word wider than 16 bits"},
        {"readmemh", "0000\n00x0\n", "line 2: 'x' digits have no value in an image (column 3)"},
        {"readmemh", "0000 g\n", "line 1: stray 'g' in column 6"},
        {"readmemh", "12g4\n", "line 1: stray 'g' in column 3"},
        {"readmemh", "@\n", "line 1: stray line feed in column 2"},
        {"readmemh", "@100000000 0\n", "line 1: an address beyond FFFFFFFF"},
        {"readmemh", "0\n/* open\n1\n", "line 2: the comment that starts here is not closed"},
        {"readmemh", "0 / 1\n", "line 1: stray '/' in column 3"},
        {"readmemh",
         "@3 0\n",
         "line 1: word address 0003 lies past the depth, 2 words",
         {"--depth", "2"}},
        {"readmemh", std::string("0\n\0", 3), "line 2: stray byte 0x00 in column 1"},
        // ihex
        {"ihex", ":020000000001FC\n", "line 1: bad checksum FC; the record needs FD"},
        {"ihex", "020000000001FD\n", "line 1: a record starts with ':', not with '0'"},
        {"ihex", ":02000000000\n", "line 1: the record ends early: 5 of its 7 bytes"},
        {"ihex", ":0200000000G1FD\n", "line 1: stray 'G' in column 12"},
        {"ihex", ":020000000001FD00\n", "line 1: the record goes on past its checksum"},
        {"ihex", ":020000000001FD\n", "line 2: no end-of-file record"},
        {"ihex", ":0100000000FF\n:00000001FF\n",
         "line 1: a data record of 1 bytes: a word has two"},
        {"ihex", ":020001000001FC\n:00000001FF\n",
         "line 1: a data record at the odd byte address 0001: a word starts at an even one"},
        {"ihex", ":020000060001F7\n", "line 1: unknown record type 06"},
        {"ihex", ":00000001FF\n:00000001FF\n", "line 2: text after the end-of-file record"},
        {"ihex",
         ":0400000000010002F9\n:00000001FF\n",
         "line 1: word address 0001 lies past the depth, 1 words",
         {"--depth", "1"}},
        {"ihex", ":0100000400FB\n",
         "line 1: an extended linear address record with 1 data bytes; it has 2"},
        // ihex-word
        {"ihex-word", ":0400000100010002F8\n",
         "line 1: an end-of-file record with 4 data bytes; it has 0"},
        {"ihex-word",
         ":0400010000010002F8\n:00000001FF\n",
         "line 1: word address 0002 lies past the depth, 2 words",
         {"--depth", "2"}},
        // mif
        {"mif", "WIDTH=8;\nDEPTH=4;\nCONTENT BEGIN\nEND;\n",
         "line 3: WIDTH=8: the memory is 16 bits wide"},
        {"mif", "DEPTH=4;\nCONTENT BEGIN\nEND;\n", "line 2: no WIDTH before CONTENT"},
        {"mif", "WIDTH=16;\nCONTENT BEGIN\nEND;\n", "line 2: no DEPTH before CONTENT"},
        {"mif", mif + "4 : 0;\nEND;\n", "line 6: word address 0004 lies past the depth, 4 words"},
        {"mif", mif + "[2..5] : 0;\nEND;\n",
         "line 6: word address 0005 lies past the depth, 4 words"},
        {"mif", mif + "0 : 10000;\nEND;\n", "line 6: '10000' is wider than 16 bits"},
        {"mif", mif + "0 : 1G;\nEND;\n", "line 6: '1G' is not a word in base 16"},
        {"mif", mif + "0 : 1\nEND;\n", "line 7: 'END' is not a word in base 16"},
        {"mif", mif + "0 1;\nEND;\n", "line 6: expected ':', not '1'"},
        {"mif", mif + "[3..1] : 0;\nEND;\n", "line 6: the range ends before it begins"},
        {"mif", mif + "[0..1] : 1 2 3;\nEND;\n", "line 6: more words than the range holds"},
        {"mif", mif + "[1..1] : 1 2;\nEND;\n", "line 6: more words than the range holds"},
        {"mif", mif + "0 : ;\nEND;\n", "line 6: an address without a word"},
        {"mif", mif + "0 : 1;\n", "line 7: no END"},
        {"mif", mif + "END;\nEND;\n", "line 7: text after END;"},
        {"mif", mif + "0 : 1; % open\nEND;\n",
         "line 6: the comment that starts here is not closed"},
        {"mif", "WIDTH=16;\nDEPTH=4;\nDATA_RADIX=HEXA;\n",
         "line 3: unknown radix 'HEXA'; HEX, BIN, OCT, DEC or UNS"},
        {"mif", "WIDTH=16;\nSIZE=4;\n", "line 2: unknown setting 'SIZE'"},
        {"mif", "WIDTH=16;\nDEPTH=4;\nDATA_RADIX=BIN;\nCONTENT BEGIN\n0 : 2;\nEND;\n",
         "line 5: '2' is not a word in base 2"},
        {"mif",
         "WIDTH=16;\nDEPTH=8;\nCONTENT BEGIN\nEND;\n",
         "8 words, more than --depth 4",
         {"--depth", "4"}},
        {"mif", "WIDTH=16 DEPTH=4;\n", "line 1: expected ';', not 'DEPTH'"},
        {"mif", "WIDTH=16;\n$\n", "line 2: stray '$' in column 1"},
        // raw
        {"raw", "abc", "3 bytes, an odd number: the last word has one byte"},
        {"raw", "abcdef", "word address 0002 lies past the depth, 2 words", {"--depth", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.message);
        ScratchDir d;
        d.write("in", c.input);
        std::vector<std::string> args = {"--from", c.format};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"in", "out.bin"});
        RunResult r = RunProgram(kImg, args, d.path());
        EXPECT_EQ(r.status, 1);
        // Standard error is compared as a whole, so a second message or a trailing note would fail
        // as well.
        EXPECT_EQ(r.err, std::string("veskimg: in: ") + c.message + "\n");
        EXPECT_EQ(Entries(d), 1u) << "only the input may be left";
        // The second run starts with an output already in place. It must keep its text, so the
        // reader may not truncate or replace it before the input has proved good, and the count of
        // two shows that no temporary file stayed beside it.
        d.write("out.bin", "earlier\n");
        r = RunProgram(kImg, args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(d.read("out.bin"), "earlier\n");
        EXPECT_EQ(Entries(d), 2u);
    }
}

// What the readers accept besides the writer's own form.
TEST(ImgReaders, AcceptedForms) {
    struct Case {
        const char* format;
        std::string input;
        std::vector<uint16_t> words;
    };
    // Later values win, and gaps are filled with FFFF. In the first case 0_5 puts 5 at address 1
    // and @1 7 replaces it. In the MIF case with binary data, [0..3] : 1 10 repeats the pair as 1,
    // 2, 1, 2, then address 1 is set to 0. A single address with several words fills upward from
    // there. The segment record 1000 stands for byte 10000, so offset 0002 is byte 10002, word
    // 8001; the type 05 record after it adds no word.
    const Case cases[] = {
        {"readmemh",
         "// a comment\nfe40 /* two\nlines */ 0_5\n@3 1234 @1 7\n",
         {0xFE40, 7, 0xFFFF, 0x1234}},
        {"readmemh", "", {}},
        {"ihex", ":020000000001FD\r\n\r\n:00000001FF\r\n", {1}},
        {"ihex", ":020000021000EC\n:02000200ABCD84\n:0400000500000000F7\n:00000001FF\n",
         std::vector<uint16_t>(0x8002, 0xFFFF)},
        {"mif",
         "% block\ncomment % width = 16; -- line "
         "comment\ndepth=5;address_radix=dec;data_radix=bin;\n"
         "content begin\n[0..3] : 1 10;\n4 : 1111;\n1 : 0;\nend;\n",
         {1, 0, 1, 2, 15}},
        {"mif", "WIDTH=16;\nDEPTH=3;\nCONTENT BEGIN\n[1..1] : 7;\nEND;\n", {0xFFFF, 7, 0xFFFF}},
        {"mif", "WIDTH=16;\nDEPTH=3;\nCONTENT BEGIN\n1 : A B;\nEND;\n", {0xFFFF, 0xA, 0xB}},
        {"mif",
         "WIDTH=16;\nDEPTH=3;\nDATA_RADIX=OCT;\nCONTENT BEGIN\n0 : 177777;\nEND;\n",
         {0xFFFF, 0xFFFF, 0xFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.input.substr(0, 40));
        ScratchDir d;
        d.write("in", c.input);
        RunResult r = RunProgram(kImg, {"--from", c.format, "in", "out.bin"}, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint16_t> want = c.words;
        // The table holds only fill words for the segment case, because writing out 0x8002 values
        // would be unwieldy. The one real word is put in here, in a copy, since the cases are
        // const.
        if (c.input.find("ABCD") != std::string::npos) want[0x8001] = 0xABCD;
        EXPECT_EQ(d.read("out.bin"), Canonical(want));
    }
}

// The formats as the program lists them (from its table of formats) are the
// ones its help and its manual page list, in that order.
TEST(ImgCommandLine, HelpAndManualListTheFormatsOfTheTable) {
    ScratchDir d;
    // Gets the program's own list by asking for a format that does not exist: the error names the
    // known ones after a fixed lead. The last character cut off is the line feed, so the result
    // can be searched for in other texts.
    const auto listed = [&](const char* option) {
        const std::string err = RunProgram(kImg, {option, "nosuch", "in", "out"}, d.path()).err;
        const std::string lead = std::string("veskimg: ") + option + " nosuch: unknown format; ";
        EXPECT_EQ(err.rfind(lead, 0), 0u) << err;
        return err.substr(lead.size(), err.size() - lead.size() - 1);
    };
    const std::string writable = listed("-f"), readable = listed("--from");
    // The counts are fixed here, so adding a format to the program means raising them; three of
    // the eight, readmemb, coe and c, are write only.
    EXPECT_EQ(Choices(writable).size(), 8u) << writable;
    EXPECT_EQ(Choices(readable).size(), 5u) << readable;

    // The help's lines of an option joined.
    const std::string help =
        std::regex_replace(RunProgram(kImg, {"--help"}, d.path()).out, std::regex("\n {4,}"), " ");
    EXPECT_NE(help.find("write the image in FORMAT: " + writable + "\n"), std::string::npos);
    EXPECT_NE(help.find("read a file in FORMAT and write the image: " + readable + "\n"),
              std::string::npos);

    // The manual: an entry of FORMATS for each format, and --from's list.
    const std::string man = ReadFile(std::string(SOURCE_DIR) + "/man/veskimg.1");
    // The section runs to the next heading. If it is the last one, to is npos and substr takes the
    // rest of the page.
    const std::size_t from = man.find(".SH FORMATS\n"), to = man.find("\n.SH ", from + 1);
    ASSERT_NE(from, std::string::npos);
    const std::string section = man.substr(from, to - from);
    std::vector<std::string> entries;
    // The final line feed of an entry is left unmatched, because the next entry's match needs one
    // to start with.
    const std::regex entry("\n\\.TP\n\\.B ([^\n]*)");
    for (std::sregex_iterator it(section.begin(), section.end(), entry), end; it != end; ++it)
        entries.push_back(std::regex_replace((*it)[1].str(), std::regex("\\\\-"), "-"));
    // Comparing vectors checks the order too, so a format listed in another place than in the
    // program fails.
    EXPECT_EQ(entries, Choices(writable));
    EXPECT_NE(man.find("Read a file in\n.I FORMAT\n(" + readable + ") and write the image."),
              std::string::npos);
}

// The command line: each mistake a one-line message that names it, status 1,
// before any file is opened.
TEST(ImgCommandLine, Mistakes) {
    ScratchDir d;
    // Two words, so that --depth 1 is too small for this image.
    d.write("p.bin", Bits(1) + "\n" + Bits(2) + "\n");
    RunResult help = RunProgram(kImg, {"--help"}, d.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: veskimg -f FORMAT", 0), 0u);
    RunResult version = RunProgram(kImg, {"--version"}, d.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("veskimg ") + VESK_VERSION + "\n");

    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // The largest depth is 4294967296, the number of words that 32-bit addresses can reach, so one
    // more is the first value refused. The last cases have a sound command line and fail on the
    // files themselves. On Linux /dev/full opens normally but refuses each write for lack of
    // space, and a directory opens for reading but fails when read, so these two reach the write
    // and read errors rather than those of opening.
    const Case cases[] = {
        {{"p.bin", "o"},
         "no format: -f FORMAT writes one, --from FORMAT reads one; try 'veskimg --help'"},
        {{"-f", "hex", "p.bin", "o"},
         "-f hex: unknown format; readmemh, readmemb, mif, coe, ihex, ihex-word, raw or c"},
        {{"--from", "coe", "p.bin", "o"},
         "--from coe: not read back; readmemh, mif, ihex, ihex-word or raw"},
        {{"-f", "mif", "--from", "mif", "p.bin", "o"},
         "-f and --from exclude each other; try 'veskimg --help'"},
        {{"-f"}, "-f needs a value"},
        {{"-f", "mif", "p.bin", "o", "--depth"}, "--depth needs a value"},
        {{"-f", "mif", "--depth", "12x", "p.bin", "o"},
         "--depth 12x: expected a number of words up to 4294967296 (decimal, or hexadecimal after "
         "0x)"},
        {{"-f", "mif", "--depth", "4294967297", "p.bin", "o"},
         "--depth 4294967297: expected a number of words up to 4294967296 (decimal, or hexadecimal "
         "after 0x)"},
        {{"-f", "mif", "--little-endian", "p.bin", "o"},
         "--little-endian applies to ihex, ihex-word and raw only"},
        {{"-f", "mif", "--name", "x", "p.bin", "o"}, "--name applies to -f c only"},
        {{"-f", "c", "--name", "a-b", "p.bin", "o"}, "--name a-b: not a name a C array can have"},
        {{"-f", "c", "--name", "static", "p.bin", "o"},
         "--name static: not a name a C array can have"},
        {{"-f", "c", "--name", "size_t", "p.bin", "o"},
         "--name size_t: not a name a C array can have"},
        {{"-f", "c", "--name", "NULL", "p.bin", "o"}, "--name NULL: not a name a C array can have"},
        {{"-f", "c", "--name", "INT16_MAX", "p.bin", "o"},
         "--name INT16_MAX: not a name a C array can have"},
        {{"-f", "c", "--name", "UINT8_C", "p.bin", "o"},
         "--name UINT8_C: not a name a C array can have"},
        {{"-f", "mif", "--bogus", "p.bin", "o"}, "unknown option --bogus; try 'veskimg --help'"},
        {{"-f", "mif", "-x", "p.bin", "o"}, "unknown option -x; try 'veskimg --help'"},
        {{"-f", "mif", "p.bin"}, "expected an input and an output; try 'veskimg --help'"},
        {{"-f", "mif", "p.bin", "o", "more"},
         "expected an input and an output; try 'veskimg --help'"},
        {{"-f", "mif", "missing.bin", "o"}, "cannot open missing.bin: No such file or directory"},
        {{"-f", "mif", "--depth", "1", "p.bin", "o"}, "p.bin: 2 words, more than --depth 1"},
        {{"-f", "mif", "p.bin", "nodir/o"}, "cannot create nodir/o: No such file or directory"},
        {{"-f", "mif", "p.bin", "/dev/full"}, "cannot write /dev/full: No space left on device"},
        {{"-f", "mif", ".", "o"}, "cannot read .: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        RunResult r = RunProgram(kImg, c.args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("veskimg: ") + c.err + "\n");
        // The directory is shared by the cases, so an output left by one would also make the ones
        // after it fail.
        EXPECT_FALSE(d.exists("o"));
    }
    // A bad text image: the same messages as veskdis gives.
    d.write("bad.bin", Bits(1) + "\n0101\n");
    RunResult r = RunProgram(kImg, {"-f", "raw", "bad.bin", "o"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskimg: bad.bin: line 2: 4 bits; a word has sixteen\n");
    // Only p.bin and bad.bin remain. As the cases above ran in the same directory, this also
    // covers temporary files they might have left.
    EXPECT_EQ(Entries(d), 2u);
}

// No output is the input, however it is named: refused, nothing written.
TEST(ImgCommandLine, OutputIsInput) {
    ScratchDir d;
    const std::string image = Bits(1) + "\n";
    d.write("p.bin", image);
    // The target is relative to the directory of the link, so it points at the p.bin beside it.
    ASSERT_EQ(symlink("p.bin", d.file("link").c_str()), 0);
    // A hard link is a second name for the same file with no link to follow, so neither comparing
    // names nor resolving links would reveal it; the identity of the file has to be compared.
    ASSERT_EQ(link(d.file("p.bin").c_str(), d.file("hard").c_str()), 0);
    // The cases name the output as the input itself, through the symbolic link, and through the
    // hard link with ./ in front. The last turns it round: the input is the link and the output
    // the real file, this time on the reading side.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-f", "readmemb", "p.bin", "p.bin"},
             {"-f", "raw", "p.bin", "link"},
             {"-f", "c", "p.bin", "./hard"},
             {"--from", "readmemh", "link", "p.bin"},
         }) {
        RunResult r = RunProgram(kImg, args, d.path());
        EXPECT_EQ(r.status, 1);
        // The message has no veskimg: in front, unlike the others, and gives the output as it was
        // typed on the command line, which is args[3].
        EXPECT_EQ(r.err, "Output file is also an input file: " + args[3] + "\n");
        EXPECT_EQ(d.read("p.bin"), image);
        // The three names are p.bin, link and hard, so neither an output nor a temporary file was
        // added.
        EXPECT_EQ(Entries(d), 3u);
    }
}

}  // namespace
