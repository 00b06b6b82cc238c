// The server's store in SQLite: one file in the data folder, WAL mode, the
// schema migrated by user_version. Plain SQL, every statement of the store here.
#include <sqlite3.h>

#include <filesystem>

#include "server/Database.h"

namespace {

// Each migration takes the schema from its index to the next; a new one goes at the end.
const char* const Migrations[] = {
    "CREATE TABLE players ("
    "  key_hash BLOB PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  first_seen INTEGER NOT NULL,"
    "  last_seen INTEGER NOT NULL)",

    "ALTER TABLE players ADD COLUMN rating REAL NOT NULL DEFAULT 1500;"
    "ALTER TABLE players ADD COLUMN deviation REAL NOT NULL DEFAULT 350;"
    "ALTER TABLE players ADD COLUMN volatility REAL NOT NULL DEFAULT 0.06;"
    "ALTER TABLE players ADD COLUMN wins INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE players ADD COLUMN losses INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE players ADD COLUMN draws INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE players ADD COLUMN faults INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX players_by_rating ON players (rating) WHERE wins + losses + draws > 0;"
    "CREATE TABLE matches ("
    "  id INTEGER PRIMARY KEY,"
    "  played_at INTEGER NOT NULL,"
    "  left_key BLOB NOT NULL, right_key BLOB NOT NULL,"
    "  left_name TEXT NOT NULL, right_name TEXT NOT NULL,"
    "  left_rating REAL NOT NULL, right_rating REAL NOT NULL,"
    "  winner INTEGER NOT NULL,"
    "  frames INTEGER NOT NULL,"
    "  replay BLOB NOT NULL);"
    "CREATE INDEX matches_by_left ON matches (left_key, id);"
    "CREATE INDEX matches_by_right ON matches (right_key, id)",

    "CREATE TABLE shared_codes ("
    "  code TEXT PRIMARY KEY,"
    "  host INTEGER NOT NULL, port INTEGER NOT NULL,"
    "  waiting INTEGER NOT NULL,"
    "  protocol INTEGER NOT NULL, build INTEGER NOT NULL, iterations INTEGER NOT NULL,"
    "  rating REAL NOT NULL,"
    "  key_hash BLOB NOT NULL,"
    "  since INTEGER NOT NULL,"
    "  expires INTEGER NOT NULL,"
    "  claimed INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX shared_codes_waiting ON shared_codes (since, code) WHERE waiting > 0;"
    "CREATE INDEX shared_codes_by_server ON shared_codes (host, port);"
    "CREATE TABLE shared_live ("
    "  host INTEGER NOT NULL, port INTEGER NOT NULL, id INTEGER NOT NULL,"
    "  left_name TEXT NOT NULL, right_name TEXT NOT NULL,"
    "  left_rating INTEGER NOT NULL, right_rating INTEGER NOT NULL,"
    "  protocol INTEGER NOT NULL, build INTEGER NOT NULL, iterations INTEGER NOT NULL,"
    "  started_at INTEGER NOT NULL,"
    "  expires INTEGER NOT NULL,"
    "  PRIMARY KEY (host, port, id));"
    "ALTER TABLE matches ADD COLUMN token INTEGER;"
    "CREATE UNIQUE INDEX matches_by_token ON matches (token)",
};

// MatchesOf reads these columns by position, 0 to 9, so their order must stay in step with it. The
// replay blob is left out, so lists of matches do not carry it.
constexpr const char* MatchColumns =
    "id, played_at, left_key, right_key, left_name, right_name, left_rating, right_rating, winner, frames";
// StandingOf reads these columns by position. Rank is not a column: PlayerRank counts it
// separately.
constexpr const char* StandingColumns = "name, rating, deviation, volatility, wins, losses, draws, faults";

// Gives the SQL text that Run prepares for each statement. Sql::Count only sizes the cache of
// prepared statements and yields an empty string.
std::string Statement(Sql statement)
{
    using namespace std::string_literals;
    switch (statement) {
    // IMMEDIATE takes the write lock when the transaction starts rather than at its first write,
    // so a transaction that reads and then writes cannot fail halfway when it tries to upgrade its
    // lock.
    case Sql::Begin: return "BEGIN IMMEDIATE";
    case Sql::Commit: return "COMMIT";
    case Sql::Rollback: return "ROLLBACK";
    case Sql::RememberPlayer:
        // ?3 fills both first_seen and last_seen on the first insert. A later call for the same
        // key keeps first_seen and updates only the name and last_seen.
        return "INSERT INTO players (key_hash, name, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3) "
               "ON CONFLICT (key_hash) DO UPDATE SET name = excluded.name, last_seen = excluded.last_seen";
    case Sql::PlayerName: return "SELECT name FROM players WHERE key_hash = ?1";
    case Sql::PlayerCount: return "SELECT count(*) FROM players";
    case Sql::FindPlayer: return "SELECT "s + StandingColumns + " FROM players WHERE key_hash = ?1";
    // BEGIN IMMEDIATE holds the whole database already.
    case Sql::HoldRating: return "SELECT rating, deviation, volatility FROM players WHERE key_hash = ?1";
    case Sql::PlayerRank:
        // Counts rated players with a strictly higher rating. FindStanding adds one, so equal
        // ratings share a rank: ratings 1600, 1550 and 1550 give ranks 1, 2 and 2.
        return "SELECT count(*) FROM players WHERE wins + losses + draws > 0 AND rating > ?1";
    case Sql::SetStanding:
        // The three rating values are overwritten, while ?5 to ?7 are added to the running counts,
        // so each call records the outcome of one match.
        return "UPDATE players SET rating = ?2, deviation = ?3, volatility = ?4, wins = wins + ?5, "
               "losses = losses + ?6, draws = draws + ?7 WHERE key_hash = ?1";
    case Sql::CountFault: return "UPDATE players SET faults = faults + 1 WHERE key_hash = ?1";
    // RETURNING hands back the new rowid in the same step that inserts it. ?11 is NULL for a match
    // without a token, and the unique index on token allows any number of NULLs.
    case Sql::InsertMatch:
        return "INSERT INTO matches (played_at, left_key, right_key, left_name, right_name, left_rating, "
               "right_rating, winner, frames, replay, token) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
               "RETURNING id";
    case Sql::MatchOfToken: return "SELECT id FROM matches WHERE token = ?1";
    case Sql::PruneMatches:
        // Keeps the ?2 newest matches of the player by id and deletes the rest: with ?2 = 3 and
        // ids 1, 4, 7 and 9, id 1 goes. A match deleted here is gone for the other player too.
        return "DELETE FROM matches WHERE (left_key = ?1 OR right_key = ?1) AND id NOT IN "
               "(SELECT id FROM matches WHERE left_key = ?1 OR right_key = ?1 ORDER BY id DESC LIMIT ?2)";
    case Sql::TopPlayers:
        return "SELECT "s + StandingColumns +
               " FROM players WHERE wins + losses + draws > 0 ORDER BY rating DESC, key_hash LIMIT ?1";
    case Sql::PlayerMatches:
        return "SELECT "s + MatchColumns +
               " FROM matches WHERE left_key = ?1 OR right_key = ?1 ORDER BY id DESC LIMIT ?2";
    case Sql::TopMatches:
        // The CTE picks the ?1 best rated players in the same order as TopPlayers. The result is
        // the ?2 newest matches in which any of them played.
        return "WITH best AS (SELECT key_hash FROM players WHERE wins + losses + draws > 0 "
               "ORDER BY rating DESC, key_hash LIMIT ?1) SELECT "s + MatchColumns +
               " FROM matches WHERE left_key IN best OR right_key IN best ORDER BY id DESC LIMIT ?2";
    case Sql::ArchivedReplay: return "SELECT replay FROM matches WHERE id = ?1";
    case Sql::ShareCode:
        return "INSERT INTO shared_codes (code, host, port, waiting, protocol, build, iterations, rating, key_hash, "
               "since, expires) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
    case Sql::DropCode: return "DELETE FROM shared_codes WHERE code = ?1";
    case Sql::DropServerCodes: return "DELETE FROM shared_codes WHERE host = ?1 AND port = ?2";
    case Sql::RefreshCodes: return "UPDATE shared_codes SET expires = ?3 WHERE host = ?1 AND port = ?2";
    case Sql::PruneCodes: return "DELETE FROM shared_codes WHERE expires <= ?1";
    case Sql::SharedInvite:
        // Only codes with waiting = 0 are found here, never one shared by the asking server
        // itself. Expired rows are skipped even before PruneCodes deletes them.
        return "SELECT host, port FROM shared_codes WHERE code = ?1 AND waiting = 0 AND NOT (host = ?2 AND port = ?3) "
               "AND expires > ?4";
    case Sql::SharedWaiting:
        // Leaves out the asking server's own codes and any code whose claimed time is still ahead
        // of now. A code claimed until t therefore stays hidden until now reaches t.
        return "SELECT code, waiting, protocol, build, iterations, rating, key_hash, since FROM shared_codes "
               "WHERE waiting > 0 AND NOT (host = ?1 AND port = ?2) AND expires > ?3 AND claimed <= ?3 "
               "ORDER BY since, code LIMIT ?4";
    case Sql::ShareLive:
        return "INSERT INTO shared_live (host, port, id, left_name, right_name, left_rating, right_rating, protocol, "
               "build, iterations, started_at, expires) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
    case Sql::DropServerLive: return "DELETE FROM shared_live WHERE host = ?1 AND port = ?2";
    case Sql::PruneLive: return "DELETE FROM shared_live WHERE expires <= ?1";
    case Sql::SharedLive:
        return "SELECT host, port, id, left_name, right_name, left_rating, right_rating, protocol, build, iterations, "
               "started_at FROM shared_live WHERE NOT (host = ?1 AND port = ?2) AND expires > ?3 "
               "ORDER BY started_at, host, port, id LIMIT ?4";
    case Sql::ClaimWaiting:
        // Takes only a waiting, unexpired code not already claimed past ?2, and sets claimed to
        // ?3. For a claim made at 100 until 130, a second claim at 120 matches no row, while one
        // at 130 succeeds.
        return "UPDATE shared_codes SET claimed = ?3 WHERE code = ?1 AND waiting > 0 AND claimed <= ?2 "
               "AND expires > ?2 RETURNING host, port";
    case Sql::Count: break;
    }
    return {};
}

struct SqliteStore final : Store {
    // Owned by this object and closed in the destructor.
    sqlite3* db = nullptr;
    // Holds one slot per Sql value. Run fills each slot the first time it is used, and the
    // statement is kept for the store's lifetime.
    sqlite3_stmt* prepared[static_cast<size_t>(Sql::Count)] = {};

