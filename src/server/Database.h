// The store's door to its database, shared by the store's operations
// (Store.cpp) and the databases that carry them out (SqliteStore.cpp): each
// statement is named here and written once per database, in its dialect.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "server/Server.h"

enum class Sql : uint8_t {
    Begin,
    Commit,
    Rollback,
    RememberPlayer,  // key, name, now
    PlayerName,      // key → name
    PlayerCount,     // → count
    FindPlayer,      // key → name, rating, deviation, volatility, wins, losses, draws, faults
    HoldRating,      // key → rating, deviation, volatility, the row held until the transaction ends
    PlayerRank,      // rating → how many rated players stand above it
    SetStanding,     // key, rating, deviation, volatility, wins, losses, draws added
    CountFault,      // key
    InsertMatch,     // played_at, keys, names, ratings before, winner, frames, replay, token → id
    MatchOfToken,    // token → id
    PruneMatches,    // key, how many of its newest to keep
    TopPlayers,      // count → name, rating, deviation, volatility, wins, losses, draws, faults
    PlayerMatches,   // key, count → a match's row without its replay
    TopMatches,      // players, count → a match's row without its replay
    ArchivedReplay,  // id → replay
    // The codes of several servers on one store: invites, and the players waiting
    // for a match (waiting 1 quick, 2 ranked; 0 an invite). A server is its announced host and port.
    ShareCode,        // code, host, port, waiting, protocol, build, iterations, rating, key, since (ms), expires (s)
    DropCode,         // code
    DropServerCodes,  // host, port
    RefreshCodes,     // host, port, expires
    PruneCodes,       // now
    SharedInvite,     // code, host, port, now → the invite's server's host, port
    SharedWaiting,    // host, port, now, count → code, waiting, protocol, build, iterations, rating, key, since
    ClaimWaiting,     // code, now, claimed until → the waiting player's server's host, port
    // The live matches each server lets the others list.
    ShareLive,        // host, port, id, names, ratings, protocol, build, iterations, started at (s), expires (s)
    DropServerLive,   // host, port
    PruneLive,        // now
    SharedLive,       // host, port, now, count → host, port, id, names, ratings, protocol, build, iterations, started at
    Count
};

// NULL, an integer, a real, a text or bytes.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;
using SqlRow = std::vector<SqlValue>;

struct Store {
    virtual ~Store() = default;
    // Runs the statement with its parameters ($1… or ?1… in its text); the rows
    // it gives go to rows when not null. False on any error of the database.
    virtual bool Run(Sql statement, const std::vector<SqlValue>& parameters, std::vector<SqlRow>* rows) = 0;
};
