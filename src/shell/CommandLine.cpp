// The option table and the answers that end the program before any window opens.
#include "shell/CommandLine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "game/Game.h"
#include "net/Net.h"
#include "replay/Replay.h"

namespace {

// What an option takes after it: nothing, one file, every argument left, a port
// if the next argument is one, an address, two strengths and a duel's options, a
// lobby server's address, or an invite code.
enum class Takes { Nothing, OneFile, Files, MaybePort, Address, Duel, Server, Code };

// One command-line option: its exact spelling, what follows it, and the help text that PrintUsage
// prints after the name.
struct OptionRow {
    const char* name;
    Takes takes;
    const char* help;
};

// The upper bound of --matches. The message in AnswerCommandLine spells out the same range ("1 to
// 100000"), so the two must change together.
constexpr uint32_t MaxDuelMatches = 100000;

// Help lists the rows in this order. Each name must be unique, because RowOf returns the first
// exact match.
const OptionRow Options[] = {
    {"--replay", Takes::OneFile, "FILE  watch a recorded match (NEXT pauses, LEFT/RIGHT jump, UP/DOWN change the speed)"},
    {"--verify", Takes::Files, "FILE...  run recorded matches again without a window; exit status 0 when all "
                               "come out as recorded, 1 when one diverged, 2 when one cannot be read"},
    {"--host", Takes::MaybePort, "[PORT]  wait for an opponent on the port (7373 when none is given) and play "
                                 "online on the left field"},
    {"--join", Takes::Address, "HOST[:PORT]  play online against the machine hosting there, on the right field"},
    {"--server", Takes::Server, "HOST[:PORT]  this run's lobby server instead of config.ini's SERVER (port 7374 "
                                "when none is given)"},
    {"--quick", Takes::Nothing, "play online against the next player the lobby server pairs you with"},
    {"--invite", Takes::Nothing, "ask the lobby server for a code to give a friend, then play that friend"},
    {"--code", Takes::Code, "CODE  play the friend whose screen shows this 6-character code"},
    {"--cpu-duel", Takes::Duel, "A B [--matches N] [--seed S]  play N matches (40 when not given) of the "
                                "computer of strength A (1 to 5, left) against strength B (right) without a "
                                "window, on every core, dealt from seeds S, S + 1, ... (1 when not given); print "
                                "A's wins, losses and draws and the mean match length"},
    {"--version", Takes::Nothing, "print the version and exit"},
    {"--help", Takes::Nothing, "print this help and exit"},
};

// Names are padded to 10 columns, so the help texts line up only while every name is at most 10
// characters long, as "--cpu-duel" is.
void PrintUsage(FILE* file)
{
    std::fprintf(file, "usage: mirelune [OPTION]\n");
    for (const OptionRow& row : Options)
        std::fprintf(file, "  %-10s %s\n", row.name, row.help);
}

// Matches exactly and case-sensitively, with no "--name=value" form. AnswerCommandLine also calls
// this on unknownOption to choose its message.
const OptionRow* RowOf(const char* argument)
{
    for (const OptionRow& row : Options) {
        if (std::strcmp(argument, row.name) == 0)
            return &row;
    }
    return nullptr;
}

// --host takes the next argument only when it is a port; --join needs a good address.
int TakeOnline(const OptionRow& row, int at, int argc, const char* const* argv, CommandLineRecord& options)
{
    // Set first, so --host keeps it when nothing follows.
    options.port = DefaultPort;
    if (row.takes == Takes::MaybePort) {
        options.hosting = true;
        // A following argument that is not a port stays an argument of its own: "--host --quick"
        // returns at + 1, so --quick is read next, while "--host 7000" returns at + 2.
        const bool portGiven = at + 1 < argc && ParsePort(argv[at + 1], options.port);
        return at + (portGiven ? 2 : 1);
    }
    // ParseCommandLine has already made sure that argv[at + 1] exists. On a bad address the
    // option's name, not the value, goes into unknownOption, which ends the parse.
    if (!ParseAddress(argv[at + 1], options.joinHost, options.port))
        options.unknownOption = argv[at];
    return at + 2;
}

// --server needs a good address, --code a code the lobby can take.
int TakeLobby(const OptionRow& row, int at, const char* const* argv, CommandLineRecord& options)
{
    // Parsed only to test them; only the raw text of --server is kept, in options.server.
    std::string host;
    uint16_t port;
    bool good;
    if (row.takes == Takes::Server) {
        options.server = argv[at + 1];
        good = ParseAddress(options.server, host, port, DefaultLobbyPort);
    } else {
        // Set before the code is checked; a bad code still leaves unknownOption naming --code.
        options.lobby = LobbyRequest::Code;
        options.inviteCode = NormalInviteCode(argv[at + 1]);
        good = ValidInviteCode(options.inviteCode);
    }
    if (!good)
        options.unknownOption = argv[at];
    return at + 2;
}

// A whole decimal number from low to high.
bool ParseNumber(const char* text, uint32_t low, uint32_t high, uint32_t& value)
{
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text, &end, 10);
    // Checking the first character rejects what strtoull would otherwise accept: a sign ("-1"
    // wraps to a huge number), leading spaces and the empty string. *end rejects trailing text
    // such as "5x". An overflow exceeds every high. "007" gives 7.
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || number < low || number > high)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