    ~SqliteStore() override
    {
        // Every statement is finalized before the connection closes, since sqlite3_close refuses a
        // connection that still has statements. Empty slots pass a null pointer, which
        // sqlite3_finalize ignores.
        for (sqlite3_stmt* statement : prepared)
            sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    bool Run(Sql which, const std::vector<SqlValue>& parameters, std::vector<SqlRow>* rows) override
    {
        // A reference into the cache, so a statement prepared here is reused by later calls.
        // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept for many runs.
        sqlite3_stmt*& statement = prepared[static_cast<size_t>(which)];
        if (statement == nullptr && sqlite3_prepare_v3(db, Statement(which).c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                                       &statement, nullptr) != SQLITE_OK)
            return false;
        // Reset and cleared before binding, so no state or value from an earlier run carries over.
        // Any parameter the caller does not give is NULL.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        // Parameters bind by position from 1 to match ?1, ?2 and so on in the SQL. A number that
        // appears twice, such as ?3 in RememberPlayer, takes one value.
        for (size_t i = 0; i < parameters.size(); ++i)
            Bind(statement, static_cast<int>(i + 1), parameters[i]);
        int step;
        // The loop steps through every row even when the caller passes no vector, so statements
        // with RETURNING still run to completion.
        while ((step = sqlite3_step(statement)) == SQLITE_ROW)
            if (rows != nullptr)
                rows->push_back(Row(statement));
        // Reset after stepping, so the statement does not keep its read of the database open
        // between calls.
        sqlite3_reset(statement);
        // True only if stepping ended in SQLITE_DONE. After an error, any rows already pushed stay
        // in the caller's vector.
        return step == SQLITE_DONE;
    }

    static void Bind(sqlite3_stmt* statement, int index, const SqlValue& value)
    {
        // Each SqlValue alternative binds as its SQLite type, and anything else binds as NULL.
        // SQLITE_TRANSIENT makes SQLite copy text and bytes, so the caller's vector need not
        // outlive the call.
        if (const auto* number = std::get_if<int64_t>(&value))
            sqlite3_bind_int64(statement, index, *number);
        else if (const auto* real = std::get_if<double>(&value))
            sqlite3_bind_double(statement, index, *real);
        else if (const auto* text = std::get_if<std::string>(&value))
            sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value))
            BindBytes(statement, index, *bytes);
        else
            sqlite3_bind_null(statement, index);
    }

