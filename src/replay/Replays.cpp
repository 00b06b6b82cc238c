// Running replays again headless, and keeping the live matches' replays on disk.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include <sys/time.h>

#include "replay/Replay.h"
#include "base/Base.h"

namespace {

const char* const OutcomeWords[] = {"unfinished", "left field full", "right field full", "both fields full"};
const char* const ModeWords[] = {"versus", "versus-computer", "survival", "demo", "lesson"};
static_assert(std::size(ModeWords) == GameModeCount, "every mode has its word in the replays' names");
const char* const ReplayExtension = ".replay";

bool SameResult(const MatchResult& a, const MatchResult& b)
{
    return a.frames == b.frames && a.fill[0] == b.fill[0] && a.fill[1] == b.fill[1] && a.score == b.score &&
           a.level == b.level && a.outcome == b.outcome && a.longestChain[0] == b.longestChain[0] &&
           a.longestChain[1] == b.longestChain[1];
}

// The result as the replay holds it; an older replay kept no longest chains, so the run's stand for them.
MatchResult RecordedResult(const Replay& replay, const MatchResult& run)
{
    MatchResult recorded = replay.result;
    if (replay.formatVersion < FirstVersionWithNames)
        std::copy(std::begin(run.longestChain), std::end(run.longestChain), recorded.longestChain);
    return recorded;
}

// The writes under way; each thread writes one file.
std::mutex writesLock;
std::vector<std::thread> writes;

// The online sessions alive, and the files saved while one was: the main thread's.
size_t sessionsAlive = 0;
std::vector<std::string> sessionFiles;

// While a session lives, a save removes the oldest of the session's own files beyond
// KeptReplays, and nothing else.
std::vector<std::string> SessionFilesBeyondKept(const std::string& path)
{
    sessionFiles.push_back(path);
    if (sessionFiles.size() <= KeptReplays)
        return {};
    std::vector<std::string> oldest(sessionFiles.begin(), sessionFiles.end() - KeptReplays);
    sessionFiles.erase(sessionFiles.begin(), sessionFiles.end() - KeptReplays);
    return oldest;
}

// replays/20261212-161530-042-00-versus.replay: the newest sorts last; the two
// digits tell apart matches finished within the same millisecond.
std::string NewReplayName(GameMode mode)
{
    static std::string lastStamp;
    static uint32_t sameStamp = 0;
    timeval now = {};
    gettimeofday(&now, nullptr);
    std::tm local = {};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    char milliseconds[64];
    std::snprintf(milliseconds, sizeof milliseconds, "%s-%03ld", stamp, static_cast<long>(now.tv_usec / 1000));
    sameStamp = lastStamp == milliseconds ? sameStamp + 1 : 0;
    lastStamp = milliseconds;
    char name[128];
    std::snprintf(name, sizeof name, "%s-%02u-%s%s", milliseconds, sameStamp % 100, ModeWords[mode], ReplayExtension);
    return name;
}

}  // namespace

// The hash of every 60th frame is compared as the run goes; the result after the last.
Verdict VerifyReplay(const Replay& replay)
{
    Verdict verdict;
    FrameReader reader;
    {
        Game game;
        reader = ReadFrames(replay);
        game.scriptedStart = replay.start;
        game.recordsFrames = false;
        StartGame(game, replay.start.mode, LiveStart{});
        for (uint32_t frame = 1; frame <= replay.frameCount && verdict.divergedAt == 0; ++frame) {
            game.finishedResult.reset();
            FrameInput input;
            if (NextFrame(reader, input))
                StepGame(game, std::move(input));
            const uint32_t checkpoint = frame / HashInterval;
            if (frame % HashInterval == 0 && checkpoint <= replay.hashes.size() &&
                WorldHash(game) != replay.hashes[checkpoint - 1])
                verdict.divergedAt = frame;
        }
        verdict.result = game.finishedResult.value_or(ResultOf(game, replay.frameCount));
        verdict.result.frames = replay.frameCount;
    }
    if (verdict.divergedAt == 0 && !SameResult(verdict.result, RecordedResult(replay, verdict.result)))
        verdict.divergedAt = replay.frameCount;
    verdict.agrees = verdict.divergedAt == 0;
    return verdict;
}

