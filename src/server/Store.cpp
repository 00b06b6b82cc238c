// The store's operations, written once over the door every database opens
// (Database.h): what the server asks of its store and how the rows read back.
#include "server/Database.h"

namespace {

// Keys are stored as blobs, so every key parameter goes through this copy.
std::vector<uint8_t> Bytes(const KeyHash& key)
{
    return {key.begin(), key.end()};
}

// Any value that is not an integer, NULL included, reads as 0.
int64_t Integer(const SqlValue& value)
{
    const auto* number = std::get_if<int64_t>(&value);
    return number != nullptr ? *number : 0;
}

// An integer value is widened to double, and any other non-real value reads as 0.
double Real(const SqlValue& value)
{
    if (const auto* real = std::get_if<double>(&value))
        return *real;
    return static_cast<double>(Integer(value));
}

// A value that is not text reads as an empty string.
std::string Text(const SqlValue& value)
{
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string();
}

// A blob is copied only if it has exactly the key's size. Anything else yields a value-initialized
// key.
KeyHash Key(const SqlValue& value)
{
    KeyHash key = {};
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&value);
    if (bytes != nullptr && bytes->size() == key.size())
        std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

// name, rating, deviation, volatility, wins, losses, draws, faults
Standing StandingOf(const SqlRow& row)
{
    // at() throws on a row with fewer than eight columns. Rank is not set here.
    Standing standing;
    standing.name = Text(row.at(0));
    standing.rating = {Real(row.at(1)), Real(row.at(2)), Real(row.at(3))};
    standing.wins = Integer(row.at(4));
    standing.losses = Integer(row.at(5));
    standing.draws = Integer(row.at(6));
    standing.faults = Integer(row.at(7));
    return standing;
}

// id, played_at, left_key, right_key, left_name, right_name, left_rating, right_rating, winner, frames
std::vector<ArchivedMatch> MatchesOf(const std::vector<SqlRow>& rows)
{
    std::vector<ArchivedMatch> matches;
    for (const SqlRow& row : rows) {
        ArchivedMatch match;
        match.id = Integer(row.at(0));
        match.playedAt = Integer(row.at(1));
        match.keys = {Key(row.at(2)), Key(row.at(3))};
        match.names = {Text(row.at(4)), Text(row.at(5))};
        match.ratings = {Real(row.at(6)), Real(row.at(7))};
        // A stored winner above 2 is clamped to 2 before the cast.
        match.winner = static_cast<MatchWinner>(std::min<int64_t>(Integer(row.at(8)), 2));
        match.frames = static_cast<uint32_t>(Integer(row.at(9)));
        matches.push_back(std::move(match));
    }
    return matches;
}

// A player counts as rated once any result is recorded. The SQL uses the same test in its WHERE
// clauses and in the partial rating index.
bool Rated(const Standing& standing)
{
    return standing.wins + standing.losses + standing.draws > 0;
}

bool SetStanding(Store& store, const KeyHash& key, const Rating& rating, MatchWinner winner, int side)
{
    // side is 0 or 1 and is compared as a MatchWinner, and losses is whatever remains. Side 0 with
    // winner 1 gives won 0, drew 0 and one loss.
    const int64_t won = winner == static_cast<MatchWinner>(side);
    const int64_t drew = winner == MatchWinner::Draw;
    return store.Run(Sql::SetStanding,
                     {Bytes(key), rating.rating, rating.deviation, rating.volatility, won, 1 - won - drew, drew},
                     nullptr);
}

}  // namespace

void StoreDeleter::operator()(Store* store) const
{
    delete store;
}

// Inserts or refreshes a player's row. HoldRating fails for a key never remembered here, so a
// rated match cannot be recorded for such a player.
bool RememberPlayer(Store& store, const KeyHash& key, const std::string& name, int64_t now)
{
    return store.Run(Sql::RememberPlayer, {Bytes(key), name, now}, nullptr);
}

// An empty result means either no such player or a failed query.
std::string PlayerName(Store& store, const KeyHash& key)
{
    std::vector<SqlRow> rows;
    if (!store.Run(Sql::PlayerName, {Bytes(key)}, &rows) || rows.empty())
        return {};
    return Text(rows[0].at(0));
}

// -1 tells a failed query apart from an empty table.
int64_t PlayerCount(Store& store)
{
    std::vector<SqlRow> rows;
    if (!store.Run(Sql::PlayerCount, {}, &rows) || rows.empty())
        return -1;
    return Integer(rows[0].at(0));
}

