// Rows per second of the data access layer beside the engines' own clients doing
// the same work:
//   Fetch/SQLite       forward-only walk of 1,000,000 rows x 10 columns (TVkQuery, kind 0)
//                      vs  sqlite3 -csv "select * ..." > /dev/null
//   Fetch/PostgreSQL   the same through libpq (kind 2, type 7), the fastest of three
//                      runs vs  the fastest of three psql \copy (select * ...) to /dev/null
//   Pump/SQLiteToSQLite    DataPump of 1,000,000 rows between two SQLite files
//                      vs  sqlite3 -csv export | sqlite3 .import
//   Pump/PostgreSQLToSQLite  DataPump of 1,000,000 rows from PostgreSQL into SQLite
//                      vs  psql \copy ... to stdout | sqlite3 .import
//   Pump/SQLiteToSQLiteWal, Pump/PostgreSQLToSQLiteWal  the same into a target
//                      file in WAL mode
//   Pump/SQLiteToPostgreSQL  DataPump of 1,000,000 rows from SQLite into PostgreSQL
//                      vs  sqlite3 -csv export | psql \copy ... from stdin
//   Fetch/Firebird     the same 1,000,000 rows from a Firebird database file through
//                      the embedded engine (kind 1, dialect 3)
//                      vs  isql-fb "select * ..." > /dev/null (the same embedded engine)
//   Fetch/MariaDB      the same from the MariaDB test server (kind 4)
//                      vs  mariadb --batch --quick -e "select * ..." > /dev/null
//   Pump/FirebirdToSQLite  DataPump of 1,000,000 rows from Firebird into SQLite
//                      vs  isql-fb rows as comma-separated text | sqlite3 .import
//   Pump/MariaDBToSQLite   DataPump of 1,000,000 rows from MariaDB into SQLite
//                      vs  mariadb --batch | sqlite3 .import (tab-separated)
//   Functions/SQLite   the forward-only walk of 1,000,000 SQLite rows with four
//                      "$"-functions as calculated fields (FORMATDATE, CALCDATE,
//                      GETSUBFIELD, RJENCRYPTIDTOSTR)
//                      vs  the same walk of the same SELECT, placeholder columns
//                      and all, without the functions
// The pumps run each side three times, alternating, and keep each side's fastest
// run; they also print one table of all pumps (engines, operation, ours, the
// client's, ratio, and how much the process's resident memory grew during the
// pump) at the end.
// Each benchmark reports rows_per_s, client_rows_per_s and ratio (our time / the
// client's time; 1.0 is as fast as the client). The aim for the fetch is a ratio
// of 1.5 or less.
// Functions/SQLite reports rows_per_s (with the functions), fetch_rows_per_s
// (without), ratio (time with / time without), func_ns_per_row (the functions'
// own cost, the difference) and func_vs_fetch (that cost over the fetch's own);
// the aim is func_vs_fetch below 1: computing the functions costs less than
// fetching the rows.
//
// The PostgreSQL benchmarks need the test server (scripts/pg-server start prints
// STRATUM_PG_HOST, STRATUM_PG_PORT, STRATUM_PG_USER, STRATUM_PG_PASSWORD,
// STRATUM_PG_DB); the MariaDB ones need the MariaDB test server
// (scripts/mariadb-server start prints STRATUM_MARIADB_*); without them they are
// skipped. The Firebird ones need no server; as a user other than root set
// FIREBIRD_LOCK to a writable folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "dataaccess/ConnectionString.h"
#include "dataaccess/FirebirdDriver.h"
#include "dataaccess/MariaDbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/HostEngine.h"
#include "dataaccess/OdbcDriver.h"
#include "dataaccess/QueryFuncList.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "session/Ciphers.h"

namespace stratum {
using bench::Seconds;
using bench::SqliteHost;
namespace {

constexpr long kFetchRows = 1000000;
constexpr long kPumpRows = 1000000;
constexpr int kPumpRuns = 3;
const char* kColumns =
    "(ID INTEGER, I2 INTEGER, F1 DOUBLE PRECISION, F2 DOUBLE PRECISION, S1 VARCHAR(20), "
    "S2 VARCHAR(40), D1 DATE, D2 TIMESTAMP, N1 NUMERIC(10,2), S3 VARCHAR(10))";

std::string Env(const char* name, const char* def = "") {
    const char* v = std::getenv(name);
    return v && *v ? v : def;
}

// Quotes a text for /bin/sh.
std::string Sh(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}


double RunClient(const std::string& command) {
    return Seconds([&] {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("client failed: " + command);
    });
}

// Data made once per process, in a scratch folder removed at exit.
struct TBenchData {
    std::filesystem::path dir;
    std::string sourceDb;
    std::optional<std::string> pgTable;
    std::string pgAdo;
    std::string firebirdDb;
    std::optional<std::string> mariaTable;
    TMariaDbConnectOptions maria;
    TStandaloneHostSession mariaSession;

