/*
 * Draws a profile as one self-contained SVG picture: summary lines, a bar chart of the busiest
 * routines, a heat strip over the listed addresses, and a legend. The drawing code appends
 * elements to one string while y moves down the page; the opening tag needs the total height, so
 * it is put in front last. Text from a listing or title goes through one filter that makes it
 * valid UTF-8 and escapes it. The statistics must be complete before drawing, with routines that
 * have no words already dropped, because the strip places each routine by its first address.
 */
#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "util/utf8.h"

namespace {

// Only the width is fixed; the height follows from the bars and rows drawn.
constexpr int kWidth = 960;
constexpr int kMargin = 20;
// With these figures the bars start at x = 20 + 200 + 10 = 230, and the longest is 960 - 230 - 200
// = 530 wide, which leaves 200 for the figures behind it.
constexpr int kNameWidth = 200;  // the bar chart's label column
constexpr int kBarHeight = 16;
constexpr int kBarGap = 4;
// Routines beyond this many share one summary line below the bars.
constexpr std::size_t kMaxBars = 30;
constexpr int kStripHeight = 36;
// The colours of words that are no code (with a source map): data, and data
// that ran (a fault worth seeing).
constexpr const char* kData = "#a6d96a";
constexpr const char* kDataRan = "#c51b8a";

// Works byte by byte. The loop variable is unsigned so that bytes from 0x80 up, the parts of UTF-8
// sequences, do not count as control characters where char is signed. A line feed or carriage
// return also becomes '?', so the result stays on one line.
std::string Escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // XML 1.0 allows no other control characters.
                if (c < 0x20 && c != '\t') {
                    out += '?';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Bytes that are no valid UTF-8 are shown as '?', so that the file stays
// well-formed whatever a listing holds.
std::string ValidUtf8(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // ASCII is settled without the call; a length of 0 marks a byte that starts no valid
        // sequence.
        const std::size_t n = c < 0x80 ? 1 : vesk::util::Utf8SequenceLength(s, i);
        if (n) {
            out.append(s, i, n);
            i += n;
        } else {
            // Just one byte is passed over, so a valid sequence right behind a bad byte is still
            // found. Each bad byte gives its own '?'.
            out += '?';
            ++i;
        }
    }
    return out;
}

// For text content, once per string: a second pass would turn "&amp;" into "&amp;amp;". Finished
// markup must not go through it.
std::string Text(const std::string& s) { return Escape(ValidUtf8(s)); }

// Heat from pale yellow (few samples) to dark red (the most), on a square
// root scale so that small shares stay visible.
std::string Heat(double fraction) {
    static const int stops[][3] = {{255, 255, 178}, {254, 204, 92}, {253, 141, 60}, {240, 59, 32}, {189, 0, 38}};
    // Five stops make four segments, so x runs from 0 to 4. A fraction of 0.25 has the root 0.5,
    // hence x = 2 and exactly the middle stop, #fd8d3c.
    const double x = std::sqrt(std::clamp(fraction, 0.0, 1.0)) * 4.0;
    // At fraction 1, x is 4; the limit of 3 keeps stops[i + 1] inside the table, and t = 1 then
    // gives the last stop.
    const int i = std::min(static_cast<int>(x), 3);
    const double t = x - i;
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x",
                  static_cast<int>(std::lround(stops[i][0] + (stops[i + 1][0] - stops[i][0]) * t)),
                  static_cast<int>(std::lround(stops[i][1] + (stops[i + 1][1] - stops[i][1]) * t)),
                  static_cast<int>(std::lround(stops[i][2] + (stops[i + 1][2] - stops[i][2]) * t)));
    return buf;
}

// Coordinates with two decimals: a strip cell's width is seldom a whole number, and rounding to
// whole pixels would leave gaps or overlaps.
std::string F(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// A whole of 0 gives "-" instead of a division by zero. The product is taken in double, so large
// sample counts cannot overflow; 1 of 3 gives "33.3 %".
std::string Pct(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", static_cast<double>(part) * 100.0 / static_cast<double>(whole));
    return buf;
}

std::string Hex(std::uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(a));
    return buf;
}

}  // namespace

