// The server's store in PostgreSQL, for several servers that share one ladder:
// every statement of the store in PostgreSQL's dialect, prepared once per
// connection, keys and replays as binary parameters. The schema is migrated
// through a version table under an advisory lock, so that servers starting at
// once migrate one after the other. A connection that drops is made again and
// the statement tried once more; until the database answers again, the store
// fails fast and the server goes on serving.
#include <libpq-fe.h>

#include <bitset>
#include <chrono>
#include <cstring>
#include <memory>

#include "server/Database.h"

namespace {

// PostgreSQL's numbers of the types the store speaks (pg_type.oid, fixed).
constexpr Oid ByteaOid = 17;
constexpr Oid BigintOid = 20;
constexpr Oid TextOid = 25;
constexpr Oid DoubleOid = 701;

// The advisory lock held while a server migrates: "MIRELUNE" in ASCII.
constexpr const char* TakeMigrationLock = "SELECT pg_advisory_lock(5569068766390848069)";
constexpr const char* DropMigrationLock = "SELECT pg_advisory_unlock(5569068766390848069)";

// A database that does not answer is tried again this long after, not at every request.
constexpr auto ReconnectPause = std::chrono::seconds(2);

// Each migration takes the schema from its index to the next; a new one goes at
// the end. The same schema as SQLite's, step for step.
const char* const Migrations[] = {
    "CREATE TABLE players ("
    "  key_hash BYTEA PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  first_seen BIGINT NOT NULL,"
    "  last_seen BIGINT NOT NULL)",

    "ALTER TABLE players"
    "  ADD COLUMN rating DOUBLE PRECISION NOT NULL DEFAULT 1500,"
    "  ADD COLUMN deviation DOUBLE PRECISION NOT NULL DEFAULT 350,"
    "  ADD COLUMN volatility DOUBLE PRECISION NOT NULL DEFAULT 0.06,"
    "  ADD COLUMN wins BIGINT NOT NULL DEFAULT 0,"
    "  ADD COLUMN losses BIGINT NOT NULL DEFAULT 0,"
    "  ADD COLUMN draws BIGINT NOT NULL DEFAULT 0,"
    "  ADD COLUMN faults BIGINT NOT NULL DEFAULT 0;"
    "CREATE INDEX players_by_rating ON players (rating) WHERE wins + losses + draws > 0;"
    "CREATE TABLE matches ("
    "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  played_at BIGINT NOT NULL,"
    "  left_key BYTEA NOT NULL, right_key BYTEA NOT NULL,"
    "  left_name TEXT NOT NULL, right_name TEXT NOT NULL,"
    "  left_rating DOUBLE PRECISION NOT NULL, right_rating DOUBLE PRECISION NOT NULL,"
    "  winner BIGINT NOT NULL,"
    "  frames BIGINT NOT NULL,"
    "  replay BYTEA NOT NULL);"
    "CREATE INDEX matches_by_left ON matches (left_key, id);"
    "CREATE INDEX matches_by_right ON matches (right_key, id)",

    "CREATE TABLE shared_codes ("
    "  code TEXT PRIMARY KEY,"
    "  host BIGINT NOT NULL, port BIGINT NOT NULL,"
    "  waiting BIGINT NOT NULL,"
    "  protocol BIGINT NOT NULL, build BIGINT NOT NULL, iterations BIGINT NOT NULL,"
    "  rating DOUBLE PRECISION NOT NULL,"
    "  key_hash BYTEA NOT NULL,"
    "  since BIGINT NOT NULL,"
    "  expires BIGINT NOT NULL,"
    "  claimed BIGINT NOT NULL DEFAULT 0);"
    "CREATE INDEX shared_codes_waiting ON shared_codes (since, code) WHERE waiting > 0;"
    "CREATE INDEX shared_codes_by_server ON shared_codes (host, port);"
    "CREATE TABLE shared_live ("
    "  host BIGINT NOT NULL, port BIGINT NOT NULL, id BIGINT NOT NULL,"
    "  left_name TEXT NOT NULL, right_name TEXT NOT NULL,"
    "  left_rating BIGINT NOT NULL, right_rating BIGINT NOT NULL,"
    "  protocol BIGINT NOT NULL, build BIGINT NOT NULL, iterations BIGINT NOT NULL,"
    "  started_at BIGINT NOT NULL,"
    "  expires BIGINT NOT NULL,"
    "  PRIMARY KEY (host, port, id));"
    "ALTER TABLE matches ADD COLUMN token BIGINT;"
    "CREATE UNIQUE INDEX matches_by_token ON matches (token)",
};

constexpr const char* MatchColumns =
    "id, played_at, left_key, right_key, left_name, right_name, left_rating, right_rating, winner, frames";
constexpr const char* StandingColumns = "name, rating, deviation, volatility, wins, losses, draws, faults";

std::string Statement(Sql statement)
{
    using namespace std::string_literals;
    switch (statement) {
    case Sql::Begin: return "BEGIN";
    case Sql::Commit: return "COMMIT";
    case Sql::Rollback: return "ROLLBACK";
    case Sql::RememberPlayer:
        return "INSERT INTO players (key_hash, name, first_seen, last_seen) VALUES ($1, $2, $3, $3) "
               "ON CONFLICT (key_hash) DO UPDATE SET name = excluded.name, last_seen = excluded.last_seen";
    case Sql::PlayerName: return "SELECT name FROM players WHERE key_hash = $1";
    case Sql::PlayerCount: return "SELECT count(*) FROM players";
    case Sql::FindPlayer: return "SELECT "s + StandingColumns + " FROM players WHERE key_hash = $1";
    case Sql::HoldRating: return "SELECT rating, deviation, volatility FROM players WHERE key_hash = $1 FOR UPDATE";
    case Sql::PlayerRank:
        return "SELECT count(*) FROM players WHERE wins + losses + draws > 0 AND rating > $1";
    case Sql::SetStanding:
        return "UPDATE players SET rating = $2, deviation = $3, volatility = $4, wins = wins + $5, "
               "losses = losses + $6, draws = draws + $7 WHERE key_hash = $1";
    case Sql::CountFault: return "UPDATE players SET faults = faults + 1 WHERE key_hash = $1";
    case Sql::InsertMatch:
        return "INSERT INTO matches (played_at, left_key, right_key, left_name, right_name, left_rating, "
               "right_rating, winner, frames, replay, token) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
               "RETURNING id";
    case Sql::MatchOfToken: return "SELECT id FROM matches WHERE token = $1";
    case Sql::PruneMatches:
        return "DELETE FROM matches WHERE (left_key = $1 OR right_key = $1) AND id NOT IN "
               "(SELECT id FROM matches WHERE left_key = $1 OR right_key = $1 ORDER BY id DESC LIMIT $2)";
    case Sql::TopPlayers:
        return "SELECT "s + StandingColumns +
               " FROM players WHERE wins + losses + draws > 0 ORDER BY rating DESC, key_hash LIMIT $1";
    case Sql::PlayerMatches:
        return "SELECT "s + MatchColumns +
               " FROM matches WHERE left_key = $1 OR right_key = $1 ORDER BY id DESC LIMIT $2";
    case Sql::TopMatches:
        return "WITH best AS (SELECT key_hash FROM players WHERE wins + losses + draws > 0 "
               "ORDER BY rating DESC, key_hash LIMIT $1) SELECT "s + MatchColumns +
               " FROM matches WHERE left_key IN (SELECT key_hash FROM best) OR right_key IN (SELECT key_hash FROM best) "
               "ORDER BY id DESC LIMIT $2";
    case Sql::ArchivedReplay: return "SELECT replay FROM matches WHERE id = $1";
    case Sql::ShareCode:
        return "INSERT INTO shared_codes (code, host, port, waiting, protocol, build, iterations, rating, key_hash, "
               "since, expires) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";
    case Sql::DropCode: return "DELETE FROM shared_codes WHERE code = $1";
    case Sql::DropServerCodes: return "DELETE FROM shared_codes WHERE host = $1 AND port = $2";
    case Sql::RefreshCodes: return "UPDATE shared_codes SET expires = $3 WHERE host = $1 AND port = $2";
    case Sql::PruneCodes: return "DELETE FROM shared_codes WHERE expires <= $1";
    case Sql::SharedInvite:
        return "SELECT host, port FROM shared_codes WHERE code = $1 AND waiting = 0 AND NOT (host = $2 AND port = $3) "
               "AND expires > $4";
    case Sql::SharedWaiting:
        return "SELECT code, waiting, protocol, build, iterations, rating, key_hash, since FROM shared_codes "
               "WHERE waiting > 0 AND NOT (host = $1 AND port = $2) AND expires > $3 AND claimed <= $3 "
               "ORDER BY since, code LIMIT $4";
    case Sql::ShareLive:
        return "INSERT INTO shared_live (host, port, id, left_name, right_name, left_rating, right_rating, protocol, "
               "build, iterations, started_at, expires) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)";
    case Sql::DropServerLive: return "DELETE FROM shared_live WHERE host = $1 AND port = $2";
    case Sql::PruneLive: return "DELETE FROM shared_live WHERE expires <= $1";
    case Sql::SharedLive:
        return "SELECT host, port, id, left_name, right_name, left_rating, right_rating, protocol, build, iterations, "
               "started_at FROM shared_live WHERE NOT (host = $1 AND port = $2) AND expires > $3 "
               "ORDER BY started_at, host, port, id LIMIT $4";
    case Sql::ClaimWaiting:
        return "UPDATE shared_codes SET claimed = $3 WHERE code = $1 AND waiting > 0 AND claimed <= $2 "
               "AND expires > $2 RETURNING host, port";
    case Sql::Count: break;
    }
    return {};
}

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

bool Succeeded(const Result& result)
{
    const ExecStatusType status = PQresultStatus(result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// libpq's messages end in a newline and may run over several lines; the log takes the first.
std::string FirstLine(const char* message)
{
    const std::string text = message != nullptr ? message : "";
    return text.substr(0, text.find('\n'));
}

// Binary parameters and columns are big-endian.
std::string BigEndian(uint64_t bits)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(bits >> (56 - 8 * i));
    return bytes;
}

uint64_t FromBigEndian(const char* bytes)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | static_cast<uint8_t>(bytes[i]);
    return bits;
}

Oid TypeOf(const SqlValue& value)
{
    switch (value.index()) {
    case 1: return BigintOid;
    case 2: return DoubleOid;
    case 3: return TextOid;
    case 4: return ByteaOid;
    default: return 0;  // NULL: the statement decides
    }
}

// A parameter's bytes in the binary format of its type.
std::string Encoded(const SqlValue& value)
{
    if (const auto* number = std::get_if<int64_t>(&value))
        return BigEndian(static_cast<uint64_t>(*number));
    if (const auto* real = std::get_if<double>(&value)) {
        uint64_t bits = 0;
        std::memcpy(&bits, real, sizeof bits);
        return BigEndian(bits);
    }
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value))
        return {bytes->begin(), bytes->end()};
    return {};
}

