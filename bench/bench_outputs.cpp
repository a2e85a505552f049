// What writing a query's file outputs costs, next to the tool a user would
// otherwise reach for: sqlite3 -csv writing the same rows to a file.
//
// One SQLite file, made once per process in a scratch folder (removed at exit),
// holds a table T of 1,000,000 rows x 10 columns: three integers (one null on
// every hundredth row), two floats, four short texts (some with a comma, some
// with a double quote) and a date. One SELECT of all ten columns is written:
//   Outputs/GridCSV     a grid with one Down data set block of the ten fields
//                       at R1C1 on a forward-only TVkQuery, opened inside the
//                       timed region as a run opens its statement, then WriteCSV
//   Outputs/DataExport  a CSV data export of the statement (default quotes and
//                       pictures), which runs the statement again itself
// each against  sqlite3 -csv <db> "SELECT ..." > file  timed as a whole process.
// The two sides take turns, so that both see the same state of the machine,
// and the fastest run of each side counts.
//   Outputs/Memory      (first) the growth of the peak resident set while
//                       writing 100,000 rows and while writing 1,000,000, for
//                       both writers: rows are streamed, so the two must be
//                       alike; the meter is proved first on a 50 MB block.
//
// Counters: ours_s, sqlite3_s, ratio (ours / sqlite3; 1.0 is as fast as the
// tool, the aim is 1.3 or less), rows_per_s; the memory benchmark reports the
// growth in kB. Every file is checked after it is written (its line count, and
// sample lines held against sqlite3's own text of the same rows); a wrong file
// stops the benchmark with the reason. A summary of the figures is printed at
// the end of the run.
//
// The peak resident set is read from /proc/self/status after clear_refs has
// set it back; where that is refused, getrusage's lifetime peak stands in.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "outputs/DataExportWriter.h"
#include "outputs/GridFileWriter.h"
#include "outputs/OutputContext.h"
#include "query/OutputObject.h"
#include "query/PremQuery.h"
#include "query/QueryDatasetExport.h"
#include "query/QueryOutputGrid.h"
#include "query/Statement.h"

extern char** environ;

namespace stratum {
using bench::ResetPeakRss;
using bench::Seconds;
using bench::StatusKb;

namespace {

namespace fs = std::filesystem;

constexpr long kRows = 1000000;
constexpr long kSmallRows = 100000;
const auto& kFieldNames = bench::kRowsFields;
const std::string& kSelect = bench::kRowsSelect;


std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a file written with "\n" or "\r\n" endings, without the endings.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < bytes.size()) {
        size_t end = bytes.find('\n', from);
        if (end == std::string::npos) end = bytes.size();
        size_t stop = end;
        if (stop > from && bytes[stop - 1] == '\r') --stop;
        lines.push_back(bytes.substr(from, stop - from));
        from = end + 1;
    }
    return lines;
}

