/*
 * Joins names into a phrase, and wraps text greedily with bytes counted as columns.
 */
#include "util/lists.h"

namespace vesk::util {

std::string Listed(const std::vector<std::string>& names, std::string_view last) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A lone name gets no joining word, hence the test of i.
        if (i + 1 == names.size() && i) {
            out += ' ';
            out += last;
            out += ' ';
        } else if (i) {
            out += ", ";
        }
        out += names[i];
    }
    return out;
}

std::string Filled(std::string_view start, std::string_view text, std::size_t indent,
                   std::size_t width) {
    std::string out;
    std::string line(start);
    bool lineHasWord = !start.empty();
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (word.empty()) continue;
        // The 1 is the blank before the word: at width 10, a line of 6 takes a word of 3 but not
        // one of 4. A line holding only its indent takes any word, so a long one adds no empty
        // line.
        if (lineHasWord && line.size() + 1 + word.size() > width) {
            out += line;
            out += '\n';
            line.assign(indent, ' ');
            lineHasWord = false;
        }
        if (lineHasWord) line += ' ';
        line += word;
        lineHasWord = true;
    }
    out += line;
    out += '\n';
    return out;
}

}  // namespace vesk::util
