// What the benchmark's in-process drivers share: a run shaped like the
// benchmark's sets, N fix IDs of F files each, timed over some rounds, and
// the median of those rounds.
//   PROGRAM [FIXIDS FILES [ROUNDS]]
#pragma once

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct RunShape {
    int fixIds = 10000;
    int files = 2;
    int rounds = 5;
};

// The shape from the command line; nothing, after saying how to call the
// program, when it names no positive numbers.
inline std::optional<RunShape> runShape(int argc, char** argv, const std::string& program)
{
    RunShape shape;
    if (argc > 2) {
        shape.fixIds = std::atoi(argv[1]);
        shape.files = std::atoi(argv[2]);
    }
    if (argc > 3) shape.rounds = std::atoi(argv[3]);
    if (shape.fixIds <= 0 || shape.files <= 0 || shape.rounds <= 0) {
        std::cerr << "usage: " << program << " [FIXIDS FILES [ROUNDS]]\n";
        return std::nullopt;
    }
    return shape;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace bench
