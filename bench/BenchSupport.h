// What the benchmarks share: the wall-clock time of a piece of work, and a
// SQLite host database opened the way a run opens one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dataaccess/HostDataBase.h"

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

}  // namespace stratum::bench