// y is the top of the next row, and each text adds its own offset because SVG places text by its
// baseline. coverage may be null, in which case its summary line is left out.
std::string FormatSvg(const ListingStats& stats, const std::string& title,
                      const SourceCoverage* coverage) {
    const std::uint64_t total = stats.total();
    // Decides the wording and the extra legend row: without known data, the code counts cover all
    // listed words.
    const bool data = stats.knowsData();
    const std::string words = data ? " code words" : " words";
    const auto routines = stats.routinesBySamples();
    const std::size_t bars = std::min(routines.size(), kMaxBars);
    const bool more = routines.size() > bars;

    std::string body;
    int y = kMargin;
    body += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + std::to_string(y + 16) +
            "\" class=\"title\">" + Text("Profile of " + title) + "</text>\n";
    y += 24;
    // The subtraction cannot wrap: each listed address adds its samples once, and total() covers
    // every address from 0 to 65535. Values outside that range are in neither figure.
    body +=
        "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + std::to_string(y + 14) + "\">" +
        Text(std::to_string(total) + " samples; " + std::to_string(stats.codeExecuted()) + " of " +
             std::to_string(stats.codeWords()) + (data ? " listed code words" : " listed words") +
             " executed (" + Pct(stats.codeExecuted(), stats.codeWords()) + "); " +
             Pct(total - stats.onListed(), total) +
             " of the samples on addresses the listing lacks") +
        "</text>\n";
    if (coverage) {
        // The tracefile's figures, and data that ran.
        y += 18;
        const std::uint32_t ran = stats.dataExecuted();
        body += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + std::to_string(y + 14) +
                "\">" +
                Text(std::to_string(coverage->linesHit) + " of " + std::to_string(coverage->lines) +
                     " source lines executed (" + Pct(coverage->linesHit, coverage->lines) + "); " +
                     std::to_string(coverage->functionsHit) + " of " +
                     std::to_string(coverage->functions) + " routines executed; " +
                     std::to_string(stats.dataWords()) + " data words" +
                     (ran > 0 ? ", of which " + std::to_string(ran) + " ran" : std::string())) +
                "</text>\n";
    }
    y += 34;

    // The bar chart.
    body += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + std::to_string(y + 14) +
            "\" class=\"head\">Share of the samples by routine</text>\n";
    y += 24;
    const int barX = kMargin + kNameWidth + 10;
    const int barMax = kWidth - barX - 200;
    // The routines come most samples first, so the front one sets the scale. A top of 0 means that
    // no routine has samples.
    const std::uint64_t top = routines.empty() ? 0 : routines.front()->samples;
    for (std::size_t i = 0; i < bars; ++i) {
        const Routine& r = *routines[i];
        // Length and colour are relative to the busiest routine, while the printed percentages are
        // of all samples. With 400 samples at the top, a routine with 100 gets 530 * 0.25 = 132.5
        // and the colour Heat(0.25).
        const double w = top == 0 ? 0.0 : static_cast<double>(r.samples) / static_cast<double>(top) * barMax;
        const std::string yy = std::to_string(y);
        // The name is cut before escaping, so an entity is never split. The cut counts bytes; if
        // it splits a UTF-8 sequence, Text turns the remaining bytes into '?'.
        body += "<text x=\"" + std::to_string(barX - 6) + "\" y=\"" + std::to_string(y + 12) +
                "\" text-anchor=\"end\">" + Text(r.name.size() > 30 ? r.name.substr(0, 29) + "..." : r.name) +
                "</text>\n";
        body +=
            "<rect x=\"" + std::to_string(barX) + "\" y=\"" + yy + "\" width=\"" +
            F(std::max(w, 0.0)) + "\" height=\"" + std::to_string(kBarHeight) + "\" fill=\"" +
            (r.samples > 0
                 ? Heat(top == 0 ? 0 : static_cast<double>(r.samples) / static_cast<double>(top))
                 : std::string("#bbbbbb")) +
            "\" stroke=\"#555555\" stroke-width=\"0.5\"><title>" +
            Text(r.name + ": " + Pct(r.samples, total) + ", " + std::to_string(r.samples) +
                 " samples, " + std::to_string(r.executed) + " of " + std::to_string(r.words) +
                 words + " executed") +
            "</title></rect>\n";
        // The figures stand 6 behind the bar's end and so move with its length.
        body += "<text x=\"" + F(barX + w + 6) + "\" y=\"" + std::to_string(y + 12) + "\">" +
                Text(Pct(r.samples, total) + "  (" + std::to_string(r.executed) + "/" +
                     std::to_string(r.words) + words + " run)") +
                "</text>\n";
        y += kBarHeight + kBarGap;
    }
    if (more) {
        // The routines that got no bar, added up so that their share is not lost from the chart.
        std::uint64_t rest = 0;
        for (std::size_t i = bars; i < routines.size(); ++i) rest += routines[i]->samples;
        body += "<text x=\"" + std::to_string(barX) + "\" y=\"" + std::to_string(y + 12) + "\">" +
                Text(std::to_string(routines.size() - bars) + " more routines: " + Pct(rest, total)) + "</text>\n";
        y += kBarHeight + kBarGap;
    }
    if (routines.empty()) {
        body += "<text x=\"" + std::to_string(barX) + "\" y=\"" + std::to_string(y + 12) +
                "\">(the listing has no words)</text>\n";
        y += kBarHeight + kBarGap;
    }

    // The heat strip over the listed address range, in at most stripWidth
    // cells of one or more addresses each.
    y += 20;
    body += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + std::to_string(y + 14) +
            "\" class=\"head\">Samples by address, with the routines' boundaries</text>\n";
    y += 96;  // room for the slanted routine names
    const int stripX = kMargin;
    const int stripWidth = kWidth - 2 * kMargin;
    // The range comes from the listed flags and not from the first and last word, since a listing
    // need not ascend. any is needed because 0 is itself a valid address.
    std::uint32_t lo = 0, hi = 0;
    bool any = false;
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
        if (!stats.listed(a)) continue;
        if (!any) lo = a;
        hi = a;
        any = true;
    }
    if (any) {
        const std::uint32_t span = hi - lo + 1;
        // Up to 920 addresses each get their own cell; a longer range shares 920 cells. There are
        // never more cells than addresses, so no cell is without an address.
        const std::uint32_t cells = std::min<std::uint32_t>(span, static_cast<std::uint32_t>(stripWidth));
        const double cellWidth = static_cast<double>(stripWidth) / cells;
        const Tally& hits = stats.pcoccur();
        // Statement texts by offset from lo, null for addresses not listed. The pointers refer to
        // strings owned by stats.
        std::vector<const std::string*> text(hi - lo + 1);
        for (const ListingStats::Word& w : stats.words()) text[w.address - lo] = &w.text;
        // Each cell: the samples of its code words, whether it has code, code
        // never executed, data, data that ran; its hottest word (or first).
        struct Cell {
            std::uint64_t hits = 0, samples = 0;  // of its code; of all its words
            std::uint32_t words = 0;
            // One cell can set several of these: a cell of many addresses may hold code that ran,
            // code that did not, and data.
            bool code = false, cold = false, data = false, dataRan = false;
            std::uint32_t first = 0, hottest = 0;
        };
        std::vector<Cell> cell(cells);
        for (std::uint32_t a = lo; a <= hi; ++a) {
            // Rounds down. With lo = 0, 2000 addresses and 920 cells, address 2 gives 1840 / 2000
            // = 0 and address 3 gives 2760 / 2000 = 1, so cell 0 holds addresses 0 to 2.
            const std::uint32_t c = static_cast<std::uint32_t>(static_cast<std::uint64_t>(a - lo) * cells / span);
            if (!stats.listed(a)) continue;
            Cell& k = cell[c];
            // Starting from a listed address keeps both fields valid even when nothing ran; the
            // strict comparison below leaves ties to the lower address.
            if (k.words == 0) k.first = k.hottest = a;
            ++k.words;
            k.samples += hits[a];
            if (hits[a] > hits[k.hottest]) k.hottest = a;
            // Data has already counted towards the tooltip's samples and hottest word, but must
            // stay out of hits and cold, which describe code alone.
            if (stats.isData(a)) {
                k.data = true;
                k.dataRan = k.dataRan || hits[a] > 0;
                continue;
            }
            k.code = true;
            k.hits += hits[a];
            if (hits[a] == 0) k.cold = true;
        }
        // The colour scale is set by the busiest cell's code, so data that ran cannot pale the
        // rest of the strip.
        std::uint64_t hottest = 0;
        for (const Cell& k : cell) hottest = std::max(hottest, k.hits);
        body += "<rect x=\"" + std::to_string(stripX) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
                std::to_string(stripWidth) + "\" height=\"" + std::to_string(kStripHeight) +
                "\" fill=\"#ffffff\" stroke=\"#555555\"/>\n";
        // Code decides the colour of a mixed cell; data that ran in it still shows through its
        // mark below the strip. The division is reached only with hits above 0, so hottest is
        // above 0 too.
        auto fillOf = [&](const Cell& k) {
            if (k.code)
                return k.hits == 0
                           ? std::string("#bbbbbb")
                           : Heat(static_cast<double>(k.hits) / static_cast<double>(hottest));
            if (k.dataRan) return std::string(kDataRan);
            if (k.data) return std::string(kData);
            return std::string("#ffffff");
        };
        // a must lie between lo and hi, as it indexes text by its offset.
        auto word = [&](std::uint32_t a) {
            const std::string* t = text[a - lo];
            std::string w = Hex(a) + (t && !t->empty() ? " " + *t : std::string());
            if (stats.isData(a)) w += hits[a] > 0 ? " (data that ran)" : " (data)";
            return w;
        };
        auto samples = [](std::uint64_t n) {
            return std::to_string(n) + (n == 1 ? " sample" : " samples");
        };
        // Every cell a rectangle with its tooltip: its address and statement
        // and samples; a cell of several addresses names its hottest word.
        for (std::uint32_t c = 0; c < cells; ++c) {
            const Cell& k = cell[c];
            // The inverse of the mapping above, rounded up: the first address that falls into cell
            // c. For 2000 addresses in 920 cells, cell 1 starts at 2919 / 920 = 3, and cell 0
            // therefore ends at 2.
            const std::uint32_t a0 =
                lo + static_cast<std::uint32_t>((static_cast<std::uint64_t>(c) * span + cells - 1) /
                                                cells);
            const std::uint32_t a1 =
                lo +
                static_cast<std::uint32_t>((static_cast<std::uint64_t>(c + 1) * span + cells - 1) /
                                           cells) -
                1;
            std::string tip = a0 == a1 ? Hex(a0) : Hex(a0) + "-" + Hex(a1);
            if (k.words == 0) {
                tip += ": not in the listing";
            } else if (a0 == a1) {
                // With one address the statement replaces the bare address in the tip, since
                // word() already begins with it.
                tip = word(a0) + ": " + samples(k.samples) +
                      (k.code && k.cold ? ", never executed" : "");
            } else {
                // The count is of listed words, which may be fewer than the addresses in the range
                // shown.
                tip += ": " + samples(k.samples) + " on " + std::to_string(k.words) +
                       " listed words; " +
                       (k.samples > 0
                            ? "the hottest " + word(k.hottest) + ", " + samples(hits[k.hottest])
                            : "none executed, the first " + word(k.first));
            }
            body += "<rect x=\"" + F(stripX + c * cellWidth) + "\" y=\"" + std::to_string(y) +
                    "\" width=\"" + F(cellWidth) + "\" height=\"" + std::to_string(kStripHeight) +
                    "\" fill=\"" + fillOf(k) + "\"><title>" + Text(tip) + "</title></rect>\n";
        }
        // Marks below the strip: runs of cells with code never executed, and
        // of cells with data that ran.
        auto marks = [&](auto has, const char* colour, int dy) {
            // Neighbouring cells with the property become one rectangle: if cells 5 to 7 have it,
            // one mark three cells wide is drawn and the scan goes on at 8.
            for (std::uint32_t c = 0; c < cells;) {
                std::uint32_t end = c + 1;
                if (has(cell[c])) {
                    while (end < cells && has(cell[end])) ++end;
                    body += "<rect x=\"" + F(stripX + c * cellWidth) + "\" y=\"" +
                            std::to_string(y + kStripHeight + dy) + "\" width=\"" +
                            F(std::max((end - c) * cellWidth, 1.0)) + "\" height=\"5\" fill=\"" +
                            colour + "\"/>\n";
                }
                c = end;
            }
        };
        // The marks are 5 high, so offsets 2 and 8 keep the two rows apart where a cell has both.
        marks([](const Cell& k) { return k.cold; }, "#1f4fd1", 2);
        marks([](const Cell& k) { return k.dataRan; }, kDataRan, 8);
        // The routines' boundaries and names, a name only where it has room.
        double lastLabel = -1e9;
        for (const Routine& r : stats.routines()) {
            // The difference is unsigned: it holds because a routine's first word is listed and so
            // not below lo. A routine without words would still have first = 0 and could wrap.
            const double x = stripX + static_cast<double>(r.first - lo) * stripWidth / span;
            body += "<line x1=\"" + F(x) + "\" y1=\"" + std::to_string(y - 4) + "\" x2=\"" + F(x) + "\" y2=\"" +
                    std::to_string(y + kStripHeight) + "\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
            // Measured from the last name drawn, not the last boundary, so a crowd of short
            // routines still gets a name every 13 or more. Boundary lines are drawn in any case.
            if (x - lastLabel >= 13) {
                body += "<text transform=\"translate(" + F(x + 3) + "," + std::to_string(y - 6) +
                        ") rotate(-50)\" class=\"small\">" +
                        Text(r.name.size() > 16 ? r.name.substr(0, 15) + "..." : r.name) + "</text>\n";
                lastLabel = x;
            }
        }
        y += kStripHeight + 20;
        body += "<text x=\"" + std::to_string(stripX) + "\" y=\"" + std::to_string(y) + "\" class=\"small\">" +
                Hex(lo) + "</text>\n";
        body += "<text x=\"" + std::to_string(stripX + stripWidth) + "\" y=\"" + std::to_string(y) +
                "\" text-anchor=\"end\" class=\"small\">" + Hex(hi) + "</text>\n";
        // The numbers of addresses and cells are told only when cells hold more than one address.
        body += "<text x=\"" + std::to_string(stripX + stripWidth / 2) + "\" y=\"" + std::to_string(y) +
                "\" text-anchor=\"middle\" class=\"small\">word address (hexadecimal)" +
                (cells < span ? std::string(", ") + std::to_string(span) + " addresses in " + std::to_string(cells) +
                                    " cells"
                              : std::string()) +
                "</text>\n";
        y += 20;
    } else {
        body += "<text x=\"" + std::to_string(stripX) + "\" y=\"" + std::to_string(y) +
                "\">(the listing has no words)</text>\n";
        y += 20;
    }

    // The legend.
    int x = kMargin;
    body += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 12) + "\">samples: few</text>\n";
    x += 90;
    // Eleven steps from 0 to 1 through the same Heat as the strip, so the square root scale shows
    // here too.
    for (int i = 0; i <= 10; ++i) {
        body += "<rect x=\"" + std::to_string(x + i * 14) + "\" y=\"" + std::to_string(y) +
                "\" width=\"14\" height=\"14\" fill=\"" + Heat(i / 10.0) + "\"/>\n";
    }
    x += 11 * 14 + 6;
    body += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 12) + "\">many</text>\n";
    x += 60;
    // Grey and the blue mark differ: grey means that none of the cell's code ran, the mark that at
    // least one code word did not. A coloured cell can therefore carry the mark.
    body += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
            "\" width=\"14\" height=\"14\" fill=\"#bbbbbb\"/>\n";
    body += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 16) +
            "\" width=\"14\" height=\"4\" fill=\"#1f4fd1\"/>\n";
    body += "<text x=\"" + std::to_string(x + 20) + "\" y=\"" + std::to_string(y + 12) +
            "\">never executed (marked below the strip)</text>\n";
    x += 290;
    body += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
            "\" width=\"14\" height=\"14\" fill=\"#ffffff\" stroke=\"#555555\"/>\n";
    body += "<text x=\"" + std::to_string(x + 20) + "\" y=\"" + std::to_string(y + 12) +
            "\">not in the listing</text>\n";
    if (data) {
        // Words that are no code: their own colours, on a row of their own.
        y += 24;
        // Lines up with the first colour sample of the row above.
        x = kMargin + 90;
        body += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                "\" width=\"14\" height=\"14\" fill=\"" + kData + "\"/>\n";
        body += "<text x=\"" + std::to_string(x + 20) + "\" y=\"" + std::to_string(y + 12) +
                "\">data: .WORD and table nodes (no code)</text>\n";
        x += 290;
        body += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                "\" width=\"14\" height=\"14\" fill=\"" + kDataRan + "\"/>\n";
        body += "<text x=\"" + std::to_string(x + 20) + "\" y=\"" + std::to_string(y + 12) +
                "\">data that ran (marked below the strip)</text>\n";
    }
    // From here y is the height of the whole picture: the last legend row plus the bottom margin.
    y += 24 + kMargin;

    // The title is passed unescaped because SvgOpening escapes it; doing it here as well would
    // escape it twice.
    return SvgOpening(kWidth, y, 12, "veskprof: profile of " + title,
                      ".title { font-size: 18px; font-weight: bold; } .head { font-size: 14px; "
                      "font-weight: bold; } .small { font-size: 10px; }") +
           body + "</svg>\n";
}

// Makes the filter for text available outside the unnamed namespace.
std::string SvgText(const std::string& s) { return Text(s); }

// Leaves the svg element open: the caller appends its elements and the closing tag. The title is
// escaped here, but style goes in as it is and must already be valid inside XML.
std::string SvgOpening(int width, int height, int fontSize, const std::string& title,
                       const std::string& style) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    // The viewBox equals the size, so one unit is one pixel at natural size. The white background
    // comes first because SVG paints in document order and it would otherwise cover the drawing.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
           "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"" +
           std::to_string(fontSize) + "\">\n<title>" + Text(title) + "</title>\n<style>" + style +
           "</style>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
}
