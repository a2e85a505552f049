// The workbook engine writing a large data set block: rows x 10 columns of
// texts and numbers read from a row source at Save, with one formatting (a
// font and thin lines on all six edges) over the whole block. Peak memory is
// the point as much as time: run the binary under /usr/bin/time -v, e.g.
//   /usr/bin/time -v bench_workbook --benchmark_filter=BM_WorkbookRowSource/1000000
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "outputs/workbook/Workbook.h"

namespace {

using namespace stratum;

void BM_WorkbookRowSource(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    char folder[] = "/tmp/bench-workbook-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/big.xlsx";
    std::vector<std::string> names = {"Abbott", "Brown", "Clarke", "Davies", "Evans", "Fletcher", "Green"};
    for (auto _ : state) {
        auto wb = TWorkbook::Create();
        TWorksheet& ws = wb->Sheet(0);
        int n = 0;
        TXlRange block{1, 2, 10, rows + 1};
        ws.AddRowSource(block, [&](std::vector<TXlValue>& row) {
            if (n == rows) return false;
            ++n;
            for (int c = 0; c < 10; ++c) {
                TXlValue& v = row[static_cast<size_t>(c)];
                if (c % 2 == 0) {
                    v.kind = TXlValue::TKind::Text;
                    v.text = names[static_cast<size_t>((n + c) % 7)];
                    v.text += ' ';
                    v.text += std::to_string(n);
                } else {
                    v.kind = TXlValue::TKind::Number;
                    v.number = n * 0.25 + c;
                }
            }
            return true;
        });
        TXlRangeFormat f;
        f.fontName = "Arial";
        f.fontSize = 10;
        for (auto& e : f.edges) e = TXlBorderLine::Thin;
        ws.FormatRange(block, f);
        wb->Save(path);
    }
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp) {
        std::fseek(fp, 0, SEEK_END);
        state.counters["file_MB"] = static_cast<double>(std::ftell(fp)) / 1e6;
        std::fclose(fp);
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
    std::remove(path.c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_WorkbookRowSource)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
