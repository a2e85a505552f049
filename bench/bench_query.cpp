// What rendering a query parameter's value into SQL costs: 1,000,000 values of
// mixed types (text, integer, date, period, number list, text list, preset),
// the cost per value printed as ns_per_value. A run renders each placeholder
// once, so this bounds what parameters add to preparing a statement.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "functions/DateTime.h"
#include "query/QueryParameter.h"

namespace stratum {
namespace {

std::vector<std::unique_ptr<TQueryParameter>> MixedParameters() {
    using T = TQueryParamType;
    struct Sample {
        T type;
        const char* comparator;
        const char* value1;
        const char* value2;
    } samples[] = {
        {T::Text, "=", "O'Brien ", ""},          {T::Integer, ">=", "65", ""},
        {T::Date, "<", "20240305", ""},          {T::Period, "BETWEEN", "20240101", "20241231"},
        {T::NumberList, "IN", "1|2|3|5|8", ""},  {T::TextList, "IN", "C10|H33|G30", ""},
        {T::Preset, "BETWEEN", "This quarter", ""}, {T::StringDate, "=", "20240305", ""},
    };
    std::vector<std::unique_ptr<TQueryParameter>> list;
    for (const Sample& s : samples) {
        auto p = std::make_unique<TQueryParameter>();
        p->SetParamName("P");
        p->SetParamType(s.type);
        p->SetComparator(s.comparator);
        p->SetValue1FromPortable(s.value1);
        if (*s.value2) p->SetValue2FromPortable(s.value2);
        p->SetClock([] { return EncodeDate(2024, 5, 15); });
        list.push_back(std::move(p));
    }
    return list;
}

void BM_RenderMixedParameterValues(benchmark::State& state) {
    const auto parameters = MixedParameters();
    constexpr size_t kValues = 1000000;
    double best = 0;  // the fastest of the runs, in ns per value
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        size_t bytes = 0;
        for (size_t i = 0; i < kValues; ++i) bytes += parameters[i % parameters.size()]->SQLValue(true, 0).size();
        benchmark::DoNotOptimize(bytes);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (best == 0 || ns < best) best = ns;
    }
    state.counters["ns_per_value"] = best / kValues;
}
BENCHMARK(BM_RenderMixedParameterValues)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace stratum
