// After a rated match the game goes back to the lobby server with the same key, as
// a player who left and came back does, uploads its replay, and waits for the
// server's verdict: all on a thread of its own, so that no screen waits for it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "net/Net.h"

namespace {

// The server may wait a minute for the opponent's replay, then run it.
constexpr uint32_t ReportLimitMs = 120000;
constexpr uint32_t ReportPollMs = 10;

struct Reports {
    std::mutex lock;
    std::optional<LobbyMessage> standing;  // the latest this run heard
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    // A scene that outlives the message loop may start a report after the last stop.
    ~Reports()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }
};
Reports reports;

void Report(OnlinePlan plan, std::vector<uint8_t> replay, ClaimedWinner claim)
{
    LobbyClient lobby;
    std::string error;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReportLimitMs);
    if (OpenLobby(lobby, plan.host, plan.port, LobbyHello(plan.key, plan.name, {}), error)) {
        while (!reports.stopping && lobby.phase != LobbyPhase::Ended && std::chrono::steady_clock::now() < deadline) {
            PumpLobby(lobby);
            if (lobby.phase == LobbyPhase::Ready && !sent) {
                UploadRatedReplay(lobby, replay, claim);
                sent = true;
            }
            if (sent && lobby.standing && lobby.standing->verdict != RatedVerdict::None) {
                NoteStanding(*lobby.standing);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ReportPollMs));
        }
    }
    reports.running = false;
}

}  // namespace

void ReportRatedMatch(const OnlinePlan& plan, const std::vector<uint8_t>& replay, ClaimedWinner claim)
{
    if (reports.running || replay.empty() || replay.size() > MaxUploadBytes)
        return;  // one report at a time: a second rated match cannot end within the first's
    StopRatedReports();
    reports.stopping = false;
    reports.running = true;
    reports.thread = std::thread(Report, plan, replay, claim);
}

RatedStatus RatedReportStatus()
{
    std::lock_guard<std::mutex> held(reports.lock);
    return {reports.standing, reports.running};
}

void NoteStanding(const LobbyMessage& standing)
{
    std::lock_guard<std::mutex> held(reports.lock);
    reports.standing = standing;
}

void StopRatedReports()
{
    reports.stopping = true;
    if (reports.thread.joinable())
        reports.thread.join();
}