// A column of a binary result; NULL, or a type the store never asks for, as monostate.
SqlValue Decoded(const PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return std::monostate{};
    const char* bytes = PQgetvalue(result, row, column);
    const size_t size = static_cast<size_t>(PQgetlength(result, row, column));
    switch (PQftype(result, column)) {
    case BigintOid:
        return size == 8 ? SqlValue(static_cast<int64_t>(FromBigEndian(bytes))) : SqlValue();
    case DoubleOid: {
        if (size != 8)
            return std::monostate{};
        const uint64_t bits = FromBigEndian(bytes);
        double real = 0.0;
        std::memcpy(&real, &bits, sizeof real);
        return real;
    }
    case TextOid: return std::string(bytes, size);
    case ByteaOid: return std::vector<uint8_t>(bytes, bytes + size);
    default: return std::monostate{};
    }
}

enum class Outcome : uint8_t { Done, Failed, Dropped };

// Whether a statement failed with its connection rather than on its own: libpq's
// own failures carry no SQLSTATE (its status may still say the connection is
// fine), nor do they when the connection is lost; the server says 08… for a
// connection exception and 57P… when it shuts down or cuts the session off.
Outcome FailureOf(PGconn* connection, const PGresult* result)
{
    if (PQstatus(connection) != CONNECTION_OK)
        return Outcome::Dropped;
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const bool dropped = state == nullptr || std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P", 3) == 0;
    return dropped ? Outcome::Dropped : Outcome::Failed;
}