// Two strengths, then --matches N and --seed S in either order; anything else is left
// for the next row.
int TakeDuel(int at, int argc, const char* const* argv, CommandLineRecord& options)
{
    options.cpuDuel = true;
    uint32_t strengths[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        // ParseCommandLine guaranteed only at + 1, so both positions are bounded here. Returning
        // argc ends the parse.
        if (at + 1 + side >= argc || !ParseNumber(argv[at + 1 + side], 1, 5, strengths[side])) {
            options.unknownOption = argv[at];
            return argc;
        }
        options.duelStrengths[side] = static_cast<uint8_t>(strengths[side]);
    }
    int next = at + 3;
    // A flag needs a value after it. A trailing "--matches" is left for ParseCommandLine, which
    // reports it as unknown. A repeated flag keeps its last value. "--cpu-duel 3 4 --seed 9
    // --matches 10" returns at + 7.
    while (next + 1 < argc && (std::strcmp(argv[next], "--matches") == 0 || std::strcmp(argv[next], "--seed") == 0)) {
        const bool matches = std::strcmp(argv[next], "--matches") == 0;
        const bool good = matches ? ParseNumber(argv[next + 1], 1, MaxDuelMatches, options.duelMatches)
                                  : ParseNumber(argv[next + 1], 0, UINT32_MAX, options.duelSeed);
        if (!good) {
            options.unknownOption = argv[at];
            return argc;
        }
        next += 2;
    }
    return next;
}

// Sets what the row asks for from the arguments after it; returns the next argument's index.
int Take(const OptionRow& row, int at, int argc, const char* const* argv, CommandLineRecord& options)
{
    // Rows taking nothing are told apart by name below.
    const std::string name = row.name;
    if (row.takes == Takes::MaybePort || row.takes == Takes::Address)
        return TakeOnline(row, at, argc, argv, options);
    if (row.takes == Takes::Duel)
        return TakeDuel(at, argc, argv, options);
    if (row.takes == Takes::Server || row.takes == Takes::Code)
        return TakeLobby(row, at, argv, options);
    // Any new Takes::Nothing row needs its own branch here; otherwise it falls through to the last
    // branch and takes the remaining arguments as verify files.
    if (name == "--quick" || name == "--invite")
        options.lobby = name == "--quick" ? LobbyRequest::Quick : LobbyRequest::Invite;
    else if (name == "--version")
        options.showVersion = true;
    else if (name == "--help")
        options.showHelp = true;
    else if (row.takes == Takes::OneFile)
        options.replayFile = argv[at + 1];
    else
        options.verifyFiles.assign(argv + at + 1, argv + argc);
    // --verify consumes everything after it, so "--verify a --help" reads --help as a file. For
    // --replay at 1, the result is 3; for --quick at 1, it is 2.
    return row.takes == Takes::Files ? argc : at + 1 + (row.takes == Takes::OneFile ? 1 : 0);
}