// Returns false for an unknown key or a failed query. It returns true without setting rank for a
// player who has no results. Otherwise rank is one more than the number of rated players rated
// strictly higher, so three above gives 4.
bool FindStanding(Store& store, const KeyHash& key, Standing& standing)
{
    std::vector<SqlRow> rows;
    if (!store.Run(Sql::FindPlayer, {Bytes(key)}, &rows) || rows.empty())
        return false;
    standing = StandingOf(rows[0]);
    if (!Rated(standing))
        return true;
    rows.clear();
    if (!store.Run(Sql::PlayerRank, {standing.rating.rating}, &rows) || rows.empty())
        return false;
    standing.rank = Integer(rows[0].at(0)) + 1;
    return true;
}

std::vector<Standing> TopStandings(Store& store, size_t count)
{
    std::vector<SqlRow> rows;
    std::vector<Standing> standings;
    // A failed query returns an empty list, the same as having no rated players.
    if (!store.Run(Sql::TopPlayers, {static_cast<int64_t>(count)}, &rows))
        return standings;
    for (const SqlRow& row : rows) {
        standings.push_back(StandingOf(row));
        // Equal ratings share the rank of the first of them, as FindStanding counts.
        const bool tie = standings.size() > 1 &&
                         standings.back().rating.rating == standings[standings.size() - 2].rating.rating;
        // Ratings of 1600, 1550, 1550 and 1500 get ranks 1, 2, 2 and 4. The last matches
        // FindStanding, which finds three players rated higher.
        standings.back().rank = tie ? standings[standings.size() - 2].rank : static_cast<int64_t>(standings.size());
    }
    return standings;
}

namespace {

// The player's rating, its row held until the transaction ends.
bool HoldRating(Store& store, const KeyHash& key, Rating& rating)
{
    std::vector<SqlRow> rows;
    // Fails unless exactly one row is found, so a player missing from the table stops the
    // recording.
    if (!store.Run(Sql::HoldRating, {Bytes(key)}, &rows) || rows.size() != 1)
        return false;
    rating = {Real(rows[0].at(0)), Real(rows[0].at(1)), Real(rows[0].at(2))};
    return true;
}

// One attempt at RecordRatedMatch. Both players' rows are held and written in the
// order of their keys, so that servers recording two matches of theirs at once
// wait for each other rather than deadlock, and the second rates from the first's result.
bool RecordOnce(Store& store, ArchivedMatch& match, const std::vector<uint8_t>& replay, const RateMatch& rate,
                size_t keepPerPlayer)
{
    // The write lock is taken before the token check, so two attempts with the same token cannot
    // both find it absent.
    if (!store.Run(Sql::Begin, {}, nullptr))
        return false;
    std::vector<SqlRow> recorded;
    // A nonzero token makes recording repeatable: if a match with that token exists, the
    // transaction is dropped and true is returned with that match's id. A failed lookup returns
    // false with id 0.
    if (match.token != 0 && (!store.Run(Sql::MatchOfToken, {match.token}, &recorded) || !recorded.empty())) {
        store.Run(Sql::Rollback, {}, nullptr);
        match.id = recorded.empty() ? 0 : Integer(recorded[0].at(0));
        return !recorded.empty();
    }
    // first is the side with the smaller key. Reads and writes follow this order, while before and
    // after stay indexed by side.
    const int first = match.keys[1] < match.keys[0] ? 1 : 0;
    const int second = 1 - first;
    std::array<Rating, 2> before;
    std::array<Rating, 2> after;
    std::vector<SqlRow> rows;
    const bool held = HoldRating(store, match.keys[first], before[first]) &&
                      HoldRating(store, match.keys[second], before[second]);
    if (held) {
        // rate receives both sides' current ratings and returns their new ones. The archived match
        // keeps the ratings from before it.
        after = rate(before);
        match.ratings = {before[0].rating, before[1].rating};
    }
    // Each step runs only if every step before it succeeded, and the insert must return exactly
    // one id. Pruning runs after the insert, so the new match counts among those kept.
    const bool done =
        held && store.Run(Sql::InsertMatch,
                  {match.playedAt, Bytes(match.keys[0]), Bytes(match.keys[1]), match.names[0], match.names[1],
                   match.ratings[0], match.ratings[1], static_cast<int64_t>(match.winner),
                   static_cast<int64_t>(match.frames), replay,
                   match.token != 0 ? SqlValue(match.token) : SqlValue()},
                  &rows) &&
        rows.size() == 1 && SetStanding(store, match.keys[first], after[first], match.winner, first) &&
        SetStanding(store, match.keys[second], after[second], match.winner, second) &&
        store.Run(Sql::PruneMatches, {Bytes(match.keys[first]), static_cast<int64_t>(keepPerPlayer)}, nullptr) &&
        store.Run(Sql::PruneMatches, {Bytes(match.keys[second]), static_cast<int64_t>(keepPerPlayer)}, nullptr) &&
        store.Run(Sql::Commit, {}, nullptr);
    if (!done) {
        store.Run(Sql::Rollback, {}, nullptr);
        return false;
    }
    // rows still holds the id returned by the insert.
    match.id = Integer(rows[0].at(0));
    return true;
}

}  // namespace

