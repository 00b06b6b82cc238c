// A rated match's replay checked by running it again, and the program's worker
// thread that does so apart from the lobby's loop.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/Server.h"

namespace {

// What the lobby told both players: a versus match of its seed, without the computer.
bool OfTheMatch(const Replay& replay, const UploadCheck& check)
{
    const MatchStart expected = OnlineMatchStart(check.seed, check.iterations);
    const MatchStart& start = replay.start;
    return start.mode == expected.mode && start.seed == expected.seed && start.iterations == expected.iterations &&
           start.level == expected.level && start.startUpKeys == 0 && !start.cpuControlled[0] &&
           !start.cpuControlled[1] && replay.names == check.names;
}

}  // namespace

UploadVerdict CheckUpload(const UploadCheck& check)
{
    UploadVerdict verdict;
    verdict.match = check.match;
    verdict.side = check.side;
    Replay replay;
    if (!DecodeReplay(check.bytes.data(), check.bytes.size(), replay, verdict.why))
        return verdict;
    if (!OfTheMatch(replay, check))
        return verdict.why = "a replay of another match", verdict;
    const Verdict run = VerifyReplay(replay);
    if (!run.agrees)
        return verdict.why = "diverged at frame " + std::to_string(run.divergedAt), verdict;
    verdict.winner = static_cast<MatchWinner>(WinnerOf(run.result));
    verdict.finished = run.result.outcome != MatchOutcome::Unfinished;
    verdict.frames = run.result.frames;
    if (static_cast<MatchWinner>(check.claim) != verdict.winner)
        return verdict.why = "claims another result than it holds", verdict;
    verdict.verified = true;
    return verdict;
}

// ---------------------------------------------------------------------------
// The worker: checks in, verdicts out, one at a time. The ladder bounds how many
// uploads are held at once, so both lists are bounded too.

struct UploadWorker {
    std::mutex lock;
    std::condition_variable woken;
    std::deque<UploadCheck> checks;
    std::vector<UploadVerdict> verdicts;
    bool stopping = false;
    std::thread thread;
};

namespace {

void Work(UploadWorker& worker)
{
    std::unique_lock<std::mutex> held(worker.lock);
    for (;;) {
        worker.woken.wait(held, [&] { return worker.stopping || !worker.checks.empty(); });
        if (worker.stopping)
            return;
        const UploadCheck check = std::move(worker.checks.front());
        worker.checks.pop_front();
        held.unlock();
        UploadVerdict verdict = CheckUpload(check);
        held.lock();
        worker.verdicts.push_back(std::move(verdict));
    }
}

}  // namespace

void UploadWorkerDeleter::operator()(UploadWorker* worker) const
{
    {
        std::lock_guard<std::mutex> held(worker->lock);
        worker->stopping = true;
    }
    worker->woken.notify_one();
    worker->thread.join();
    delete worker;
}

UploadWorkerPtr StartUploadWorker()
{
    PrepareWorldsForThreads();
    UploadWorkerPtr worker(new UploadWorker);
    worker->thread = std::thread(Work, std::ref(*worker));
    return worker;
}

void ExchangeUploadChecks(UploadWorker& worker, LobbyServer& server, uint32_t now)
{
    std::vector<UploadVerdict> verdicts;
    {
        std::lock_guard<std::mutex> held(worker.lock);
        for (UploadCheck& check : server.ladder.checks)
            worker.checks.push_back(std::move(check));
        verdicts.swap(worker.verdicts);
    }
    if (!server.ladder.checks.empty())
        worker.woken.notify_one();
    server.ladder.checks.clear();
    for (const UploadVerdict& verdict : verdicts)
        UploadChecked(server, verdict, now);
}
