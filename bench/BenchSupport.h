// What the benchmarks share: the wall-clock time of a piece of work, and a
// SQLite host database opened the way a run opens one.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"

namespace stratum::bench {

inline double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline std::unique_ptr<THostDataBase> SqliteHost(const std::string& path) {
    auto db = std::make_unique<THostDataBase>();
    db->SetDBInterface(0);
    db->SetIntDBType(0);
    db->SetDatabase(path);
    db->Login("", "");
    return db;
}

// The peak resident set is a high-water mark over the process's life: it is
// set back to the present resident set before a measured piece of work
// (Linux's clear_refs), so that its growth shows even after a larger one.
// False where that is refused (getrusage's lifetime peak must stand in).
inline bool ResetPeakRss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// A value of /proc/self/status in kB (VmRSS, VmHWM ...); -1 when absent.
inline long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// The benchmarks' table T of rows x 10 columns, filled by one statement of
// SQLite's own so that the rows never cross into this process: three integers
// (a null on every hundredth row), two floats, four short texts (some with a
// comma, some with a double quote) and a date.
inline const char* const kRowsFields[] = {"ID", "I2", "I3", "F1", "F2", "S1", "S2", "S3", "S4", "D1"};
// Every row of T, all ten columns.
inline const std::string kRowsSelect = "SELECT ID, I2, I3, F1, F2, S1, S2, S3, S4, D1 FROM T";
inline void MakeRowsTable(IDbConnection& conn, long rows) {
    conn.ExecuteDirect(
        "CREATE TABLE T (ID INTEGER, I2 INTEGER, I3 INTEGER, F1 DOUBLE PRECISION, F2 DOUBLE PRECISION, "
        "S1 VARCHAR(20), S2 VARCHAR(30), S3 VARCHAR(20), S4 VARCHAR(10), D1 DATE)");
    conn.ExecuteDirect(
        "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < " + std::to_string(rows) +
        ") INSERT INTO T SELECT v, v % 1000, CASE WHEN v % 100 = 0 THEN NULL ELSE v * 7 END, v * 0.25, "
        "v / 7.0, 'Patient ' || v, CASE WHEN v % 5 = 0 THEN 'Smith, J ' ELSE 'Jones ' END || (v % 1000), "
        "CASE WHEN v % 7 = 0 THEN 'O\"Neil' ELSE 'Brown' END, 'X' || (v % 97), "
        "date('1930-01-01', '+' || (v % 30000) || ' days') FROM n");
}

// A scratch folder, removed with everything in it at the end, holding a SQLite
// file with the table T of rows x 10, and a host database list whose one
// host database (storage name "999VKAPPS") is that file, logged in.
class TRowsHost {
public:
    explicit TRowsHost(long rows) {
        std::string pattern = (std::filesystem::temp_directory_path() / "stratum-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        db_ = (dir_ / "host.db").string();
        {
            auto conn = OpenSqliteConnection(db_, {.create = true});
            MakeRowsTable(*conn, rows);
        }
        THostDataBase& host = hosts_.AddNew();
        host.SetDBInterface(0);
        host.SetIntDBType(0);
        host.SetDatabase(db_);
        host.SetStorageName("999VKAPPS");
        if (!host.Login("", "")) throw std::runtime_error("The host database did not open");
    }
    ~TRowsHost() {
        hosts_.Clear();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TRowsHost(const TRowsHost&) = delete;
    TRowsHost& operator=(const TRowsHost&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    const std::string& Db() const { return db_; }
    THostDataBase& Host() { return hosts_.Items(0); }

private:
    std::filesystem::path dir_;
    std::string db_;
    TStandaloneHostSession session_;
    THostDatabaseList hosts_{&session_};
};

}  // namespace stratum::bench
