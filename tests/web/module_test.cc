// The page's module in-process, against the programs: its listing, image
// and reports are veskasm's, its formats veskimg's, and includes are found
// among the page's files only. The page itself is tested in a browser
// (tests/ci/web.sh).
#include "module.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/run.h"

namespace {

using json = nlohmann::json;
using Files = std::vector<std::pair<std::string, std::string>>;

std::string Example(const std::string& name) {
    return ReadFile(std::string(SOURCE_DIR) + "/examples/" + name);
}

// The page's files given to the module, one assembly of the first into dir.
json Assemble(const Files& files, const ScratchDir& dir) {
    // The module keeps its files in static storage, so without this a file of an earlier case
    // could still satisfy an include in this one.
    web_clear();
    for (const auto& [name, text] : files) web_file(name.c_str(), text.c_str());
    std::string main = files.front().first;
    // The list must not be empty, and its first name must end in a four-character extension:
    // "examples/decoder.asm" becomes "examples/decoder".
    std::string source = main.substr(0, main.size() - 4);  // without ".asm"
    // A subfolder of its own keeps the module's out.sym and out.bin apart from the "out" files
    // veskasm writes in the same scratch directory.
    std::string out = dir.file("module/out");
    return json::parse(web_assemble("", source.c_str(), out.c_str()));
}

// veskasm on the same files, from a folder that holds them.
RunResult Veskasm(const Files& files, const ScratchDir& dir) {
    for (const auto& [name, text] : files) {
        std::string::size_type slash = name.rfind('/');
        // veskasm reads from disk, so a name such as "examples/bits.asm" needs its folder first;
        // -p accepts one that an earlier file already made.
        if (slash != std::string::npos)
            RunProgram("/bin/mkdir", {"-p", name.substr(0, slash)}, dir.path());
        dir.write(name, text);
    }
    std::string main = files.front().first;
    return RunProgram(VESKASM_PATH, {main.substr(0, main.size() - 4), "out"}, dir.path());
}

// What the page shows of the reports: the lines before each, then it.
std::string Reports(const json& answer) {
    // Details come without a line end and get one here, while the text is taken as it is: details
    // ["a"] and text "b\n" give "a\nb\n".
    std::string text;
    for (const json& r : answer["reports"]) {
        for (const json& d : r["details"]) text += d.get<std::string>() + "\n";
        text += r["text"].get<std::string>();
    }
    return text;
}

TEST(WebModule, AssemblesAsVeskasm) {
    const Files decoder = {{"examples/decoder.asm", Example("decoder.asm")},
                           {"examples/bits.asm", Example("bits.asm")}};
    std::string text = decoder[0].second;
    // The broken lines below go in just before this one, at a line start. If it were missing,
    // substr(at) would throw, hence the assertion.
    std::string::size_type at = text.find("\tSR = 0\n");
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* what;
        Files files;
    };
    // Each case's first file is the one assembled; the others can be reached only through an
    // include. 70000 is too large because 16 bits end at 65535.
    const Case cases[] = {
        {"the decoder and its include", decoder},
        {"a parse error",
         {{"examples/decoder.asm", text.substr(0, at) + "\tR1 = R1 +\n" + text.substr(at)},
          decoder[1]}},
        {"a value too large, with a line before its report",
         {{"examples/decoder.asm", text.substr(0, at) + "\tR1 = 70000\n" + text.substr(at)},
          decoder[1]}},
        {"a name nowhere defined",
         {{"examples/decoder.asm", text.substr(0, at) + "\tJUMP nowhere\n" + text.substr(at)},
          decoder[1]}},
        {"an include that is no page file", {{"main.asm", "#INCLUDE elsewhere\n\tNOP\n"}}},
        {"a file of the page included by another",
         {{"main.asm", "#INCLUDE defs\n\tR1 = STEP\n"}, {"defs.asm", "#DEFINE STEP = 4\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that outputs of an earlier run cannot be taken for
        // this one's.
        ScratchDir dir;
        json answer = Assemble(c.files, dir);
        RunResult ref = Veskasm(c.files, dir);
        EXPECT_EQ(answer["status"], ref.status);
        EXPECT_EQ(Reports(answer), ref.err);
        EXPECT_EQ(answer["listing"], dir.read("out.sym"));
        EXPECT_EQ(answer["image"], dir.read("out.bin"));
        // The raw bytes are built with their count, so a zero byte would not cut them short, and
        // they bypass the JSON escaping checked above.
        EXPECT_EQ(std::string(web_output(1), static_cast<std::size_t>(web_output_size(1))),
                  dir.read("out.bin"));
        EXPECT_EQ(std::string(web_output(0), static_cast<std::size_t>(web_output_size(0))),
                  dir.read("out.sym"));
        // The module leaves no file of its own behind.
        EXPECT_FALSE(dir.exists("module/out.bin"));
        EXPECT_FALSE(dir.exists("module/out.sym"));
    }
}

TEST(WebModule, FormatsAsVeskimgAndDescribesWords) {
    const Files decoder = {{"examples/decoder.asm", Example("decoder.asm")},
                           {"examples/bits.asm", Example("bits.asm")}};
    ScratchDir dir;
    json answer = Assemble(decoder, dir);
    ASSERT_EQ(answer["status"], 0);
    const std::string image = answer["image"].get<std::string>();
    dir.write("decoder.bin", image);
    for (const char* format : {"readmemh", "readmemb", "mif", "coe", "ihex", "ihex-word", "c"}) {
        SCOPED_TRACE(format);
        json f = json::parse(web_format(format, "decoder.bin", image.c_str()));
        ASSERT_TRUE(f["ok"]);
        RunResult r = RunProgram(VESKIMG_PATH, {"-f", format, "decoder.bin", "out"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(f["text"], dir.read("out"));
    }
    EXPECT_EQ(json::parse(web_format("nothing", "decoder.bin", image.c_str()))["ok"], false);

    // "SP = $F0": its address, and its word's fields as the manual names them.
    const json& statements = answer["statements"];
    int index = -1;
    for (std::size_t i = 0; i < statements.size(); ++i)
        if (statements[i]["text"].get<std::string>().find("SP = 240") != std::string::npos)
            index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    EXPECT_EQ(statements[static_cast<std::size_t>(index)]["address"], 3);
    const json& st = statements[static_cast<std::size_t>(index)];
    std::string fields;
    for (std::size_t i = 0; i < st["words"].size(); ++i)
        fields += web_describe(st["words"][i], st["form"], static_cast<int>(i));
    EXPECT_NE(fields.find("destination register: SP"), std::string::npos) << fields;
    EXPECT_NE(fields.find("value: 240"), std::string::npos) << fields;
    EXPECT_EQ(std::string(web_describe(st["words"][0], -1, 0)), "");
    EXPECT_EQ(std::string(web_describe(st["words"][0], 5, 0)), "");
}

// The page colours by the scanner's classes: a few bytes whose classes tell
// them apart, as the answer gives them.
TEST(WebModule, GivesTheScannersCharacterClasses) {
    const json l = json::parse(web_language());
    ASSERT_EQ(l["classes"].size(), 256u);
    const int label = l["label"], digit = l["digit"], hex = l["hex"], name = l["name"];
    EXPECT_EQ(label | digit | hex | name, 15);
    const struct {
        int byte;
        int classes;
    } cases[] = {
        {'7', label | digit | hex | name},
        {'f', label | hex | name},  // a hex digit in lower case too
        {'G', label | name},
        {'#', label | name},
        {'_', label | name},
        {0xC3, label | name},  // the bytes of a character beyond ASCII
        {0xA9, label | name},
        {';', name},  // ends no include file's name
        {':', name},
        {'.', name},
        {'$', name},
        {' ', 0},
        {'\t', 0},
        {0, 0},  // a stray character everywhere
    };
    for (const auto& c : cases)
        EXPECT_EQ(l["classes"][static_cast<std::size_t>(c.byte)], c.classes) << c.byte;
    EXPECT_EQ(l["dataWord"], ".WORD");
}

// The word of column 1, as the scanner reads it.
TEST(WebModule, ReadsTheWordOfColumnOneAsTheScanner) {
    const struct {
        const char* line;
        int length;
        bool macro;
        bool label = false;
    } cases[] = {
        {"#IF X", 3, false},
        {"#ifdef\tX", 6, false},
        {"#ENDIF;done", 6, false},
        {"#ENDIF\r", 6, false},
        {"#IFX", 0, false},
        {"#MACRO TWICE x", 6, true},
        {"#Macro", 6, true},
        {"#INCLUDE lib", 8, false},
        {"#INCLUDElib", 8, false},  // the word, then the name
        {"#DEFINE X = 1", 7, false},
        {"#hufftable", 10, false},
        {"#SET ADDRESS = $70", 12, false},
        {"#set   address", 14, false},
        {"#SET\tADDRESS = $70", 0, false},
        {"#SETADDRESS", 0, false},
        {"#", 0, false},
        {"IF X", 0, false},
        {"", 0, false},
        {"#IF: NOP", 0, false, true},
        {"top:\tNOP", 0, false, true},
        {".loop: NOP", 0, false, true},
        {"\xC3\xA9t\xC3\xA9:", 0, false, true},
        {".WORDX: NOP", 0, false},
        {".: NOP", 0, false},
        {"top :", 0, false},
    };
    for (const auto& c : cases) {
        const json h = json::parse(web_line_head(c.line));
        EXPECT_EQ(h["label"], c.label) << c.line;
        EXPECT_EQ(h["length"], c.length) << c.line;
        EXPECT_EQ(h["macro"], c.macro) << c.line;
    }
}

// The file name after "#INCLUDE", as the scanner reads it: after the blanks,
// everything up to the next blank, ";" and all.
TEST(WebModule, ReadsTheIncludeNameAsTheScanner) {
    const struct {
        const char* line;
        int at;
        const char* name;
    } cases[] = {
        {"#INCLUDE lib", 9, "lib"},
        {"#INCLUDE a;b ;c", 9, "a;b"},
        {"#include\t \tx/y.z\tNOP", 11, "x/y.z"},
        {"#INCLUDElib;", 8, "lib;"},
        {"#INCLUDE ;c", 9, ""},
        {"#INCLUDE", 8, ""},
        {"#INCLUDE caf\xC3\xA9\"", 9, "caf\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        const json h = json::parse(web_line_head(c.line));
        EXPECT_EQ(h["length"], 8) << c.line;
        EXPECT_EQ(h["nameAt"], c.at) << c.line;
        EXPECT_EQ(h["name"], c.name) << c.line;
    }
    // No other line has a name.
    for (const char* line : {"#DEFINE X = 1", "#INCLUDE: NOP", "#HUFFTABLE ;x", "#IF a;b"})
        EXPECT_FALSE(json::parse(web_line_head(line)).contains("name")) << line;
}

// A trace profiled in the module as the page profiles it: the files
// assembled with --map, the listing put back, veskprof's main on them in a
// folder of the module; its outputs are the program's on the same names.
TEST(WebModule, ProfilesAsVeskprof) {
    const Files decoder = {{"examples/decoder.asm", Example("decoder.asm")},
                           {"examples/bits.asm", Example("bits.asm")}};
    ScratchDir dir;
    std::string trace;
    for (int a = 0; a < 121; ++a)
        for (int k = 0; k < a % 4; ++k) trace += std::to_string(a) + "\n";
    const std::string prof = dir.file("prof");
    ASSERT_EQ(web_put((prof + "/run.trace").c_str(), trace.data(), static_cast<int>(trace.size())),
              0);
    web_clear();
    for (const auto& [name, text] : decoder) web_file(name.c_str(), text.c_str());
    const std::string options = "--map\n" + prof + "/decoder.map";
    json a = json::parse(
        web_assemble(options.c_str(), "examples/decoder", dir.file("out/decoder").c_str()));
    ASSERT_EQ(a["status"], 0);
    const std::string listing(web_output(0), static_cast<std::size_t>(web_output_size(0)));
    ASSERT_EQ(
        web_put((prof + "/decoder.sym").c_str(), listing.data(), static_cast<int>(listing.size())),
        0);
    const std::vector<std::string> args = {"--map",          "decoder.map", "--report",
                                           "decoder.report", "--svg",       "decoder.svg",
                                           "run.trace",      "decoder.sym", "decoder.prof"};
    std::string lines;
    for (const std::string& arg : args) lines += arg + "\n";
    json p = json::parse(web_profile(prof.c_str(), lines.c_str()));
    ASSERT_EQ(p["status"], 0) << p["stderr"];
    EXPECT_EQ(p["stderr"], "");

    // The program on the same files, in a folder of its own.
    ScratchDir ref;
    for (const auto& [name, text] : decoder) {
        RunProgram("/bin/mkdir", {"-p", "examples"}, ref.path());
        ref.write(name, text);
    }
    RunProgram("/bin/mkdir", {"-p", "prof"}, ref.path());
    ASSERT_EQ(
        RunProgram(VESKASM_PATH, {"--map", "prof/decoder.map", "examples/decoder", "prof/decoder"},
                   ref.path())
            .status,
        0);
    ref.write("prof/run.trace", trace);
    RunResult r = RunProgram(VESKPROF_PATH, args, ref.file("prof"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"decoder.prof", "decoder.report", "decoder.svg"}) {
        const char* bytes = web_read((prof + "/" + name).c_str());
        std::string page(bytes, static_cast<std::size_t>(web_read_size()));
        EXPECT_EQ(page, ref.read(std::string("prof/") + name)) << name;
    }

    // A failure is the program's message and status.
    const std::string missing = "nowhere.trace\ndecoder.sym\ndecoder.prof\n";
    p = json::parse(web_profile(prof.c_str(), missing.c_str()));
    EXPECT_EQ(p["status"], 1);
    EXPECT_EQ(p["stderr"], "Could not open pc trace file: nowhere.trace\n");
}

}  // namespace