    TBenchData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "stratum-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        sourceDb = (dir / "source.db").string();
        auto conn = OpenSqliteConnection(sourceDb, {.create = true});
        conn->ExecuteDirect(std::string("create table B ") + kColumns);
        conn->ExecuteDirect(
            "with recursive n(v) as (select 1 union all select v + 1 from n where v < " +
            std::to_string(kFetchRows) +
            ") insert into B select v, v % 1000, v * 0.5, v / 3.0, 'name' || v, "
            "'a somewhat longer text ' || v, date('2000-01-01', '+' || (v % 9000) || ' days'), "
            "datetime('2000-01-01 08:30:00', '+' || (v % 100000) || ' minutes'), "
            "(v % 10000) / 100.0, 'X' || (v % 97) from n");

        if (!Env("STRATUM_PG_PORT").empty()) {
            const std::string host = Env("STRATUM_PG_HOST", "127.0.0.1"), port = Env("STRATUM_PG_PORT");
            const std::string user = Env("STRATUM_PG_USER", "stratum_test"), db = Env("STRATUM_PG_DB", "stratum_test");
            pgAdo = "Provider=PG;Data Source=" + host + ":" + port + ";Initial Catalog=" + db +
                    ";User ID=" + user + ";Password=" + Env("STRATUM_PG_PASSWORD");
            // The clients read these; the password never goes on a command line.
            setenv("PGHOST", host.c_str(), 1);
            setenv("PGPORT", port.c_str(), 1);
            setenv("PGUSER", user.c_str(), 1);
            setenv("PGDATABASE", db.c_str(), 1);
            setenv("PGPASSWORD", Env("STRATUM_PG_PASSWORD").c_str(), 1);
            const std::string table = "bench_b_" + std::to_string(::getpid());
            auto pg = OpenOdbcConnection(AdoToOdbc());
            pg->ExecuteDirect("create table " + table + " " + kColumns);
            pg->ExecuteDirect("insert into " + table +
                              " select v, v % 1000, v * 0.5, v / 3.0, 'name' || v, "
                              "'a somewhat longer text ' || v, date '2000-01-01' + (v % 9000), "
                              "timestamp '2000-01-01 08:30' + (v % 100000) * interval '1 minute', "
                              "(v % 10000) / 100.0, 'X' || (v % 97) from generate_series(1, " +
                              std::to_string(kFetchRows) + ") v");
            pgTable = table;
        }

        // Firebird: a database file of its own, closed again before anything runs,
        // because the embedded engine lets one process at a time open a file.
        firebirdDb = (dir / "source.fdb").string();
        {
            TFirebirdConnectOptions o;
            o.database = firebirdDb;
            o.user = "SYSDBA";
            o.sqlDialect = 3;
            o.charSet = "UTF8";
            TFirebirdCreateOptions create;
            create.defaultCharSet = "UTF8";
            create.forcedWrites = false;
            auto fb = TFirebirdConnection::CreateDatabase(o, create);
            fb->ExecuteDirect(std::string("create table B ") + kColumns);
            fb->ExecuteDirect(
                "execute block as declare v integer = 1; begin while (v <= " + std::to_string(kFetchRows) +
                ") do begin insert into B values (:v, mod(:v, 1000), :v * 0.5, :v / 3.0, 'name' || :v, "
                "'a somewhat longer text ' || :v, dateadd(mod(:v, 9000) day to date '2000-01-01'), "
                "dateadd(mod(:v, 100000) minute to timestamp '2000-01-01 08:30:00'), mod(:v, 10000) / 100.0, "
                "'X' || mod(:v, 97)); v = v + 1; end end");
        }