std::string DescribeResult(const MatchResult& result)
{
    char text[160];
    std::snprintf(text, sizeof text, "%u frames, %s, fill %.2f%% / %.2f%%, score %u, level %d", result.frames,
                  OutcomeWords[static_cast<int>(result.outcome)], result.fill[0], result.fill[1], result.score,
                  result.level);
    return text;
}

namespace {

// One file's line and status: 0 agrees, 1 diverged, 2 unreadable.
int VerifyFile(const std::string& name, std::string& line)
{
    const std::string path = PrintableText(name);  // a file's name may hold control bytes too
    Replay replay;
    std::string error;
    if (!ReadReplayFile(name, replay, error)) {
        line = path + ": " + error;
        return 2;
    }
    const Verdict verdict = VerifyReplay(replay);
    if (verdict.agrees) {
        line = path + ": " + DescribeResult(verdict.result) + ": ok";
        return 0;
    }
    line = path + ": " + DescribeResult(replay.result) + ": diverged at frame " + std::to_string(verdict.divergedAt);
    return 1;
}

}  // namespace

int VerifyReplayFiles(const std::vector<std::string>& paths, FILE* out, uint32_t workers)
{
    std::vector<std::string> lines(paths.size());
    std::vector<int> statuses(paths.size(), 0);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < paths.size(); i = next++)
            statuses[i] = VerifyFile(paths[i], lines[i]);
    };
    PrepareWorldsForThreads();
    std::vector<std::thread> threads;
    for (uint32_t w = 1; w < std::min<size_t>(std::max(workers, 1u), paths.size()); ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& line : lines)
        std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return statuses.empty() ? 0 : *std::max_element(statuses.begin(), statuses.end());
}

std::string ReplayFolder()
{
    return ResolvePath("replays");
}

bool WriteReplayFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFileWhole(path, bytes.data(), bytes.size());
}

void PruneReplays(const std::string& folder, size_t keep)
{
    std::error_code error;
    std::vector<std::filesystem::path> replays;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() == ReplayExtension && !IsKeptReplay(path.filename().string()))
            replays.push_back(path);
        else if (path.extension() == ".tmp")
            std::filesystem::remove(path, error);  // a write that was cut off
    }
    if (replays.size() <= keep)
        return;
    std::sort(replays.begin(), replays.end());
    for (size_t i = 0; i + keep < replays.size(); ++i)
        std::filesystem::remove(replays[i], error);
}

// The frame that finishes a match only codes it; the disk is left to a thread.
void SaveMatchReplay(const MatchLog& log, const MatchResult& result)
{
    if (log.frames.size() < MinReplayFrames || log.frames.size() > MaxReplayFrames)
        return;
    std::vector<uint8_t> bytes = EncodeReplay(log, result);
    // The demonstration's matches are kept apart, so that they never push the player's out.
    const std::string folder = ReplayFolder() + (log.start.mode == DemoMode ? "/demo" : "");
    const std::string path = folder + "/" + NewReplayName(log.start.mode);
    const bool inSession = sessionsAlive > 0;
    std::vector<std::string> pruned = inSession ? SessionFilesBeyondKept(path) : std::vector<std::string>{};
    FinishReplayWrites();  // the last match's file, written minutes ago
    std::lock_guard<std::mutex> hold(writesLock);
    writes.emplace_back([folder, path, bytes = std::move(bytes), inSession, pruned = std::move(pruned)] {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!WriteReplayFile(path, bytes)) {
            std::fprintf(stderr, "mirelune: the replay %s could not be written\n", path.c_str());
            PostNotice("THE REPLAY COULD NOT BE SAVED IN " + folder);
        } else if (!inSession) {
            PruneReplays(folder, KeptReplays);
        }
        for (const std::string& file : pruned)
            std::filesystem::remove(file, error);
    });
}

SessionReplays::SessionReplays()
{
    ++sessionsAlive;
}

SessionReplays::SessionReplays(const SessionReplays&) : SessionReplays() {}

SessionReplays::~SessionReplays()
{
    if (--sessionsAlive == 0)
        sessionFiles.clear();
}

void FinishReplayWrites()
{
    std::vector<std::thread> pending;
    {
        std::lock_guard<std::mutex> hold(writesLock);
        pending.swap(writes);
    }
    for (std::thread& write : pending)
        write.join();
}