    // No bytes bind as an empty blob: SQLite takes a null pointer for NULL.
    static void BindBytes(sqlite3_stmt* statement, int index, const std::vector<uint8_t>& bytes)
    {
        // A zero-length blob reads back through Row as an empty byte vector rather than as
        // monostate.
        if (bytes.empty())
            sqlite3_bind_zeroblob(statement, index, 0);
        else
            sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }

    static SqlRow Row(sqlite3_stmt* statement)
    {
        SqlRow row;
        // Each value converts by the storage class SQLite reports for that row, not by the
        // declared column type, and NULL becomes monostate.
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER: row.emplace_back(int64_t{sqlite3_column_int64(statement, column)}); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement, column)); break;
            case SQLITE_TEXT:
                // Text is copied with its byte length, so the string holds exactly the stored
                // bytes.
                row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                             static_cast<size_t>(sqlite3_column_bytes(statement, column))));
                break;
            case SQLITE_BLOB: {
                const auto* start = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
                row.emplace_back(std::vector<uint8_t>(start, start + sqlite3_column_bytes(statement, column)));
                break;
            }
            default: row.emplace_back(std::monostate{});
            }
        }
        return row;
    }
};

// sqlite3_exec runs one or more semicolon-separated statements, stopping at the first that fails,
// and discards any results.
bool Execute(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

int64_t UserVersion(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

bool Migrate(sqlite3* db)
{
    const int64_t version = UserVersion(db);
    const int64_t latest = static_cast<int64_t>(std::size(Migrations));
    if (version < 0 || version > latest)
        return false;  // a newer server's store: leave it alone
    // Each migration runs in its own transaction together with its version bump, so a failure
    // leaves user_version at the last completed step. From version 1, it runs Migrations[1] and
    // then Migrations[2], setting the version to 2 and then 3.
    for (int64_t v = version; v < latest; ++v) {
        const std::string step = std::string("BEGIN; ") + Migrations[v] + "; PRAGMA user_version = " +
                                 std::to_string(v + 1) + "; COMMIT;";
        if (!Execute(db, step)) {
            // sqlite3_exec stops at the failing statement with the transaction still open, so that
            // transaction is rolled back here.
            Execute(db, "ROLLBACK");
            return false;
        }
    }
    return true;
}

}  // namespace

StorePtr OpenStore(const std::string& folder, std::string& error)
{
    std::error_code ignored;
    // Failures are ignored here, and sqlite3_open below reports a folder it cannot use.
    std::filesystem::create_directories(folder, ignored);
    const std::string path = (std::filesystem::path(folder) / "mirelune-server.db").string();
    auto store = std::make_unique<SqliteStore>();
    // sqlite3_open sets the handle even on most failures, so sqlite3_errmsg can read it and the
    // destructor closes it.
    if (sqlite3_open(path.c_str(), &store->db) != SQLITE_OK)
        return error = "cannot open " + path + ": " + sqlite3_errmsg(store->db), nullptr;
    // A statement waits up to 2000 milliseconds for a lock held by another connection before
    // failing as busy.
    sqlite3_busy_timeout(store->db, 2000);
    // WAL lets readers continue while one connection writes. With WAL, synchronous NORMAL syncs at
    // checkpoints rather than at every commit.
    if (!Execute(store->db, "PRAGMA journal_mode=WAL") || !Execute(store->db, "PRAGMA synchronous=NORMAL"))
        return error = "cannot use " + path + ": " + sqlite3_errmsg(store->db), nullptr;
    if (!Migrate(store->db))
        return error = path + " holds a store this server cannot read", nullptr;
    // release hands ownership to StorePtr, whose deleter deletes the object through a Store
    // pointer.
    return StorePtr(store.release());
}
