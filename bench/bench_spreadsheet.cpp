// What writing a grid into the query's workbook costs, next to what a user
// would otherwise write the same worksheet with: libxlsxwriter in its
// constant-memory mode, fed by the sqlite3 library (bench/xlsxwriter_rows.c).
//
// One SQLite file, made once per process in a scratch folder (removed at exit),
// holds the benchmarks' table T of 1,000,000 rows x 10 columns. Both sides
// write every row of one SELECT of the ten columns to a new workbook, each
// cell with a font and thin borders all round:
//   Spreadsheet/COM     a COM grid with one Down data set block of the ten
//                       fields at A1 (Arial 10, border preset 4) on a
//                       forward-only TVkQuery opened inside the timed region,
//                       as a run opens its statement, then WriteAllOutputs
//   against             xlsxwriter_rows <db> <select> <file>, a whole process
// The two sides take turns, so that both see the same state of the machine,
// and the fastest of three runs of each counts. Peak memory: this process's
// peak resident set while it writes (clear_refs sets the peak back to the
// resident set first; getrusage's lifetime peak stands in where that is
// refused), and the child's peak from wait4.
//
// Before the timing, a 1,000-row workbook of each side is read back with
// openpyxl and held against the other: the row count and the first and last
// rows' values (floats to nine decimals: libxlsxwriter writes 16 significant
// digits, the runner the shortest text that reads back to the same double).
// Counters: ours_s, xlsxwriter_s, ratio (ours / xlsxwriter; the aim is 1.0 or
// less), ours_peak_mb, xlsxwriter_peak_mb, memory_ratio. A summary table is
// printed at the end.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "outputs/OutputContext.h"
#include "outputs/QueryOutputWriter.h"
#include "query/OutputObject.h"
#include "query/PremQuery.h"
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
constexpr int kRuns = 3;
const auto& kFieldNames = bench::kRowsFields;
const std::string& kSelect = bench::kRowsSelect;

std::string Here() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    return fs::path(path).parent_path().string();
}

// The libxlsxwriter side as a whole process: seconds, and its peak resident set in kB.
std::pair<double, long> RunXlsxWriter(const std::string& db, const std::string& select, const std::string& out) {
    std::vector<std::string> args = {Here() + "/xlsxwriter_rows", db, select, out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = 0;
    struct rusage usage {};
    const double s = Seconds([&] {
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        if (rc != 0) throw std::runtime_error("xlsxwriter_rows could not be started: " + std::string(std::strerror(rc)));
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
    });
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("xlsxwriter_rows failed");
    return {s, usage.ru_maxrss};
}

std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    if (::pclose(p) != 0) throw std::runtime_error(command + " failed: " + out);
    return out;
}

struct TSummary {
    std::vector<std::string> lines;
    ~TSummary() {
        if (lines.empty()) return;
        std::printf("\nSummary (fastest of %d runs of each side, %ld rows x 10 columns, one format on every cell):\n",
                    kRuns, kRows);
        std::printf("  %-28s %10s %14s %8s %12s %16s %8s\n", "operation", "ours_s", "xlsxwriter_s", "ratio",
                    "ours_peak_MB", "xlsxwriter_MB", "mem");
        for (const std::string& l : lines) std::printf("  %s\n", l.c_str());
        std::fflush(stdout);
    }
};

TSummary& Summary() {
    static TSummary summary;
    return summary;
}

class TSpreadsheetFixture {
public:
    TSpreadsheetFixture() {
        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        environment.OutputFolder = rows_.Dir().string();
        query_ = std::make_unique<TPremQuery>(environment);
        query_->SetSQLName("Bench");
        statement_ = &query_->Statements().AddNew();
        statement_->SetStatementName("Rows");
        statement_->SetSQL(kSelect);
        auto* grid = static_cast<TQueryOutputGrid*>(query_->Outputs().AddOutput(TQueryOutputType::OutputGrid));
        grid->OutputName = "Rows";
        grid->ExportToExcel = TExportFormat::COM;
        TOutputObject& block = grid->Objects().Add(TOutputObjectKind::DataSet);
        block.Statement = statement_;
        block.Row = 1;
        block.Col = 1;
        block.Direction = TOutputDirection::Down;
        block.Font.Name = "Arial";
        block.Font.Size = 10;
        block.ApplyBorderType(4);
        for (const char* name : kFieldNames) block.Fields.Add().FieldName = name;
        context_.sources.statementQuery = [this](const TStatement& s) -> TVkQuery* {
            return &s == statement_ ? statementQuery_.get() : nullptr;
        };
    }
    ~TSpreadsheetFixture() {
        statementQuery_.reset();
        query_.reset();
    }