// On success, match.id holds the new row, or the row already stored under the same nonzero token.
bool RecordRatedMatch(Store& store, ArchivedMatch& match, const std::vector<uint8_t>& replay, const RateMatch& rate,
                      size_t keepPerPlayer)
{
    // Tried twice: a transaction is lost whole to a dropped connection, or to one
    // of another server's that the database found deadlocked with it.
    return RecordOnce(store, match, replay, rate, keepPerPlayer) ||
           RecordOnce(store, match, replay, rate, keepPerPlayer);
}

// An unknown key updates no row and still returns true.
bool CountFault(Store& store, const KeyHash& key)
{
    return store.Run(Sql::CountFault, {Bytes(key)}, nullptr);
}

std::vector<ArchivedMatch> PlayerMatches(Store& store, const KeyHash& key, size_t count)
{
    std::vector<SqlRow> rows;
    // A failed query gives an empty list, as does a player with no matches.
    store.Run(Sql::PlayerMatches, {Bytes(key), static_cast<int64_t>(count)}, &rows);
    return MatchesOf(rows);
}

std::vector<ArchivedMatch> TopMatches(Store& store, size_t players, size_t count)
{
    std::vector<SqlRow> rows;
    // players sets how many of the best rated players count, and count caps the matches returned,
    // newest first.
    store.Run(Sql::TopMatches, {static_cast<int64_t>(players), static_cast<int64_t>(count)}, &rows);
    return MatchesOf(rows);
}

bool ArchivedReplay(Store& store, int64_t id, std::vector<uint8_t>& replay)
{
    std::vector<SqlRow> rows;
    if (!store.Run(Sql::ArchivedReplay, {id}, &rows) || rows.empty())
        return false;
    // A NULL or non-blob replay reads as not found. An empty stored replay is a blob and comes
    // back empty.
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&rows[0].at(0));
    if (bytes == nullptr)
        return false;
    replay = *bytes;
    return true;
}

// ---------------------------------------------------------------------------
// Several servers' codes.

namespace {

// Reads host and port from the first two columns of the first row. No rows means no server.
std::optional<LobbyAddress> ServerOf(const std::vector<SqlRow>& rows)
{
    if (rows.empty())
        return std::nullopt;
    return LobbyAddress{static_cast<uint32_t>(Integer(rows[0].at(0))), static_cast<uint16_t>(Integer(rows[0].at(1)))};
}

}  // namespace

bool ShareCode(Store& store, LobbyAddress server, const SharedCode& code, int64_t expires)
{
    // code.wait is stored as its integer value. Only nonzero values make the code appear in
    // SharedWaiting, which reads 2 back as Ranked and any other value as Quick.
    return store.Run(Sql::ShareCode,
                     {code.code, int64_t{server.ip}, int64_t{server.port}, static_cast<int64_t>(code.wait),
                      int64_t{code.protocol}, int64_t{code.buildId}, int64_t{code.iterations}, code.rating,
                      Bytes(code.key), code.since, expires},
                     nullptr);
}

bool DropSharedCode(Store& store, const std::string& code)
{
    return store.Run(Sql::DropCode, {code}, nullptr);
}

bool DropServerShared(Store& store, LobbyAddress server)
{
    // Removes both the server's codes and its live matches, and does not try the second delete if
    // the first fails.
    const std::vector<SqlValue> where = {int64_t{server.ip}, int64_t{server.port}};
    return store.Run(Sql::DropServerCodes, where, nullptr) && store.Run(Sql::DropServerLive, where, nullptr);
}

bool RefreshSharedCodes(Store& store, LobbyAddress server, int64_t expires, int64_t now)
{
    // Extends only this server's codes, then deletes expired codes and live entries of every
    // server. The rows of a server that stops refreshing are therefore removed by the calls of
    // others.
    return store.Run(Sql::RefreshCodes, {int64_t{server.ip}, int64_t{server.port}, expires}, nullptr) &&
           store.Run(Sql::PruneCodes, {now}, nullptr) && store.Run(Sql::PruneLive, {now}, nullptr);
}