struct PostgresStore final : Store {
    PGconn* connection = nullptr;
    std::function<void(const std::string&)> log;
    std::bitset<static_cast<size_t>(Sql::Count)> prepared;  // on this connection
    bool inTransaction = false;
    bool reachable = true;  // as the log last said
    std::chrono::steady_clock::time_point nextReconnect;

    ~PostgresStore() override { PQfinish(connection); }

    bool Run(Sql which, const std::vector<SqlValue>& parameters, std::vector<SqlRow>* rows) override
    {
        const Outcome outcome = Execute(which, parameters, rows);
        if (outcome != Outcome::Dropped)
            return outcome == Outcome::Done;
        // A transaction dropped with its connection is gone: its statements fail
        // until it ends, and only a statement of its own is tried again.
        const bool again = !inTransaction || which == Sql::Begin;
        inTransaction = false;
        return Reconnect() && again && Execute(which, parameters, rows) == Outcome::Done;
    }

    Outcome Execute(Sql which, const std::vector<SqlValue>& parameters, std::vector<SqlRow>* rows)
    {
        if (PQstatus(connection) != CONNECTION_OK)
            return Outcome::Dropped;
        const size_t index = static_cast<size_t>(which);
        const std::string name = "s" + std::to_string(index);
        if (!prepared[index]) {
            // Every call of a statement passes the same types, so its first call names them.
            std::vector<Oid> types;
            for (const SqlValue& value : parameters)
                types.push_back(TypeOf(value));
            const Result done(PQprepare(connection, name.c_str(), Statement(which).c_str(),
                                        static_cast<int>(types.size()), types.data()),
                              PQclear);
            if (!Succeeded(done))
                return FailureOf(connection, done.get());
            prepared[index] = true;
        }
        std::vector<std::string> encoded;
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const SqlValue& value : parameters)
            encoded.push_back(Encoded(value));
        for (size_t i = 0; i < parameters.size(); ++i) {
            values.push_back(std::holds_alternative<std::monostate>(parameters[i]) ? nullptr : encoded[i].data());
            lengths.push_back(static_cast<int>(encoded[i].size()));
        }
        const std::vector<int> binary(parameters.size(), 1);
        const Result result(PQexecPrepared(connection, name.c_str(), static_cast<int>(parameters.size()),
                                           values.data(), lengths.data(), binary.data(), 1),
                            PQclear);
        if (!Succeeded(result))
            return FailureOf(connection, result.get());
        if (which == Sql::Begin || which == Sql::Commit || which == Sql::Rollback)
            inTransaction = which == Sql::Begin;
        for (int row = 0; rows != nullptr && row < PQntuples(result.get()); ++row) {
            SqlRow values;
            for (int column = 0; column < PQnfields(result.get()); ++column)
                values.push_back(Decoded(result.get(), row, column));
            rows->push_back(std::move(values));
        }
        return Outcome::Done;
    }

    // The connection is made again, at most once every ReconnectPause; the log
    // hears when the database stops and starts answering.
    bool Reconnect()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextReconnect)
            return false;
        const std::string why = FirstLine(PQerrorMessage(connection));
        PQreset(connection);
        prepared.reset();
        if (PQstatus(connection) == CONNECTION_OK) {
            Log(reachable ? "the database connection dropped (" + why + "); connected again"
                          : "the database answers again");
            reachable = true;
            return true;
        }
        if (reachable)
            Log("the database cannot be reached: " + FirstLine(PQerrorMessage(connection)) +
                "; players are not kept until it answers");
        reachable = false;
        nextReconnect = now + ReconnectPause;
        return false;
    }

    void Log(const std::string& line) const
    {
        if (log)
            log(line);
    }
};

