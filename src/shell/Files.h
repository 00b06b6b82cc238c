// Where the game's files live. The game names its files as if they sat in the
// working folder ("config.ini", "score.dat", "bubble.dds"); the code that opens
// them asks ResolvePath for the real path.
//
// Started in a folder that holds config.ini (the build's run folder), every file
// is in the working folder. Started as an installed program from elsewhere, the
// assets come from the installation's share/mirelune, config.ini from
// $XDG_CONFIG_HOME/mirelune and score.dat, lessons.dat and replays/ from $XDG_DATA_HOME/mirelune.
#pragma once

#include <string>

struct FileFoldersRecord {
    std::string assets;  // each empty for the working folder, else a folder path ending in '/'
    std::string config;
    std::string data;
};

// Writes the bytes to path whole or not at all: they go to a file of their own beside
// it (path.tmp), flushed to the disk, which is then renamed over path, so that a crash
// or a full disk leaves the old file as it was. False when the file could not be written.
bool WriteFileWhole(const std::string& path, const void* bytes, size_t size);

// Set once by ChooseFileFolders at start-up; all working folder until then (tests).
extern FileFoldersRecord FileFolders;

// The path to open for a file named as in the working folder: config.ini in the
// config folder; score.dat, lessons.dat, the replays folder and what it holds in the data
// folder; every other name in the assets folder. An absolute name is kept.
std::string ResolvePath(const std::string& name);

// The parts of the environment that place the player's folders; null when unset.
struct UserEnvironment {
    const char* xdgConfigHome;
    const char* xdgDataHome;
    const char* home;
};

// Chooses FileFolders for a program at `executable` started in `workingFolder`:
// the working folder when it holds config.ini or when the program is not installed
// (no share/mirelune/config.ini beside its bin folder). Installed, the player's
// folders are created and config.ini is copied there from the default on the first
// start. False, with one sentence in `error`, when a folder cannot be made.
bool ChooseFileFolders(const std::string& executable, const std::string& workingFolder, const UserEnvironment& user,
                       std::string& error);

// ChooseFileFolders for this process: /proc/self/exe, the current folder and the real environment.
bool ChooseOwnFileFolders(std::string& error);