int AnswerCpuDuel(const CommandLineRecord& options, FILE* out, uint32_t workers)
{
    const uint8_t left = options.duelStrengths[0];
    const uint8_t right = options.duelStrengths[1];
    const uint32_t matches = options.duelMatches;
    const DuelTally tally = RunCpuDuel(left, right, matches, options.duelSeed, workers);
    // duelMatches is at least 1, from the default of 40 or ParseNumber's bounds. For example, 40
    // matches totalling 144000 frames give a mean of 3600.
    const double meanFrames = static_cast<double>(tally.frames) / matches;
    std::fprintf(out, "strength %u against %u: %u matches, %u wins, %u losses, %u draws, mean %.0f frames (%.1f s)\n",
                 left, right, matches, tally.wins, tally.losses, tally.draws, meanFrames, meanFrames / FramesPerSecond);
    return 0;
}

}  // namespace

// Later options overwrite earlier ones, so "--replay a --replay b" keeps b.
CommandLineRecord ParseCommandLine(int argc, const char* const* argv)
{
    CommandLineRecord options;
    // Stops at the first failure; the arguments after it are never read.
    for (int i = 1; i < argc && options.unknownOption.empty();) {
        const OptionRow* row = RowOf(argv[i]);
        // --host may stand alone. --cpu-duel has only its first strength checked here; TakeDuel
        // checks the second.
        const bool needsOne = row != nullptr && row->takes != Takes::Nothing && row->takes != Takes::MaybePort;
        if (row == nullptr || (needsOne && i + 1 >= argc)) {
            options.unknownOption = argv[i];
            break;
        }
        i = Take(*row, i, argc, argv, options);
    }
    return options;
}

int AnswerCommandLine(const CommandLineRecord& options, FILE* out, FILE* err)
{
    if (!options.unknownOption.empty()) {
        const OptionRow* row = RowOf(options.unknownOption.c_str());
        // The Take functions store the option's name, so a known row means its argument was
        // missing or bad. Rows taking nothing, and --host, never fail, and "needs a file" covers
        // --replay and --verify.
        const char* problem = row == nullptr                 ? "unknown option"
                              : row->takes == Takes::Address || row->takes == Takes::Server
                                  ? "needs HOST or HOST:PORT"
                              : row->takes == Takes::Code ? "needs the 6 letters and digits of an invite code"
                              : row->takes == Takes::Duel    ? "needs two strengths from 1 to 5, then --matches N "
                                                               "(1 to 100000) or --seed S if any"
                                                             : "needs a file";
        std::fprintf(err, "mirelune: %s '%s'\n", problem, options.unknownOption.c_str());
        PrintUsage(err);
        return 2;
    }
    // Help wins over version, which wins over --verify and --cpu-duel; "--help --verify a" only
    // prints help.
    if (options.showHelp) {
        PrintUsage(out);
        return 0;
    }
    if (options.showVersion) {
        std::fprintf(out, "mirelune %s\n", MIRELUNE_VERSION);
        return 0;
    }
    // hardware_concurrency gives 0 when the count is unknown; at least one worker is kept.
    const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    if (!options.verifyFiles.empty())
        return VerifyReplayFiles(options.verifyFiles, out, cores);
    if (options.cpuDuel)
        return AnswerCpuDuel(options, out, cores);
    // No answer before a window: the game starts.
    return -1;
}

int PrepareLobbyOptions(const CommandLineRecord& options, const DisplaySettings& config, FILE* err)
{
    // Set before the lobby check, so --server applies to this run even without --quick, --invite
    // or --code.
    ServerOfRun = options.server;
    if (options.lobby == LobbyRequest::None)
        return -1;
    const OnlineWay way = options.lobby == LobbyRequest::Quick    ? OnlineWay::QuickMatch
                          : options.lobby == LobbyRequest::Invite ? OnlineWay::Invite
                                                                  : OnlineWay::JoinInvite;
    OnlinePlan plan;
    std::string problem;
    // The exit status is 2, after one line on err.
    if (!LobbyPlan(way, options.inviteCode, config, plan, problem)) {
        std::fprintf(err, "mirelune: %s\n", problem.c_str());
        return 2;
    }
    PrepareOnline(plan);
    // The game starts with the prepared plan.
    return -1;
}