void IgnoreNotice(void*, const char*) {}

bool Command(PGconn* connection, const std::string& sql)
{
    return Succeeded(Result(PQexec(connection, sql.c_str()), PQclear));
}

// The schema's version from its table, made (at 0) on a fresh database; -1 when it cannot be read.
int64_t SchemaVersion(PGconn* connection)
{
    if (!Command(connection, "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)") ||
        !Command(connection, "INSERT INTO schema_version SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)"))
        return -1;
    const Result result(PQexec(connection, "SELECT max(version) FROM schema_version"), PQclear);
    if (!Succeeded(result) || PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0))
        return -1;
    return std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
}

// Under the advisory lock: every migration not yet run, each in its own transaction.
bool MigrateHoldingTheLock(PGconn* connection, std::string& error)
{
    const int64_t version = SchemaVersion(connection);
    const int64_t latest = static_cast<int64_t>(std::size(Migrations));
    if (version < 0)
        return error = "the database's schema cannot be read: " + FirstLine(PQerrorMessage(connection)), false;
    if (version > latest)
        return error = "the database holds a store this server cannot read (schema " + std::to_string(version) +
                       ", this server knows " + std::to_string(latest) + ")",
               false;  // a newer server's store: leave it alone
    for (int64_t v = version; v < latest; ++v) {
        const std::string step = std::string("BEGIN; ") + Migrations[v] + "; UPDATE schema_version SET version = " +
                                 std::to_string(v + 1) + "; COMMIT";
        if (!Command(connection, step)) {
            error = "the database's schema cannot be migrated: " + FirstLine(PQerrorMessage(connection));
            Command(connection, "ROLLBACK");
            return false;
        }
    }
    return true;
}