        if (!Env("STRATUM_MARIADB_PORT").empty()) {
            maria.host = Env("STRATUM_MARIADB_HOST", "127.0.0.1");
            maria.port = static_cast<unsigned int>(std::stoul(Env("STRATUM_MARIADB_PORT")));
            maria.user = Env("STRATUM_MARIADB_USER", "stratum_test");
            maria.password = Env("STRATUM_MARIADB_PASSWORD");
            maria.database = Env("STRATUM_MARIADB_DB", "stratum_test");
            mariaSession.SetMySQLLogin(maria.user, maria.password);
            // The client reads the password from its environment, never from a command line.
            setenv("MYSQL_PWD", maria.password.c_str(), 1);
            const std::string table = "bench_b_" + std::to_string(::getpid());
            auto md = OpenMariaDbConnection(maria);
            md->ExecuteDirect("create table " + table + " " + kColumns);
            md->ExecuteDirect("insert into " + table +
                              " select seq, seq % 1000, seq * 0.5, seq / 3.0, concat('name', seq), "
                              "concat('a somewhat longer text ', seq), date '2000-01-01' + interval (seq % 9000) day, "
                              "timestamp '2000-01-01 08:30:00' + interval (seq % 100000) minute, "
                              "(seq % 10000) / 100.0, concat('X', seq % 97) from seq_1_to_" +
                              std::to_string(kFetchRows));
            mariaTable = table;
        }
    }
    ~TBenchData() {
        if (mariaTable) {
            try {
                OpenMariaDbConnection(maria)->ExecuteDirect("drop table " + *mariaTable);
            } catch (...) {
            }
        }
        if (pgTable) {
            try {
                OpenOdbcConnection(AdoToOdbc())->ExecuteDirect("drop table " + *pgTable);
            } catch (...) {
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string AdoToOdbc() const { return AdoToOdbcConnectionString(pgAdo, 7); }
};

TBenchData& Data() {
    static TBenchData data;
    return data;
}


std::unique_ptr<THostDataBase> PgHost() {
    auto db = std::make_unique<THostDataBase>();
    db->SetDBInterface(2);
    db->SetIntDBType(7);
    db->SetDateFormat(4);
    db->SetConnectionString(Data().pgAdo);
    db->Login("", "");
    return db;
}

std::unique_ptr<THostDataBase> FirebirdHost() {
    auto db = std::make_unique<THostDataBase>();
    db->SetDBInterface(1);
    db->SetIntDBType(1);
    db->SetSQLDialect(3);
    db->SetCharSet("UTF8");
    db->SetDatabase(Data().firebirdDb);
    db->SetLoginName("SYSDBA");
    db->Login("", "");
    return db;
}

std::unique_ptr<THostDataBase> MariaDbHost() {
    auto db = std::make_unique<THostDataBase>(&Data().mariaSession);
    db->SetDBInterface(4);
    db->SetIntDBType(4);
    db->SetServer(Data().maria.host + ":" + std::to_string(Data().maria.port));
    db->SetMYSQLDatabaseName(Data().maria.database);
    db->Login("", "");
    return db;
}

// The engines' own clients, reading what they need from the environment.
std::string IsqlCommand(const std::string& statement) {
    return "echo " + Sh("set heading off; " + statement + ";") + " | isql-fb -q -user SYSDBA -ch UTF8 " +
           Sh(Data().firebirdDb);
}

std::string MariaDbCommand(const std::string& statement) {
    const TMariaDbConnectOptions& m = Data().maria;
    return "mariadb --no-defaults --batch --quick --skip-column-names -h " + Sh(m.host) + " -P " +
           std::to_string(m.port) + " -u " + Sh(m.user) + " " + Sh(m.database) + " -e " + Sh(statement);
}

void Report(benchmark::State& state, long rows, double ours, double client) {
    state.counters["rows_per_s"] = rows / ours;
    state.counters["client_rows_per_s"] = rows / client;
    state.counters["ratio"] = ours / client;
}

// Walks every row forward-only and touches every field value.
long WalkAll(THostDataBase& host, const std::string& sql) {
    auto q = host.NewQuery();
    q->SetSQLText(sql);
    q->Open();
    TDataSet& ds = q->GetDataset();
    const int n = ds.FieldCount();
    std::vector<TField*> fields;
    for (int i = 0; i < n; ++i) fields.push_back(&ds.Fields(i));
    long rows = 0;
    while (!ds.Eof()) {
        for (TField* f : fields) benchmark::DoNotOptimize(f->Value());
        ++rows;
        ds.Next();
    }
    q->Close();
    return rows;
}

void BM_FetchSQLite(benchmark::State& state) {
    auto host = SqliteHost(Data().sourceDb);
    const double client = RunClient("sqlite3 -csv " + Sh(Data().sourceDb) + " 'select * from B' > /dev/null");
    double ours = 0;
    long rows = 0;
    for (auto _ : state) ours += Seconds([&] { rows = WalkAll(*host, "select * from B"); });
    if (rows != kFetchRows) state.SkipWithError("wrong row count");
    Report(state, rows, ours / state.iterations(), client);
}
BENCHMARK(BM_FetchSQLite)->Name("Fetch/SQLite")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchPostgreSQL(benchmark::State& state) {
    if (!Data().pgTable) {
        state.SkipWithError("STRATUM_PG_PORT not set: no PostgreSQL server");
        return;
    }
    auto host = PgHost();
    const std::string table = *Data().pgTable;
    // The fastest run of each side: a shared server's other work only ever slows a run down.
    double client = 0;
    for (int i = 0; i < 3; ++i) {
        const double t = RunClient("psql -X -q -c " + Sh("\\copy (select * from " + table + ") to '/dev/null' csv"));
        client = i == 0 ? t : std::min(client, t);
    }
    double ours = 0;
    long rows = 0;
    bool first = true;
    for (auto _ : state) {
        const double t = Seconds([&] { rows = WalkAll(*host, "select * from " + table); });
        ours = first ? t : std::min(ours, t);
        first = false;
    }
    if (rows != kFetchRows) state.SkipWithError("wrong row count");
    Report(state, rows, ours, client);
}
BENCHMARK(BM_FetchPostgreSQL)->Name("Fetch/PostgreSQL")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchFirebird(benchmark::State& state) {
    // The client first: the embedded engine lets one process at a time open the file.
    const double client = RunClient(IsqlCommand("select * from B") + " > /dev/null");
    double ours = 0;
    long rows = 0;
    {
        auto host = FirebirdHost();
        for (auto _ : state) ours += Seconds([&] { rows = WalkAll(*host, "select * from B"); });
    }
    if (rows != kFetchRows) state.SkipWithError("wrong row count");
    Report(state, rows, ours / state.iterations(), client);
}
BENCHMARK(BM_FetchFirebird)->Name("Fetch/Firebird")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchMariaDB(benchmark::State& state) {
    if (!Data().mariaTable) {
        state.SkipWithError("STRATUM_MARIADB_PORT not set: no MariaDB server");
        return;
    }
    auto host = MariaDbHost();
    const std::string select = "select * from " + *Data().mariaTable;
    const double client = RunClient(MariaDbCommand(select) + " > /dev/null");
    double ours = 0;
    long rows = 0;
    for (auto _ : state) ours += Seconds([&] { rows = WalkAll(*host, select); });
    if (rows != kFetchRows) state.SkipWithError("wrong row count");
    Report(state, rows, ours / state.iterations(), client);
}
BENCHMARK(BM_FetchMariaDB)->Name("Fetch/MariaDB")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh, empty target table P in its own SQLite file (in WAL mode when asked;
// a new file has a rollback journal).
std::string FreshTarget(const std::string& name, bool wal = false) {
    const std::string path = (Data().dir / name).string();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
    auto conn = OpenSqliteConnection(path, {.create = true});
    if (wal) FirstValue(*conn, "PRAGMA journal_mode=WAL");
    conn->ExecuteDirect(std::string("create table P ") + kColumns);
    return path;
}

// The pump's results side by side with the clients', printed as one table when
// the program ends (after the benchmark library's own report).
struct TPumpLine {
    std::string engine, operation;
    double ours = 0, client = 0;
    long rows = 0;
    double rssGrowthMb = 0;
};
struct TPumpTable {
    std::vector<TPumpLine> lines;
    ~TPumpTable() {
        if (lines.empty()) return;
        std::printf("\nData pump, %ld rows x 10 columns, the fastest of %d runs on each side\n", kPumpRows, kPumpRuns);
        std::printf("%-22s %-28s %10s %10s %7s %12s\n", "engines", "operation", "ours s", "client s", "ratio",
                    "RSS growth MB");
        for (const TPumpLine& l : lines)
            std::printf("%-22s %-28s %10.3f %10.3f %7.2f %12.1f\n", l.engine.c_str(), l.operation.c_str(), l.ours,
                        l.client, l.ours / l.client, l.rssGrowthMb);
        std::fflush(stdout);
    }
};
TPumpTable& PumpTable() {
    static TPumpTable table;
    return table;
}

// The process's resident memory now, in MB (from /proc/self/statm).
double ResidentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One side of a pump comparison: what makes an empty target, what runs, how many
// rows the target then holds.
struct TPumpSide {
    std::function<void()> fresh;
    std::function<void()> run;
    std::function<long()> count;
};

// Runs each side kPumpRuns times, alternating, and keeps each side's fastest run.
void ComparePump(benchmark::State& state, const char* engines, const char* operation, const TPumpSide& ours,
                 const TPumpSide& client) {
    double best = 1e300, bestClient = 1e300, growth = 0;
    long rows = 0;
    for (auto _ : state) {
        for (int run = 0; run < kPumpRuns; ++run) {
            client.fresh();
            bestClient = std::min(bestClient, Seconds(client.run));
            // The client must have done the same work for the ratio to mean anything.
            if (client.count() != kPumpRows) {
                state.SkipWithError("the client's import has the wrong row count");
                return;
            }
            ours.fresh();
            const double before = ResidentMb();
            best = std::min(best, Seconds(ours.run));
            growth = std::max(growth, ResidentMb() - before);
            rows = ours.count();
            if (rows != kPumpRows) {
                state.SkipWithError("wrong row count");
                return;
            }
        }
    }
    Report(state, rows, best, bestClient);
    state.counters["rss_growth_mb"] = growth;
    PumpTable().lines.push_back({engines, operation, best, bestClient, rows, growth});
}

// A pump into a SQLite file beside the client's export piped into sqlite3 .import.
void PumpBench(benchmark::State& state, const char* engines,
               const std::function<std::unique_ptr<THostDataBase>()>& makeSource, const std::string& select,
               const std::string& clientExport, bool tabSeparated = false, bool wal = false) {
    const std::string import = tabSeparated ? Sh(".mode tabs") + " " + Sh(".import /dev/stdin P")
                                            : Sh(".import --csv /dev/stdin P");
    // The source is closed while the client runs: the embedded Firebird engine
    // lets one process at a time open a database file.
    std::unique_ptr<THostDataBase> source;
    std::string target;
    TPumpSide client{[&] {
                         source.reset();
                         target = FreshTarget("client.db", wal);
                     },
                     [&] { RunClient(clientExport + " | sqlite3 " + Sh(target) + " " + import); },
                     [&] { return static_cast<long>(SqliteHost(target)->SelectInt("select count(*) from P")); }};
    std::unique_ptr<THostDataBase> host;
    TPumpSide ours{[&] {
                       host.reset();
                       target = FreshTarget("target.db", wal);
                       host = SqliteHost(target);
                       source = makeSource();
                   },
                   [&] {
                       auto q = host->NewQuery();
                       q->DataPump(*source, select, 0, {}, {}, "P");
                   },
                   [&] { return static_cast<long>(host->SelectInt("select count(*) from P")); }};
    ComparePump(state, engines, wal ? "MOVEDATA into SQLite (WAL)" : "MOVEDATA into SQLite", ours, client);
}

void BM_PumpSQLiteToSQLite(benchmark::State& state) {
    const std::string select = "select * from B where ID <= " + std::to_string(kPumpRows);
    PumpBench(state, "SQLite -> SQLite", [] { return SqliteHost(Data().sourceDb); }, select,
              "sqlite3 -csv " + Sh(Data().sourceDb) + " " + Sh(select));
}
BENCHMARK(BM_PumpSQLiteToSQLite)->Name("Pump/SQLiteToSQLite")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same into a target file in WAL mode, where the pump's commits every 500 rows
// need not each wait for the disk (see the SQLite driver's bulk insert).
void BM_PumpSQLiteToSQLiteWal(benchmark::State& state) {
    const std::string select = "select * from B where ID <= " + std::to_string(kPumpRows);
    PumpBench(state, "SQLite -> SQLite", [] { return SqliteHost(Data().sourceDb); }, select,
              "sqlite3 -csv " + Sh(Data().sourceDb) + " " + Sh(select), false, true);
}
BENCHMARK(BM_PumpSQLiteToSQLiteWal)->Name("Pump/SQLiteToSQLiteWal")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PumpPostgreSQLToSQLite(benchmark::State& state) {
    if (!Data().pgTable) {
        state.SkipWithError("STRATUM_PG_PORT not set: no PostgreSQL server");
        return;
    }
    const std::string select = "select * from " + *Data().pgTable + " where id <= " + std::to_string(kPumpRows);
    PumpBench(state, "PostgreSQL -> SQLite", [] { return PgHost(); }, select,
              "psql -X -q -c " + Sh("\\copy (" + select + ") to stdout csv"));
}
BENCHMARK(BM_PumpPostgreSQLToSQLite)->Name("Pump/PostgreSQLToSQLite")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PumpPostgreSQLToSQLiteWal(benchmark::State& state) {
    if (!Data().pgTable) {
        state.SkipWithError("STRATUM_PG_PORT not set: no PostgreSQL server");
        return;
    }
    const std::string select = "select * from " + *Data().pgTable + " where id <= " + std::to_string(kPumpRows);
    PumpBench(state, "PostgreSQL -> SQLite", [] { return PgHost(); }, select,
              "psql -X -q -c " + Sh("\\copy (" + select + ") to stdout csv"), false, true);
}
BENCHMARK(BM_PumpPostgreSQLToSQLiteWal)->Name("Pump/PostgreSQLToSQLiteWal")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// SQLite into PostgreSQL: the pump (COPY FROM STDIN underneath) beside sqlite3's
// CSV export piped into psql's \copy.
void BM_PumpSQLiteToPostgreSQL(benchmark::State& state) {
    if (!Data().pgTable) {
        state.SkipWithError("STRATUM_PG_PORT not set: no PostgreSQL server");
        return;
    }
    const std::string select = "select * from B where ID <= " + std::to_string(kPumpRows);
    const std::string table = "bench_p_" + std::to_string(::getpid());
    auto pg = PgHost();
    auto source = SqliteHost(Data().sourceDb);
    auto fresh = [&] {
        pg->Connection()->ExecuteDirect("drop table if exists " + table);
        pg->Connection()->ExecuteDirect("create table " + table + " " + kColumns);
    };
    auto count = [&] { return static_cast<long>(pg->SelectInt("select count(*) from " + table)); };
    TPumpSide client{fresh,
                     [&] {
                         RunClient("sqlite3 -csv " + Sh(Data().sourceDb) + " " + Sh(select) + " | psql -X -q -c " +
                                   Sh("\\copy " + table + " from stdin csv"));
                     },
                     count};
    TPumpSide ours{fresh,
                   [&] {
                       auto q = pg->NewQuery();
                       q->DataPump(*source, select, 0, {}, {}, table);
                   },
                   count};
    ComparePump(state, "SQLite -> PostgreSQL", "MOVEDATA into PostgreSQL", ours, client);
    pg->Connection()->ExecuteDirect("drop table if exists " + table);
}
BENCHMARK(BM_PumpSQLiteToPostgreSQL)->Name("Pump/SQLiteToPostgreSQL")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PumpFirebirdToSQLite(benchmark::State& state) {
    const std::string where = " from B where ID <= " + std::to_string(kPumpRows);
    // isql-fb has no CSV output: the rows are joined into one text column, as a
    // CSV export would write them, and the blank lines around them dropped.
    const std::string csv =
        "select ID || ',' || I2 || ',' || F1 || ',' || F2 || ',' || S1 || ',' || S2 || ',' || D1 || ',' || D2 "
        "|| ',' || N1 || ',' || S3" + where;
    PumpBench(state, "Firebird -> SQLite", [] { return FirebirdHost(); }, "select *" + where,
              IsqlCommand(csv) + " | sed -e 's/ *$//' -e '/^$/d'");
}
BENCHMARK(BM_PumpFirebirdToSQLite)->Name("Pump/FirebirdToSQLite")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PumpMariaDBToSQLite(benchmark::State& state) {
    if (!Data().mariaTable) {
        state.SkipWithError("STRATUM_MARIADB_PORT not set: no MariaDB server");
        return;
    }
    const std::string select = "select * from " + *Data().mariaTable + " where ID <= " + std::to_string(kPumpRows);
    PumpBench(state, "MariaDB -> SQLite", [] { return MariaDbHost(); }, select, MariaDbCommand(select), true);
}
BENCHMARK(BM_PumpMariaDBToSQLite)->Name("Pump/MariaDBToSQLite")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- query functions --------------------------------------------------------

// The functions' data set: a SQLite file of its own, made on first use (the
// other benchmarks' data is not needed here), in a scratch folder removed at exit.
// DOB is a date as ISO text, CODES three pieces joined by "|"; the other columns
// are those of the fetch benchmark.
struct TFunctionData {
    std::filesystem::path dir;
    std::string db;

    TFunctionData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "stratum-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        db = (dir / "functions.db").string();
        auto conn = OpenSqliteConnection(db, {.create = true});
        conn->ExecuteDirect(
            "create table F (ID INTEGER, DOB DATE, CODES VARCHAR(40), I2 INTEGER, F1 DOUBLE PRECISION, "
            "S1 VARCHAR(20), S2 VARCHAR(40), D2 TIMESTAMP, N1 NUMERIC(10,2), S3 VARCHAR(10))");
        conn->ExecuteDirect(
            "with recursive n(v) as (select 1 union all select v + 1 from n where v < " +
            std::to_string(kFetchRows) +
            ") insert into F select v, date('1930-01-01', '+' || (v % 30000) || ' days'), "
            "(v % 100) || '|' || (v % 1000) || '|' || (v % 7), v % 1000, v * 0.5, 'name' || v, "
            "'a somewhat longer text ' || v, datetime('2000-01-01 08:30:00', '+' || (v % 100000) || ' minutes'), "
            "(v % 10000) / 100.0, 'X' || (v % 97) from n");
    }
    ~TFunctionData() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

TFunctionData& FunctionData() {
    static TFunctionData data;
    return data;
}

const char* const kBenchFunctions[] = {
    "$FORMATDATE(DOB, DOBTEXT, dd/mm/yyyy)",
    "$CALCDATE(DOB, LATER, +6M)",
    "$GETSUBFIELD(CODES, SECOND, 2, '|', INTEGER, 0)",
    "$RJENCRYPTIDTOSTR(ID, ENC)",
};
const char* const kBenchKeySet = "BENCH";
constexpr int kBenchKeySetID = 1;
const char* const kBenchPassphrase = "bench identifier passphrase";

// The session's part as a logged-in runner gives it: a new identifier cipher
// for each function list, keyed by the list's key set.
TQueryFuncServices BenchFunctionServices() {
    TQueryFuncServices services;
    services.newIdCipher = [](const std::string& keySetName) -> std::unique_ptr<IIdCipher> {
        auto cipher = std::make_unique<TIdCipher>(kBenchPassphrase);
        cipher->SetSeed(keySetName);
        return cipher;
    };
    return services;
}

// The SELECT as the runner's preprocessing leaves it: every function replaced by
// its placeholder column.
std::string FunctionSelect() {
    TQueryFuncList list(kBenchKeySet, 0, kBenchKeySetID, BenchFunctionServices());
    std::string select = "select ID, DOB, CODES, I2, F1, S1, S2, D2, N1, S3";
    for (const char* f : kBenchFunctions) {
        if (!list.AddFunction(f)) throw std::runtime_error(std::string("no such function: ") + f);
        select += ", " + list.Last().PlaceholderText();
    }
    return select + " from F";
}

// The expected values of a row, worked out here from the identifier alone
// with std::chrono rather than with the runner's own date routines.
struct TFunctionExpect {
    TDateTime dob = 0;
    std::string dobText;   // dd/mm/yyyy
    TDateTime later = 0;   // DOB plus six months
    std::int64_t second = 0;
    std::string id;
};

TDateTime DayNumber(std::chrono::year_month_day d) {
    using namespace std::chrono;
    return static_cast<TDateTime>((sys_days(d) - sys_days(year(1899) / December / day(30))).count());
}

TFunctionExpect ExpectedRow(std::int64_t id) {
    using namespace std::chrono;
    const year_month_day dob(sys_days(year(1930) / January / day(1)) + days(id % 30000));
    TFunctionExpect e;
    e.dob = DayNumber(dob);
    char text[16];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(dob.day()),
                  static_cast<unsigned>(dob.month()), static_cast<int>(dob.year()));
    e.dobText = text;
    // A day the later month does not have becomes the 28th in February (leap
    // year or not) and the 30th in any other month.
    year_month_day later = dob + months(6);
    if (!later.ok()) later = later.year() / later.month() / day(later.month() == February ? 28 : 30);
    e.later = DayNumber(later);
    e.second = id % 1000;
    e.id = std::to_string(id);
    return e;
}

// Walks every row of the open data set forward-only and touches every field
// value; every sampleEvery-th row is handed to check, which returns an error
// text or empty. Returns the rows read.
long WalkOpen(TDataSet& ds, long sampleEvery, const std::function<std::string(TDataSet&)>& check,
              std::string& error) {
    const int n = ds.FieldCount();
    std::vector<TField*> fields;
    for (int i = 0; i < n; ++i) fields.push_back(&ds.Fields(i));
    long rows = 0;
    while (!ds.Eof()) {
        for (TField* f : fields) benchmark::DoNotOptimize(f->Value());
        if (rows % sampleEvery == 0 && error.empty()) error = check(ds);
        ++rows;
        ds.Next();
    }
    return rows;
}

void BM_FunctionsSQLite(benchmark::State& state) {
    constexpr long kSampleEvery = 99991;
    auto host = SqliteHost(FunctionData().db);
    const std::string select = FunctionSelect();
    const std::string dobPlaceholder(30, 'D');
    TIdCipher decipher(kBenchPassphrase);
    decipher.SetSeed(kBenchKeySet);

    // Without functions the placeholder columns are the constants they were written as.
    auto checkPlain = [&](TDataSet& ds) -> std::string {
        const TFunctionExpect e = ExpectedRow(ds.FieldByName("ID").AsLargeInt());
        if (ds.FieldByName("DOBTEXT").AsString() != dobPlaceholder) return "plain: DOBTEXT is not its placeholder";
        if (ds.FieldByName("SECOND").AsLargeInt() != 0) return "plain: SECOND is not its placeholder";
        if (std::abs(ds.FieldByName("DOB").AsDateTime() - e.dob) > 1e-9)
            return "plain: DOB of ID " + e.id + " reads as " + ds.FieldByName("DOB").AsString();
        return {};
    };
    auto checkFunctions = [&](TDataSet& ds) -> std::string {
        const TFunctionExpect e = ExpectedRow(ds.FieldByName("ID").AsLargeInt());
        const std::string where = " of ID " + e.id + ": ";
        const TField& dobText = ds.FieldByName("DOBTEXT");
        if (dobText.IsNull() || dobText.AsString() != e.dobText)
            return "FORMATDATE" + where + "'" + dobText.AsString() + "', expected " + e.dobText;
        const TField& later = ds.FieldByName("LATER");
        if (later.IsNull() || std::abs(later.AsDateTime() - e.later) > 1e-9)
            return "CALCDATE" + where + later.AsString() + ", expected day " + std::to_string(e.later);
        const TField& second = ds.FieldByName("SECOND");
        if (second.IsNull() || second.AsLargeInt() != e.second)
            return "GETSUBFIELD" + where + second.AsString() + ", expected " + std::to_string(e.second);
        const TField& enc = ds.FieldByName("ENC");
        try {
            if (enc.IsNull() || enc.AsString().size() != 24 || enc.AsString() != decipher.EncryptString(e.id) ||
                decipher.DecryptString(enc.AsString()) != e.id)
                return "RJENCRYPTIDTOSTR" + where + "'" + enc.AsString() + "' is not the identifier encrypted";
        } catch (const std::exception& x) {
            return "RJENCRYPTIDTOSTR" + where + "'" + enc.AsString() + "' does not decrypt: " + x.what();
        }
        return {};
    };

    double plainBest = 0, withBest = 0;
    long plainRows = 0, withRows = 0;
    std::string error;
    // The two walks take turns, so that both see the same state of the machine.
    for (auto _ : state) {
        double plain = 0, with = 0;
        try {
            plain = Seconds([&] {
                auto q = host->NewQuery();
                q->SetSQLText(select);
                q->Open();
                plainRows = WalkOpen(q->GetDataset(), kSampleEvery, checkPlain, error);
                q->Close();
            });
            with = Seconds([&] {
                auto q = host->NewQuery();
                q->SetFunctionListFactory(QueryFuncListFactory(BenchFunctionServices()));
                q->SetSQLText(select);
                for (const char* f : kBenchFunctions) q->AddFunction(f, kBenchKeySet, kBenchKeySetID);
                q->PrepareCalcFields();
                q->Open();
                withRows = WalkOpen(q->GetDataset(), kSampleEvery, checkFunctions, error);
                q->Close();
            });
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        plainBest = plainBest == 0 ? plain : std::min(plainBest, plain);
        withBest = withBest == 0 ? with : std::min(withBest, with);
    }
    if (!error.empty()) return;
    if (plainRows != kFetchRows || withRows != kFetchRows) {
        state.SkipWithError("wrong row count");
        return;
    }
    state.counters["rows_per_s"] = withRows / withBest;
    state.counters["fetch_rows_per_s"] = plainRows / plainBest;
    state.counters["ratio"] = withBest / plainBest;
    state.counters["func_ns_per_row"] = (withBest - plainBest) / withRows * 1e9;
    state.counters["func_vs_fetch"] = (withBest - plainBest) / plainBest;
}
BENCHMARK(BM_FunctionsSQLite)->Name("Functions/SQLite")->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace stratum
