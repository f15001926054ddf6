// The names nearest in spelling to one that was not found, for a message
// that suggests what was probably meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class NearestNames {
public:
    // Names within `limit` edits of `wanted` count (0: a third of its
    // length, at least one).
    explicit NearestNames(std::string_view wanted, std::size_t limit = 0);
    // A candidate at the given number of edits, or at its distance.
    void consider(std::string_view name);
    void consider(std::string_view name, std::size_t distance);
    // The nearest, at most `most`, nearest first, then in the order given.
    std::vector<std::string> best(std::size_t most = 3) const;
    // "; did you mean 'a', 'b' or 'c'?", or nothing.
    std::string suggestion(std::size_t most = 3) const;

private:
    std::string wanted_;
    std::size_t limit_;
    struct Found {
        std::size_t distance;
        std::size_t order;
        std::string name;
    };
    std::vector<Found> found_;
    std::vector<std::size_t> row_, prev_, prev2_;
};

// Edits (a character inserted, deleted, changed, or two neighbours swapped)
// from a to b, or limit + 1 when there are more than limit.
std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t limit);

struct Named;

// "Could not find label 'NAME'", with the defined names nearest to it: for
// a local name as written (".sym"), the labels of that name in other scopes
// ("frame.sym") and the local names of its own scope; only names a source
// can write. `full` is the name looked up (the scope's name and the local).
Named NotFoundNamed(std::string_view written, std::string_view full);
