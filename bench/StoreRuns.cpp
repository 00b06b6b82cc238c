// The lobby server's store under one ladder's requests, on each database it can
// keep them in: SQLite in a folder, and a PostgreSQL of the run's own.
#include "Runs.h"

#include <chrono>
#include <functional>

#include "PostgresProcess.h"
#include "ScratchDirectory.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t Players = 1000;
constexpr size_t ReplayBytes = 10 * 1024;

KeyHash KeyOf(uint32_t player)
{
    return Sha256(reinterpret_cast<const uint8_t*>(&player), sizeof player);
}

std::string NameOf(uint32_t player)
{
    return "P" + std::to_string(player);
}

// One round of the mix: four players come and look at their standing, one
// rated match of two of them is recorded with its replay, and someone looks at
// the top 100. Requests that failed are counted apart.
void Round(Store& store, uint32_t round, const std::vector<uint8_t>& replay, StoreFigures& figures)
{
    std::array<uint32_t, 4> players;
    for (uint32_t i = 0; i < players.size(); ++i)
        players[i] = (round * 7919u + i * 104729u) % Players;
    for (uint32_t player : players) {
        Standing standing;
        figures.failed += !RememberPlayer(store, KeyOf(player), NameOf(player), round);
        figures.failed += !FindStanding(store, KeyOf(player), standing);
    }
    ArchivedMatch match;
    match.playedAt = round;
    match.keys = {KeyOf(players[0]), KeyOf(players[1])};
    match.names = {NameOf(players[0]), NameOf(players[1])};
    match.ratings = {1500.0, 1500.0};
    match.winner = static_cast<MatchWinner>(round % 3);
    match.frames = 3600;
    const double drift = static_cast<double>(round % 200);
    figures.failed +=
        !RecordRatedMatch(store, match, replay,
                          [&](auto&) { return std::array{Rating{1400.0 + drift, 200, 0.06}, Rating{1600.0 - drift, 200, 0.06}}; },
                          100);
    figures.failed += TopStandings(store, 100).empty();
    figures.requests += 10;
}

StoreFigures Measure(const char* database, const std::function<StorePtr(std::string&)>& open, double seconds)
{
    StoreFigures figures;
    figures.database = database;
    StorePtr store = open(figures.failure);
    if (!store)
        return figures;
    for (uint32_t player = 0; player < Players; ++player)
        RememberPlayer(*store, KeyOf(player), NameOf(player), 0);
    std::vector<uint8_t> replay(ReplayBytes);
    for (size_t i = 0; i < replay.size(); ++i)
        replay[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const auto start = Clock::now();
    for (uint32_t round = 1; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++round)
        Round(*store, round, replay, figures);
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
}

}  // namespace

std::vector<StoreFigures> MeasureStores(double seconds)
{
    std::vector<StoreFigures> figures;
    {
        ScratchDirectory scratch{"mirelune-bench-store"};
        figures.push_back(Measure(
            "SQLite", [&](std::string& error) { return OpenStore(scratch.path.string(), error); }, seconds));
    }
    PostgresProcess postgres(true);
    if (!postgres.Running()) {
        figures.push_back({"PostgreSQL", postgres.missing + postgres.failure});
        return figures;
    }
    const std::string database = postgres.FreshDatabase();
    figures.push_back(Measure(
        "PostgreSQL", [&](std::string& error) { return OpenPostgresStore(postgres.Uri(database), error); }, seconds));
    return figures;
}
