// The flame graph (--flame): one box per stack of names, as wide as its
// inclusive samples, the first frame at the bottom; one self-contained SVG
// file in the manner of the --svg picture.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "callout.h"
#include "svg.h"

namespace {

constexpr int kWidth = 1200;
constexpr int kMargin = 10;
constexpr int kBox = 16;       // height of a row of boxes
// An estimate; it decides how much of a name is written into a box.
constexpr int kCharWidth = 7;  // of a name at font size 11

// A node of the tree of stacks. Its name is its key in the parent's map, whose order also fixes
// the order of the boxes from left to right.
struct Box {
    std::uint64_t samples = 0;
    std::uint64_t then = 0;  // the baseline's
    std::map<std::string, Box> children;
};

// Adds n to the root and to each box along the stack, which makes the counts inclusive: 3 samples
// in b under a and 2 in a itself give a 5 and b 3. A stack known only from the baseline creates
// boxes with 0 samples.
void Add(Box& root, const std::string& stack, std::uint64_t n, bool baseline) {
    Box* b = &root;
    (baseline ? b->then : b->samples) += n;
    for (std::string_view name : SplitStack(stack)) {
        b = &b->children[std::string(name)];
        (baseline ? b->then : b->samples) += n;
    }
}

// The number of levels below the box, 0 for one without children.
int Depth(const Box& b) {
    int d = 0;
    for (const auto& [name, c] : b.children) d = std::max(d, 1 + Depth(c));
    return d;
}

std::string F(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Warm colours that tell neighbouring boxes apart, fixed by the name.
std::string Warm(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    char buf[16];
    // The remainders keep red in 205 to 254, green in 80 to 209 and blue in 40 to 79, so each fits
    // its two hex digits.
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", 205 + static_cast<int>(h % 50),
                  80 + static_cast<int>((h >> 8) % 130), 40 + static_cast<int>((h >> 16) % 40));
    return buf;
}

// Red where the share grew, blue where it shrank, white where it stayed;
// full colour at the largest change of the picture.
std::string Change(double change, double largest) {
    const double t = largest > 0 ? std::clamp(std::fabs(change) / largest, 0.0, 1.0) : 0.0;
    // Runs from 255 for no change to 65 for the largest one. A change of -2 where the largest is 4
    // gives t = 0.5, fade 160 and the colour #a0a0ff.
    const int fade = static_cast<int>(std::lround(255 - 190 * t));
    char buf[16];
    if (change >= 0) {
        std::snprintf(buf, sizeof buf, "#ff%02x%02x", fade, fade);
    } else {
        std::snprintf(buf, sizeof buf, "#%02x%02xff", fade, fade);
    }
    return buf;
}

// The totals, the scale and the bottom row must be set before paint, and for a differential
// picture largestOf must have run, since paint colours a box by its change relative to largest.
struct Painter {
    std::string body;
    std::uint64_t total = 0, thenTotal = 0;
    bool differential = false;
    double largest = 0;
    int bottom = 0;    // the y of the lowest row
    double scale = 0;  // pixels per sample

