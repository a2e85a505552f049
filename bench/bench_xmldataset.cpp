// The XML data packet writer beside the engine's own client writing the same rows:
//   XmlDataSet/1000000   VantorDatasetToXML of 1,000,000 rows x 10 mixed columns
//                        (forward-only SQLite data set) to a data packet file
//                        vs  sqlite3 -csv "select * ..." > file
// Each side runs several times and the fastest run counts. Reported:
//   xml_MB_per_s    megabytes of XML written per second (the aim: 300 or more)
//   rows_per_s      rows written per second
//   csv_rows_per_s  rows per second of the client
//   ratio           our time / the client's time (1.0: as fast as the client)
//   xml_MB, csv_MB  the sizes of the two files
//   xml_s, csv_s, fetch_s   the fastest runs, and of a bare forward-only walk of
//                   the same rows; writer_MB_per_s is the XML over the time
//                   beyond that walk (the writer's own rate)
//   rss_100k_MB, rss_1M_MB   peak resident size of a process that writes 100,000
//                   and 1,000,000 rows (a child process each, so one does not
//                   inherit the other's peak); rss_base_MB is a child that writes
//                   nothing. Streaming means the two stay the same.
// The writer syncs the file to disk before it renames it into place (a reader
// must never see half a file); the client does not, so the ratio includes that.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkDataSetParser.h"
#include "dataaccess/VkQuery.h"

namespace stratum {
using bench::Seconds;
using bench::SqliteHost;
namespace {

constexpr long kRows = 1000000;
constexpr int kRuns = 3;

const char* kSelect = "select * from B";

struct TBenchData {
    std::filesystem::path dir;
    std::string db;

    TBenchData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "stratum-xmlbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        db = (dir / "source.db").string();
        auto conn = OpenSqliteConnection(db, {.create = true});
        conn->ExecuteDirect(
            "create table B (ID INTEGER, CODE SMALLINT, BIG BIGINT, F1 DOUBLE PRECISION, S1 VARCHAR(20), "
            "S2 VARCHAR(40), D1 DATE, D2 TIMESTAMP, OK BOOLEAN, S3 VARCHAR(10))");
        conn->ExecuteDirect(
            "with recursive n(v) as (select 1 union all select v + 1 from n where v < " + std::to_string(kRows) +
            ") insert into B select v, v % 1000, v * 100003, v / 3.0, 'name' || v, "
            "'a somewhat longer text & more ' || v, date('2000-01-01', '+' || (v % 9000) || ' days'), "
            "datetime('2000-01-01 08:30:00', '+' || (v % 100000) || ' minutes'), v % 2, "
            "case when v % 5 = 0 then null else 'X' || (v % 97) end from n");
    }
    ~TBenchData() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

TBenchData& Data() {
    static TBenchData data;
    return data;
}



void WriteXml(THostDataBase& host, const std::string& sql, const std::string& path) {
    auto q = host.NewQuery();
    q->SetSQLText(sql);
    TVkDataSetParser parser;
    parser.VantorDatasetToXML(*q, path, -1);
}

// Walks every row forward-only and touches every field value: the fetch alone.
void WalkAll(THostDataBase& host, const std::string& sql) {
    auto q = host.NewQuery();
    q->SetSQLText(sql);
    q->Open();
    TDataSet& ds = q->GetDataset();
    std::vector<TField*> fields;
    for (int i = 0; i < ds.FieldCount(); ++i) fields.push_back(&ds.Fields(i));
    while (!ds.Eof()) {
        for (TField* f : fields) benchmark::DoNotOptimize(f->Value());
        ds.Next();
    }
    q->Close();
}

// Peak resident size in MB of a child process that runs f.
double ChildPeakRssMB(const std::function<void()>& f) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        try {
            f();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measuring child failed");
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

double MB(const std::string& path) { return std::filesystem::file_size(path) / 1e6; }

void BM_XmlDataSet(benchmark::State& state) {
    const std::string xml = (Data().dir / "out.xml").string();
    const std::string csv = (Data().dir / "out.csv").string();
    auto host = SqliteHost(Data().db);

    double ours = 1e9;
    for (auto _ : state) {
        // Removing the last run's file is no part of writing this one (freeing
        // half a gigabyte of blocks would otherwise be timed in the rename).
        std::filesystem::remove(xml);
        ours = std::min(ours, Seconds([&] { WriteXml(*host, kSelect, xml); }));
    }
    double client = 1e9;
    const std::string command = "sqlite3 -csv '" + Data().db + "' '" + kSelect + "' > '" + csv + "'";
    for (int i = 0; i < kRuns; ++i) {
        std::filesystem::remove(csv);
        client = std::min(client, Seconds([&] {
                              if (std::system(command.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
                          }));
    }

    double fetch = 1e9;
    for (int i = 0; i < kRuns; ++i) fetch = std::min(fetch, Seconds([&] { WalkAll(*host, kSelect); }));

    const double xmlMB = MB(xml), csvMB = MB(csv);
    state.counters["fetch_s"] = fetch;
    state.counters["xml_s"] = ours;
    state.counters["csv_s"] = client;
    // The writer's own rate: the time beyond fetching the rows.
    state.counters["writer_MB_per_s"] = xmlMB / (ours - fetch);
    state.counters["xml_MB"] = xmlMB;
    state.counters["csv_MB"] = csvMB;
    state.counters["xml_MB_per_s"] = xmlMB / ours;
    state.counters["rows_per_s"] = kRows / ours;
    state.counters["csv_rows_per_s"] = kRows / client;
    state.counters["ratio"] = ours / client;
    std::filesystem::remove(xml);
    std::filesystem::remove(csv);

    const std::string db = Data().db;
    state.counters["rss_base_MB"] = ChildPeakRssMB([] {});
    state.counters["rss_100k_MB"] =
        ChildPeakRssMB([&] { WriteXml(*SqliteHost(db), std::string(kSelect) + " limit 100000", xml); });
    state.counters["rss_1M_MB"] = ChildPeakRssMB([&] { WriteXml(*SqliteHost(db), kSelect, xml); });
    std::filesystem::remove(xml);
}
BENCHMARK(BM_XmlDataSet)->Name("XmlDataSet/1000000")->Iterations(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace stratum
