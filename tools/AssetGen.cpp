// Writes every file the game reads into the run directory given as argument and,
// when a second folder is given, the desktop's icons into it.
#include <cstdio>
#include <filesystem>

#include "Assets.h"
#include "base/Base.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: assetgen RUN_DIRECTORY [ICON_DIRECTORY]\n");
        return 2;
    }
    const std::string directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    bool ok = WriteSettingsFile((directory + "/config.ini").c_str(), DisplaySettings{}, DefaultGameSettings());
    ok = WriteIcon(directory) && ok;
    ok = WriteImages(directory) && ok;
    ok = WriteSounds(directory) && ok;
    if (argc == 3) {
        std::filesystem::create_directories(argv[2], error);
        ok = WriteDesktopIcons(argv[2]) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "assetgen: could not write every asset into %s\n", directory.c_str());
        return 1;
    }
    return 0;
}
