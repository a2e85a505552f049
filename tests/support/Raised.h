// The message a call raises, for tests that compare failure texts; empty when
// the call raises nothing.
#pragma once

#include <exception>
#include <string>

namespace stratum {

template <class F>
std::string Raised(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace stratum
