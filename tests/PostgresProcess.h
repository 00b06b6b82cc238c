// A PostgreSQL server of the test's own, from Debian's binaries: made by initdb
// in a temporary folder and listening only on a Unix socket there. PostgreSQL
// refuses to run as root, so under root it runs as nobody (65534), in a folder
// nobody owns. Stopped, and its folder removed, when the object goes; should the
// test process die first, the server is told to quit by the kernel.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class PostgresProcess {
public:
    // A test's server waits for the disk nowhere; a benchmark's (durable) writes
    // as a server would, committing without waiting for the disk as the SQLite
    // store does (synchronous=NORMAL in WAL mode).
    explicit PostgresProcess(bool durable = false)
    {
        bin = Binaries();
        if (bin.empty()) {
            missing = "PostgreSQL's binaries are not installed (no /usr/lib/postgresql/*/bin/initdb and postgres)";
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "mirelune-postgres-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            failure = "no temporary folder";
            return;
        }
        folder = pattern;
        if (geteuid() == 0 && chown(folder.c_str(), Nobody, Nobody) != 0) {
            failure = "the folder cannot be given to nobody";
            return;
        }
        const std::string data = (folder / "data").string();
        const int made = Wait(Spawn({"initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-locale",
                                     "--no-sync"},
                                    folder / "initdb.log"),
                              std::chrono::seconds(60));
        if (made != 0) {
            failure = "initdb failed: " + Read(folder / "initdb.log");
            return;
        }
        std::vector<std::string> args = {"postgres", "-D", data, "-k", folder.string(), "-c", "listen_addresses=",
                                         "-c", "synchronous_commit=off", "-c", "max_connections=60"};
        if (!durable)
            args.insert(args.end(), {"-c", "fsync=off", "-c", "full_page_writes=off"});
        server = Spawn(args, folder / "postgres.log");
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            if (PQping(Uri("postgres").c_str()) == PQPING_OK)
                return;
            if (waitpid(server, nullptr, WNOHANG) == server) {
                server = -1;
                break;
            }
        }
        failure = "PostgreSQL did not start: " + Read(folder / "postgres.log");
    }

    ~PostgresProcess()
    {
        if (server > 0) {
            kill(server, SIGQUIT);  // immediate shutdown: nothing of it is kept
            Wait(server, std::chrono::seconds(10));
        }
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    PostgresProcess(const PostgresProcess&) = delete;
    PostgresProcess& operator=(const PostgresProcess&) = delete;

    bool Running() const { return missing.empty() && failure.empty(); }

    // The URI of one of its databases, over the socket in its folder.
    std::string Uri(const std::string& database) const
    {
        return "postgresql://postgres@/" + database + "?host=" + folder.string();
    }

    // A statement run on its own connection to the database; the first value of
    // the first row it gives ("" for none). False in ok on any error.
    std::string Query(const std::string& database, const std::string& sql, bool* ok = nullptr) const
    {
        std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(Uri(database).c_str()), PQfinish);
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (ok != nullptr)
            *ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
    }

    // A new empty database; its name, or "" when it could not be made.
    std::string FreshDatabase()
    {
        const std::string name = "store" + std::to_string(++databases);
        bool made = false;
        Query("postgres", "CREATE DATABASE " + name, &made);
        return made ? name : "";
    }

    std::string missing;  // why no server can run here: a reason to skip
    std::string failure;  // why it did not start although it could have
    std::filesystem::path folder;

private:
    static constexpr uid_t Nobody = 65534;

    // The newest version's folder of binaries that holds both programs.
    static std::filesystem::path Binaries()
    {
        std::filesystem::path newest;
        std::error_code error;
        for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
            const std::filesystem::path bin = version.path() / "bin";
            if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "postgres") &&
                (newest.empty() || std::stoi(version.path().filename()) > std::stoi(newest.parent_path().filename())))
                newest = bin;
        }
        return newest;
    }

    static std::string Read(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // One of the binaries with its output in the log; with nobody's rights under root.
    pid_t Spawn(std::vector<std::string> args, const std::filesystem::path& log) const
    {
        args[0] = (bin / args[0]).string();
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0))
            _exit(126);
        prctl(PR_SET_PDEATHSIG, SIGQUIT);  // after the change of user, which clears it
        if (std::freopen(log.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), STDERR_FILENO) < 0)
            _exit(126);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    // The process's exit status, or -1 when it had to be killed after the time given.
    static int Wait(pid_t pid, std::chrono::seconds limit)
    {
        int status = 0;
        if (pid <= 0)
            return -1;
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    std::filesystem::path bin;
    pid_t server = -1;
    int databases = 0;
};

// Where a test's empty store can be opened (a folder, a database's URI), or why
// not: a reason to skip when the database cannot run here, a failure when it
// should have.
struct StorePlace {
    std::string where;
    std::string skip;
    std::string failure;
};

// A new empty database of the running server, as a StorePlace.
inline StorePlace FreshPostgresPlace(PostgresProcess& postgres)
{
    if (!postgres.Running())
        return {"", postgres.missing, postgres.failure};
    const std::string database = postgres.FreshDatabase();
    if (database.empty())
        return {"", "", "no database could be made"};
    return {postgres.Uri(database), "", ""};
}