// A plain CSV reader for one line: a quoted cell may hold the delimiter and
// doubled quotes.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// The whole sqlite3 process, its standard output to a file, as a user would
// run it from a shell (but without the shell's own start-up in the figure).
double RunSqliteCsv(const std::string& db, const std::string& select, const std::string& outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"sqlite3", "-csv", db, select};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = 0;
    const double s = Seconds([&] {
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
        if (rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            throw std::runtime_error("sqlite3 could not be started: " + std::string(std::strerror(rc)));
        }
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 -csv failed");
    return s;
}

// The figures for the summary printed at the end of the run.
struct TSummary {
    std::vector<std::string> lines;
    ~TSummary() {
        if (lines.empty()) return;
        std::printf("\nSummary (fastest run of each side, %ld rows x 10 columns):\n", kRows);
        for (const std::string& l : lines) std::printf("  %s\n", l.c_str());
        std::fflush(stdout);
    }
};

TSummary& Summary() {
    static TSummary summary;
    return summary;
}

// The SQLite file, the host database on it and a query document with one grid
// and one data export of the SELECT, in a scratch folder of their own.
class TOutputsFixture {
public:
    TOutputsFixture() {
        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        environment.OutputFolder = rows_.Dir().string() + "/";
        environment.ShowError = [this](const std::string& message, int) { shownError_ = message; };
        query_ = std::make_unique<TPremQuery>(environment);
        query_->SetSQLName("Bench");
        statement_ = &query_->Statements().AddNew();
        statement_->SetStatementName("Rows");
        statement_->SetSQL(kSelect);

        grid_ = static_cast<TQueryOutputGrid*>(query_->Outputs().AddOutput(TQueryOutputType::OutputGrid));
        grid_->OutputName = "Grid";
        grid_->ExportToExcel = TExportFormat::CSV;
        TOutputObject& block = grid_->Objects().Add(TOutputObjectKind::DataSet);
        block.Statement = statement_;
        block.Row = 1;
        block.Col = 1;
        block.Direction = TOutputDirection::Down;
        for (const char* name : kFieldNames) block.Fields.Add().FieldName = name;

        export_ = static_cast<TQueryDatasetExport*>(query_->Outputs().AddOutput(TQueryOutputType::DataExport));
        export_->OutputName = "Export";
        export_->Statement = statement_;

        context_.sources.statementQuery = [this](const TStatement& s) -> TVkQuery* {
            return &s == statement_ ? statementQuery_.get() : nullptr;
        };
    }
    ~TOutputsFixture() {
        statementQuery_.reset();
        query_.reset();
    }

    // The statement's query as a run leaves it before the outputs: a new
    // forward-only TVkQuery with the statement's SQL, not yet open.
    void FreshStatementQuery(const std::string& sql) {
        statementQuery_ = std::make_unique<TVkQuery>(rows_.Host());
        statementQuery_->SetSQLText(sql);
        statement_->SetSQL(sql);
    }

    // The statement opened as a run opens it, then the grid written.
    void WriteGrid() {
        TQueryOutputList::TSourcesScope scope(query_->Outputs(), context_.sources);
        statementQuery_->Open();
        WriteCSV(*grid_, context_);
        statementQuery_->Close();
    }

    // The export reports a failure rather than raising it: it is raised here.
    void WriteExport() {
        shownError_.clear();
        TQueryOutputList::TSourcesScope scope(query_->Outputs(), context_.sources);
        WriteDataExport(*export_, context_);
        if (!shownError_.empty()) throw std::runtime_error("the data export failed: " + shownError_);
    }

    const std::string& Db() const { return rows_.Db(); }
    std::string GridPath() const { return grid_->CSVPath(); }
    std::string ExportPath() const { return export_->CSVPath(); }
    std::string ClientPath() const { return (rows_.Dir() / "sqlite3.csv").string(); }

private:
    bench::TRowsHost rows_{kRows};
    std::unique_ptr<TPremQuery> query_;
    TStatement* statement_ = nullptr;
    TQueryOutputGrid* grid_ = nullptr;
    TQueryDatasetExport* export_ = nullptr;
    std::unique_ptr<TVkQuery> statementQuery_;
    TOutputContext context_;
    std::string shownError_;
};

TOutputsFixture& Fixture() {
    static TOutputsFixture fixture;
    return fixture;
}

// Row 35 has both a comma (S2) and a quote (S3); row 100 a null I3.
constexpr size_t kSampleRows[] = {0, 34, 99, kRows - 1};

// What is wrong with the grid CSV, held against sqlite3's text of the same
// rows, or "" when it is right. Integers and texts read back alike; floats and
// dates are written in the runner's own forms, so only their presence is held.
std::string CheckGrid(const std::string& bytes, const std::vector<std::string>& client) {
    const std::vector<std::string> lines = Lines(bytes);
    if (lines.size() != client.size())
        return "the grid CSV has " + std::to_string(lines.size()) + " lines, sqlite3 wrote " +
               std::to_string(client.size());
    for (size_t row : kSampleRows) {
        const std::vector<std::string> ours = Cells(lines[row]), theirs = Cells(client[row]);
        if (ours.size() != 10 || theirs.size() != 10) return "line " + std::to_string(row + 1) + " has not 10 cells";
        for (int c : {0, 1, 2, 5, 6, 7, 8})
            if (ours[c] != theirs[c])
                return "line " + std::to_string(row + 1) + ", cell " + kFieldNames[c] + ": '" + ours[c] +
                       "' where sqlite3 has '" + theirs[c] + "'";
        for (int c : {3, 4, 9})
            if (ours[c].empty()) return "line " + std::to_string(row + 1) + ", cell " + kFieldNames[c] + " is empty";
    }
    return "";
}

// The same for the data export: a header line, then every value quoted; the
// integers take the picture #,###,##0, so only the texts are held alike.
std::string CheckExport(const std::string& bytes, const std::vector<std::string>& client) {
    const std::vector<std::string> lines = Lines(bytes);
    if (lines.size() != client.size() + 1)
        return "the data export has " + std::to_string(lines.size()) + " lines, expected " +
               std::to_string(client.size() + 1);
    if (lines[0] != "\"ID\",\"I2\",\"I3\",\"F1\",\"F2\",\"S1\",\"S2\",\"S3\",\"S4\",\"D1\"")
        return "the header line is " + lines[0];
    for (size_t row : kSampleRows) {
        const std::vector<std::string> ours = Cells(lines[row + 1]), theirs = Cells(client[row]);
        if (ours.size() != 10 || theirs.size() != 10) return "line " + std::to_string(row + 2) + " has not 10 cells";
        for (int c : {5, 6, 7, 8})
            if (ours[c] != theirs[c])
                return "line " + std::to_string(row + 2) + ", cell " + kFieldNames[c] + ": '" + ours[c] +
                       "' where sqlite3 has '" + theirs[c] + "'";
        if (ours[9].size() != 8) return "line " + std::to_string(row + 2) + ": the date is not YYYYMMDD: " + ours[9];
    }
    return "";
}

// The growth of the peak resident set while work runs, in kB.
long PeakGrowthKb(const std::function<void()>& work) {
    if (ResetPeakRss()) {
        const long before = StatusKb("VmRSS");
        work();
        return StatusKb("VmHWM") - before;
    }
    // Without clear_refs the lifetime peak is all there is: work shows only
    // what it adds above everything before it.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    work();
    getrusage(RUSAGE_SELF, &after);
    return after.ru_maxrss - before.ru_maxrss;
}

// The same over one write of the first `rows` rows of T.
long WriteGrowthKb(long rows, const std::function<void()>& write) {
    Fixture().FreshStatementQuery(kSelect + " WHERE ID <= " + std::to_string(rows));
    return PeakGrowthKb(write);
}

// The meter itself, on 50 MB that are certainly touched: a meter that read 0
// for everything would make any writer look flat.
long MeterCheckKb() {
    return PeakGrowthKb([] {
        std::vector<char> block(50u << 20);
        for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i);
        benchmark::DoNotOptimize(block.data());
    });
}

