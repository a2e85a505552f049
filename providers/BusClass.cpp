/*
 * Checks a class name as a session bus name and against the runner's allowed list, opens a private
 * session bus connection, and has the bus daemon start the service through StartServiceByName. The
 * constructor only checks the name and opens the connection; Activate is a separate call, so the
 * caller decides when a program may start.
 */
#include "providers/BusClass.h"

#include <cctype>

#include "session/RunnerSettings.h"

namespace stratum {

// Example: "Acme.Extracts" becomes "/Acme.Extracts", then "/Acme/Extracts".
std::string BusObjectPathOf(const std::string& busName) {
    std::string path = "/" + busName;
    for (char& c : path)
        if (c == '.') c = '/';
    return path;
}

bool IsValidBusName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    int elements = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        // When no dot remains, dot is npos and the element runs to the end. Example: "a..b" yields
        // an empty middle element, so the name fails.
        const std::string element = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (element.empty() || std::isdigit(static_cast<unsigned char>(element[0]))) return false;
        for (char c : element)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
        ++elements;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Example: "Acme" has one element and fails; "Acme.Extracts" has two and passes.
    return elements >= 2;
}

TBusClass::TBusClass(const std::string& className, const TRunnerSettings& settings) : className_(className) {
    if (!IsValidBusName(className))
        throw EStratumError("\"" + className + "\" is not a class name this system can create (a session bus name)");
    if (!settings.AllowsClass(className))
        throw EStratumError("The class \"" + className +
                            "\" is not one the runner may start (the runner's settings, [Automation] AllowedClasses)");
    objectPath_ = BusObjectPathOf(className);
    // Opened only after both checks pass, so a rejected name never reaches the bus.
    connection_ = BusCall([] { return sdbus::createSessionBusConnection(); });
}

TBusClass::~TBusClass() = default;

void TBusClass::Activate() {
    BusCall([&] {
        auto bus = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        uint32_t result = 0;
        // Flags 0; the reply code is read and ignored, while a failure to start comes back as a
        // bus error that BusCall turns into EStratumError.
        bus->callMethod("StartServiceByName")
            .onInterface("org.freedesktop.DBus")
            .withArguments(className_, uint32_t{0})
            .storeResultsTo(result);
        return result;
    });
}

}  // namespace stratum
