// The server's store in SQLite: WAL mode, the schema migrated by user_version.
#include <sqlite3.h>

#include <filesystem>

#include "server/Server.h"

struct Store {
    sqlite3* db = nullptr;
};

namespace {

// Each migration takes the schema from its index to the next; a new one goes at the end.
const char* const Migrations[] = {
    "CREATE TABLE players ("
    "  key_hash BLOB PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  first_seen INTEGER NOT NULL,"
    "  last_seen INTEGER NOT NULL)",
};

bool Execute(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int64_t SingleNumber(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

bool Migrate(sqlite3* db)
{
    const int64_t version = SingleNumber(db, "PRAGMA user_version");
    const int64_t latest = static_cast<int64_t>(std::size(Migrations));
    if (version < 0 || version > latest)
        return false;  // a newer server's store: leave it alone
    for (int64_t v = version; v < latest; ++v) {
        const std::string step = std::string("BEGIN; ") + Migrations[v] + "; PRAGMA user_version = " +
                                 std::to_string(v + 1) + "; COMMIT;";
        if (!Execute(db, step.c_str())) {
            Execute(db, "ROLLBACK");
            return false;
        }
    }
    return true;
}

}  // namespace

void StoreDeleter::operator()(Store* store) const
{
    sqlite3_close(store->db);
    delete store;
}

StorePtr OpenStore(const std::string& folder, std::string& error)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string path = (std::filesystem::path(folder) / "mirelune-server.db").string();
    StorePtr store(new Store);
    if (sqlite3_open(path.c_str(), &store->db) != SQLITE_OK)
        return error = "cannot open " + path + ": " + sqlite3_errmsg(store->db), nullptr;
    sqlite3_busy_timeout(store->db, 2000);
    if (!Execute(store->db, "PRAGMA journal_mode=WAL") || !Execute(store->db, "PRAGMA synchronous=NORMAL"))
        return error = "cannot use " + path + ": " + sqlite3_errmsg(store->db), nullptr;
    if (!Migrate(store->db))
        return error = path + " holds a store this server cannot read", nullptr;
    return store;
}

bool RememberPlayer(Store& store, const KeyHash& key, const std::string& name, int64_t now)
{
    const char* sql =
        "INSERT INTO players (key_hash, name, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3) "
        "ON CONFLICT (key_hash) DO UPDATE SET name = excluded.name, last_seen = excluded.last_seen";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(store.db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_blob(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3, now);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done;
}

std::string PlayerName(Store& store, const KeyHash& key)
{
    sqlite3_stmt* statement = nullptr;
    std::string name;
    if (sqlite3_prepare_v2(store.db, "SELECT name FROM players WHERE key_hash = ?1", -1, &statement, nullptr) !=
        SQLITE_OK)
        return name;
    sqlite3_bind_blob(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW)
        name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return name;
}

int64_t PlayerCount(Store& store)
{
    return SingleNumber(store.db, "SELECT count(*) FROM players");
}