size_t LineCount(const std::string& path) {
    const std::string bytes = ReadFile(path);
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// Runs first, in a process that has written nothing yet, so that no earlier
// write's memory is reused unseen; 100,000 rows before 1,000,000 for the same
// reason. The first write of each kind carries the one-off costs (SQLite's page
// cache, the file buffer); what the 1,000,000-row write adds beyond them is
// what would grow with the rows.
void BM_Memory(benchmark::State& state) {
    long grid100k = 0, grid1m = 0, export100k = 0, export1m = 0, meter = 0;
    for (auto _ : state) {
        try {
            TOutputsFixture& f = Fixture();
            meter = MeterCheckKb();
            if (meter < (50 << 10) * 9 / 10) {
                state.SkipWithError("the peak resident set does not show a 50 MB block: no figure would mean anything");
                return;
            }
            grid100k = WriteGrowthKb(kSmallRows, [&] { f.WriteGrid(); });
            grid1m = WriteGrowthKb(kRows, [&] { f.WriteGrid(); });
            export100k = WriteGrowthKb(kSmallRows, [&] { f.WriteExport(); });
            export1m = WriteGrowthKb(kRows, [&] { f.WriteExport(); });
            state.PauseTiming();
            const size_t gridLines = LineCount(f.GridPath());
            const size_t exportLines = LineCount(f.ExportPath());
            state.ResumeTiming();
            if (gridLines != static_cast<size_t>(kRows) || exportLines != static_cast<size_t>(kRows) + 1) {
                state.SkipWithError("the files of the memory runs have the wrong line counts");
                return;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["grid_100k_kB"] = static_cast<double>(grid100k);
    state.counters["grid_1M_kB"] = static_cast<double>(grid1m);
    state.counters["export_100k_kB"] = static_cast<double>(export100k);
    state.counters["export_1M_kB"] = static_cast<double>(export1m);
    state.counters["meter_50MB_kB"] = static_cast<double>(meter);
    char line[200];
    std::snprintf(line, sizeof line, "peak RSS growth, grid CSV: %ld kB for 100,000 rows, %ld kB for 1,000,000",
                  grid100k, grid1m);
    Summary().lines.push_back(line);
    std::snprintf(line, sizeof line, "peak RSS growth, data export: %ld kB for 100,000 rows, %ld kB for 1,000,000",
                  export100k, export1m);
    Summary().lines.push_back(line);
    std::snprintf(line, sizeof line, "(the meter read %ld kB for a 50 MB block)", meter);
    Summary().lines.push_back(line);
}
BENCHMARK(BM_Memory)->Name("Outputs/Memory")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two sides in turns, the fastest of each kept; the files are checked
// once, after the first turn.
void SideBySide(benchmark::State& state, const char* what, const std::function<void()>& write,
                const std::function<std::string()>& check) {
    TOutputsFixture* f = nullptr;
    try {
        f = &Fixture();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    double ours = 0, client = 0;
    bool checked = false;
    for (auto _ : state) {
        try {
            const double c = RunSqliteCsv(f->Db(), kSelect, f->ClientPath());
            f->FreshStatementQuery(kSelect);
            const double o = Seconds(write);
            client = client == 0 ? c : std::min(client, c);
            ours = ours == 0 ? o : std::min(ours, o);
            if (!checked) {
                state.PauseTiming();
                const std::string problem = check();
                state.ResumeTiming();
                if (!problem.empty()) {
                    state.SkipWithError(problem.c_str());
                    return;
                }
                checked = true;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["ours_s"] = ours;
    state.counters["sqlite3_s"] = client;
    state.counters["ratio"] = ours / client;
    state.counters["rows_per_s"] = kRows / ours;
    char line[200];
    std::snprintf(line, sizeof line, "%s: %.3f s vs sqlite3 -csv %.3f s, ratio %.2f", what, ours, client,
                  ours / client);
    Summary().lines.push_back(line);
}

void BM_GridCSV(benchmark::State& state) {
    SideBySide(
        state, "grid CSV", [] { Fixture().WriteGrid(); },
        [] { return CheckGrid(ReadFile(Fixture().GridPath()), Lines(ReadFile(Fixture().ClientPath()))); });
}
BENCHMARK(BM_GridCSV)->Name("Outputs/GridCSV")->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataExport(benchmark::State& state) {
    SideBySide(
        state, "data export", [] { Fixture().WriteExport(); },
        [] { return CheckExport(ReadFile(Fixture().ExportPath()), Lines(ReadFile(Fixture().ClientPath()))); });
}
BENCHMARK(BM_DataExport)->Name("Outputs/DataExport")->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace
}  // namespace stratum