    // A new workbook from the statement opened as a run opens it.
    void Write(const std::string& sql) {
        std::error_code ec;
        fs::remove(query_->WorkbookPath(), ec);
        statementQuery_ = std::make_unique<TVkQuery>(rows_.Host());
        statementQuery_->SetSQLText(sql);
        statement_->SetSQL(sql);
        statementQuery_->Open();
        WriteAllOutputs(query_->Outputs(), context_);
        statementQuery_->Close();
    }

    const std::string& Db() const { return rows_.Db(); }
    std::string OursPath() const { return query_->WorkbookPath(); }
    std::string TheirsPath() const { return (rows_.Dir() / "xlsxwriter.xlsx").string(); }

private:
    bench::TRowsHost rows_{kRows};
    std::unique_ptr<TPremQuery> query_;
    TStatement* statement_ = nullptr;
    std::unique_ptr<TVkQuery> statementQuery_;
    TOutputContext context_;
};

TSpreadsheetFixture& Fixture() {
    static TSpreadsheetFixture fixture;
    return fixture;
}

// The first and last rows of a workbook's first worksheet as openpyxl reads them.
std::string Edges(const std::string& path) {
    return Capture("/usr/bin/python3 -c \"import openpyxl,sys; ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]; "
                   "rows = list(ws.iter_rows(values_only=True)); "
                   "r = lambda row: tuple(round(v, 9) if isinstance(v, float) else v for v in row); "
                   "print(len(rows), r(rows[0]), r(rows[-1]))\" '" +
                   path + "'");
}

void BM_SpreadsheetCom(benchmark::State& state) {
    TSpreadsheetFixture& f = Fixture();
    // Both sides' workbooks of the first thousand rows read back alike.
    const std::string small = kSelect + " WHERE ID <= 1000";
    f.Write(small);
    RunXlsxWriter(f.Db(), small, f.TheirsPath());
    const std::string ours = Edges(f.OursPath()), theirs = Edges(f.TheirsPath());
    if (ours != theirs) {
        state.SkipWithError(("the workbooks differ: ours " + ours + " xlsxwriter " + theirs).c_str());
        return;
    }
    double bestOurs = 1e9, bestTheirs = 1e9;
    long peakOurs = 0, peakTheirs = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            const bool reset = ResetPeakRss();
            bestOurs = std::min(bestOurs, Seconds([&] { f.Write(kSelect); }));
            // The whole process's peak while it wrote, as the child's is: the
            // high-water mark set back to the resident set just before.
            long peak = StatusKb("VmHWM");
            if (!reset) {
                struct rusage usage {};
                ::getrusage(RUSAGE_SELF, &usage);
                peak = usage.ru_maxrss;
            }
            peakOurs = std::max(peakOurs, peak);
            const auto [s, kb] = RunXlsxWriter(f.Db(), kSelect, f.TheirsPath());
            bestTheirs = std::min(bestTheirs, s);
            peakTheirs = std::max(peakTheirs, kb);
        }
    }
    state.counters["ours_s"] = bestOurs;
    state.counters["xlsxwriter_s"] = bestTheirs;
    state.counters["ratio"] = bestOurs / bestTheirs;
    state.counters["ours_peak_mb"] = peakOurs / 1024.0;
    state.counters["xlsxwriter_peak_mb"] = peakTheirs / 1024.0;
    state.counters["memory_ratio"] = peakTheirs > 0 ? static_cast<double>(peakOurs) / peakTheirs : 0;
    char line[256];
    std::snprintf(line, sizeof line, "%-28s %10.2f %14.2f %8.2f %12.1f %16.1f %8.2f", "COM grid, 1 Down block",
                  bestOurs, bestTheirs, bestOurs / bestTheirs, peakOurs / 1024.0, peakTheirs / 1024.0,
                  peakTheirs > 0 ? static_cast<double>(peakOurs) / peakTheirs : 0);
    Summary().lines.push_back(line);
}
BENCHMARK(BM_SpreadsheetCom)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace stratum
