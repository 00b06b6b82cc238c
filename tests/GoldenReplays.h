// The golden replays of tests/fixtures/replays, for the suites and the benchmark.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Their paths, in name order.
inline std::vector<std::string> GoldenReplayPaths()
{
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(MIRELUNE_FIXTURES "/replays"))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}