bool Migrate(PGconn* connection, std::string& error)
{
    if (!Command(connection, TakeMigrationLock))
        return error = "the database cannot be locked: " + FirstLine(PQerrorMessage(connection)), false;
    const bool migrated = MigrateHoldingTheLock(connection, error);
    Command(connection, DropMigrationLock);
    return migrated;
}

}  // namespace

StorePtr OpenPostgresStore(const std::string& uri, std::string& error,
                           const std::function<void(const std::string&)>& log)
{
    // The URI is never repeated: it may hold a password.
    if (uri.rfind("postgresql://", 0) != 0 && uri.rfind("postgres://", 0) != 0)
        return error = "the database URI cannot be read: it starts postgresql:// or postgres://", nullptr;
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &parseError);
    if (parsed == nullptr) {
        error = "the database URI cannot be read: " + (parseError != nullptr ? FirstLine(parseError) : "no memory");
        PQfreemem(parseError);
        return nullptr;
    }
    PQconninfoFree(parsed);
    // The URI's own settings win over these, which come before it.
    const char* const keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* const values[] = {"10", "mirelune-server", uri.c_str(), nullptr};
    auto store = std::make_unique<PostgresStore>();
    store->log = log;
    store->connection = PQconnectdbParams(keys, values, 1);
    if (PQstatus(store->connection) != CONNECTION_OK)
        return error = "the database cannot be reached: " + FirstLine(PQerrorMessage(store->connection)), nullptr;
    PQsetNoticeProcessor(store->connection, IgnoreNotice, nullptr);  // "already exists, skipping" and the like
    if (!Migrate(store->connection, error))
        return nullptr;
    return StorePtr(store.release());
}