bool ShareLiveMatches(Store& store, LobbyAddress server, const std::vector<SharedLiveMatch>& live, int64_t expires)
{
    const int64_t host = server.ip, port = server.port;
    // Replaces the server's whole live list in one transaction, so readers see either the old list
    // or the new one. On any failure, the rollback keeps the old list.
    bool done = store.Run(Sql::Begin, {}, nullptr) && store.Run(Sql::DropServerLive, {host, port}, nullptr);
    for (size_t i = 0; i < live.size() && done; ++i) {
        const SharedLiveMatch& match = live[i];
        done = store.Run(Sql::ShareLive,
                         {host, port, int64_t{match.id}, match.names[0], match.names[1], int64_t{match.ratings[0]},
                          int64_t{match.ratings[1]}, int64_t{match.protocol}, int64_t{match.buildId},
                          int64_t{match.iterations}, match.startedAt, expires},
                         nullptr);
    }
    if (done && store.Run(Sql::Commit, {}, nullptr))
        return true;
    store.Run(Sql::Rollback, {}, nullptr);
    return false;
}

std::vector<SharedLiveMatch> SharedLiveMatches(Store& store, LobbyAddress server, int64_t now, size_t count)
{
    std::vector<SqlRow> rows;
    std::vector<SharedLiveMatch> live;
    if (!store.Run(Sql::SharedLive, {int64_t{server.ip}, int64_t{server.port}, now, static_cast<int64_t>(count)},
                   &rows))
        return live;
    for (const SqlRow& row : rows) {
        SharedLiveMatch match;
        // Wraps the single row so that ServerOf reads its host and port columns.
        match.server = *ServerOf({row});
        match.id = static_cast<uint32_t>(Integer(row.at(2)));
        match.names = {Text(row.at(3)), Text(row.at(4))};
        // Ratings are stored as integers in shared_live and cast to 16 bits on the way out.
        match.ratings = {static_cast<uint16_t>(Integer(row.at(5))), static_cast<uint16_t>(Integer(row.at(6)))};
        match.protocol = static_cast<uint16_t>(Integer(row.at(7)));
        match.buildId = static_cast<uint32_t>(Integer(row.at(8)));
        match.iterations = static_cast<int32_t>(Integer(row.at(9)));
        match.startedAt = Integer(row.at(10));
        live.push_back(std::move(match));
    }
    return live;
}

std::optional<LobbyAddress> SharedInvite(Store& store, const std::string& code, LobbyAddress server, int64_t now)
{
    std::vector<SqlRow> rows;
    // A failed query gives nullopt, as do an unknown, waiting or expired code and a code shared by
    // the asking server.
    if (!store.Run(Sql::SharedInvite, {code, int64_t{server.ip}, int64_t{server.port}, now}, &rows))
        return std::nullopt;
    return ServerOf(rows);
}

std::vector<SharedCode> SharedWaiting(Store& store, LobbyAddress server, int64_t now, size_t count)
{
    std::vector<SqlRow> rows;
    std::vector<SharedCode> codes;
    if (!store.Run(Sql::SharedWaiting, {int64_t{server.ip}, int64_t{server.port}, now, static_cast<int64_t>(count)},
                   &rows))
        return codes;
    for (const SqlRow& row : rows) {
        SharedCode code;
        code.code = Text(row.at(0));
        code.wait = Integer(row.at(1)) == 2 ? SharedWait::Ranked : SharedWait::Quick;
        code.protocol = static_cast<uint16_t>(Integer(row.at(2)));
        code.buildId = static_cast<uint32_t>(Integer(row.at(3)));
        code.iterations = static_cast<int32_t>(Integer(row.at(4)));
        code.rating = Real(row.at(5));
        code.key = Key(row.at(6));
        code.since = Integer(row.at(7));
        codes.push_back(std::move(code));
    }
    return codes;
}

std::optional<LobbyAddress> ClaimWaiting(Store& store, const std::string& code, int64_t now, int64_t until)
{
    std::vector<SqlRow> rows;
    // Returns the address of the server that shared the code. nullopt means the claim did not
    // take: the query failed, or the code is already claimed, expired or not waiting.
    if (!store.Run(Sql::ClaimWaiting, {code, now, until}, &rows))
        return std::nullopt;
    return ServerOf(rows);
}
