// The match rules, the replay files and the network link stand without a window,
// a GPU or a sound card: this suite links only those layers (no SDL, GL or
// audio library at all) and runs recorded matches on them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "GoldenReplays.h"
#include "net/Net.h"
#include "replay/Replay.h"

namespace {

// The shared objects this process has mapped, one path per line of /proc/self/maps.
std::string MappedFiles()
{
    std::ifstream maps("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
}

TEST(HeadlessLayers, LoadNoWindowGraphicsOrSoundLibrary)
{
    const std::string mapped = MappedFiles();
    ASSERT_NE(mapped.find("libbox2d"), std::string::npos) << "the maps should list the physics library";
    for (const char* library : {"libSDL2", "libGL", "libEGL", "libepoxy", "libasound", "libpulse"})
        EXPECT_EQ(mapped.find(library), std::string::npos) << library;
}

TEST(HeadlessLayers, EveryGoldenReplayVerifiesOnTwoThreads)
{
    const std::vector<std::string> paths = GoldenReplayPaths();
    ASSERT_FALSE(paths.empty());
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(VerifyReplayFiles(paths, out, 2), 0);
    std::fclose(out);
}

}  // namespace
