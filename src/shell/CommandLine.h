// The program's command line. Without options the game starts as it always has;
// each option is one row of the table in CommandLine.cpp.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct DisplaySettings;

// The lobby's way an option asks for.
enum class LobbyRequest { None, Quick, Invite, Code };

struct CommandLineRecord {
    bool showVersion = false;
    bool showHelp = false;
    std::string replayFile;            // --replay FILE: watch it
    std::vector<std::string> verifyFiles;  // --verify FILE...: run them again headless
    bool hosting = false;       // --host [PORT]: wait for an opponent
    std::string joinHost;       // --join HOST[:PORT]: play the one waiting there
    uint16_t port = 0;          // of --host or --join; DefaultPort when not given
    std::string server;         // --server HOST[:PORT]: this run's lobby server
    LobbyRequest lobby = LobbyRequest::None;  // --quick, --invite or --code CODE
    std::string inviteCode;     // of --code, as the lobby reads it
    bool cpuDuel = false;       // --cpu-duel A B [--matches N] [--seed S]: computer players' matches, headless
    uint8_t duelStrengths[2] = {0, 0};  // left, right
    uint32_t duelMatches = 40;
    uint32_t duelSeed = 1;
    std::string unknownOption;  // the first argument no row knows, or an option without its argument or with a bad one; empty when all were known
};

// Reads argv[1..argc-1]; never fails, an unknown argument lands in unknownOption.
CommandLineRecord ParseCommandLine(int argc, const char* const* argv);

// What the options ask for before any window opens: the version or the help on out,
// the usage on err after an unknown option, the verdicts of --verify, the tally of
// --cpu-duel. Returns the
// exit status (2 for an unknown option), or -1 when the game is to start.
int AnswerCommandLine(const CommandLineRecord& options, FILE* out, FILE* err);

// Takes this run's --server and prepares the online scene for --quick, --invite or
// --code with the config read from config.ini. Returns -1 when the game is to start
// (the plan prepared, or none asked for), or 2 after one line on err when no server
// or no valid NAME is set or the player's key cannot be had.
int PrepareLobbyOptions(const CommandLineRecord& options, const DisplaySettings& config, FILE* err);