    // Each count is measured against its own run's total, so a longer run does not look like
    // growth: 300 of 1000 now and 200 of 500 then is 30 less 40, or -10 points.
    double change(const Box& b) const {
        const double now =
            total ? static_cast<double>(b.samples) / static_cast<double>(total) * 100 : 0;
        const double then =
            thenTotal ? static_cast<double>(b.then) / static_cast<double>(thenTotal) * 100 : 0;
        return now - then;
    }
    // Visits boxes too narrow to be drawn as well, so the full colour may belong to a change that
    // the picture does not show.
    void largestOf(const Box& b) {
        for (const auto& [name, c] : b.children) {
            largest = std::max(largest, std::fabs(change(c)));
            largestOf(c);
        }
    }
    // Lays the children side by side from x and puts their own children a row higher. The box's
    // own samples belong to no child and leave a gap at the right of the row above it.
    void paint(const Box& b, double x, int depth) {
        for (const auto& [name, c] : b.children) {
            const double w = static_cast<double>(c.samples) * scale;
            // A box under one pixel is left out with everything above it, which can be no wider,
            // but x still moves on by its width. Boxes that only the baseline has are of width 0
            // and are not drawn.
            if (w >= 1.0) {
                const int y = bottom - depth * kBox;
                std::string tip =
                    name + " (" + std::to_string(c.samples) + " samples, " +
                    F(total ? static_cast<double>(c.samples) * 100 / static_cast<double>(total)
                            : 0) +
                    " %)";
                if (differential) {
                    tip += "; baseline " + std::to_string(c.then) + " samples, " +
                           F(thenTotal ? static_cast<double>(c.then) * 100 /
                                             static_cast<double>(thenTotal)
                                       : 0) +
                           " %; change " + (change(c) >= 0 ? "+" : "") + F(change(c)) + " points";
                }
                body += "<g><title>" + SvgText(tip) + "</title><rect x=\"" + F(x) + "\" y=\"" +
                        std::to_string(y) + "\" width=\"" + F(w - 0.5) + "\" height=\"" +
                        std::to_string(kBox - 1) + "\" fill=\"" +
                        (differential ? Change(change(c), largest) : Warm(name)) + "\"/>";
                // Three pixels stay free on either side: a box of 76 has room for 10 characters,
                // and a name of 12 shows its first 8 and two dots. Widths below 6 truncate to 0
                // and get no text.
                const std::size_t fits = static_cast<std::size_t>((w - 6) / kCharWidth);
                if (fits >= 3) {
                    const std::string shown =
                        name.size() <= fits ? name : name.substr(0, fits - 2) + "..";
                    body += "<text x=\"" + F(x + 3) + "\" y=\"" + std::to_string(y + 11) + "\">" +
                            SvgText(shown) + "</text>";
                }
                body += "</g>\n";
                paint(c, x, depth + 1);
            }
            x += w;
        }
    }
};

}  // namespace

std::string FormatFlame(const CallInput& in) {
    Box root;
    for (const auto& [stack, n] : in.graph->stacks) Add(root, stack, n, false);
    Painter p;
    p.total = root.samples;
    if (in.baseline) {
        // Both runs go into one tree, and this must come before Depth is taken, since the baseline
        // can have deeper stacks.
        for (const auto& [stack, n] : in.baseline->stacks) Add(root, stack, n, true);
        p.thenTotal = root.then;
        p.differential = true;
        p.largestOf(root);
    }
    const int depth = Depth(root);
    const int top = kMargin + 44;
    // With three levels the bottom row is at 54 + 32 = 86 and the third one at 54, right below the
    // titles.
    p.bottom = top + (depth - 1) * kBox;
    p.scale =
        p.total ? static_cast<double>(kWidth - 2 * kMargin) / static_cast<double>(p.total) : 0;
    p.paint(root, kMargin, 0);
    // An empty tree puts bottom one row above top; the extra row makes up for it, so the picture
    // is as high as with one level.
    const int height = p.bottom + kBox + kMargin + (depth == 0 ? kBox : 0);

    const std::string title =
        (in.baseline ? "Differential flame graph of " : "Flame graph of ") + in.traceName;
    std::string subtitle = std::to_string(p.total) + " samples, " +
                           std::to_string(in.graph->stacks.size()) +
                           " stacks; a box is as wide as its samples with what it calls";
    if (in.baseline)
        subtitle += "; red: a larger share than in " + in.baselineName + ", blue: a smaller one";
    std::string out =
        SvgOpening(kWidth, height, 11, "veskprof: " + title,
                   ".title { font-size: 18px; font-weight: bold; } .small { font-size: 10px; }") +
        "<text x=\"" +
        std::to_string(kMargin) + "\" y=\"" + std::to_string(kMargin + 16) + "\" class=\"title\">" +
        SvgText(title) +
        "</text>\n"
        "<text x=\"" +
        std::to_string(kMargin) + "\" y=\"" + std::to_string(kMargin + 34) + "\" class=\"small\">" +
        SvgText(subtitle) + "</text>\n";
    return out + p.body + "</svg>\n";
}
