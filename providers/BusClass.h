// TBusClass: an outside component created by its class name. On this system a
// class name is a session bus name, and creating the class means the bus
// activating the service that owns the name, as clients activate the runner.
// Activation starts a program, so a name is used only when the runner's
// settings list it ([Automation] AllowedClasses); a name from a request or a
// host system's settings can never start anything else.
//
// A TBusClass owns a private connection to the session bus, used only by the
// thread that made it (the session's), with blocking calls and no event loop:
// the components are asked, never heard from. The component serves its object
// at the path made of its name (BusObjectPathOf).
//
// Bus errors of the calls come back as EStratumError with the bus's message.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <sdbus-c++/sdbus-c++.h>

#include "functions/StratumError.h"

namespace stratum {

struct TRunnerSettings;

// "/" + the name with every "." replaced by "/" ("Acme.Extracts" → "/Acme/Extracts").
std::string BusObjectPathOf(const std::string& busName);
// Whether the text is a well-known bus name: two or more elements of
// [A-Za-z0-9_-] separated by ".", none starting with a digit, 255 at most.
bool IsValidBusName(const std::string& name);

class TBusClass {
public:
    // Raises EStratumError when the name is not a valid bus name or the settings
    // do not list it; nothing is started then. The component is not activated yet.
    TBusClass(const std::string& className, const TRunnerSettings& settings);
    ~TBusClass();
    TBusClass(const TBusClass&) = delete;
    TBusClass& operator=(const TBusClass&) = delete;

    const std::string& ClassName() const { return className_; }
    const std::string& ObjectPath() const { return objectPath_; }
    sdbus::IConnection& Connection() { return *connection_; }

    // Has the bus start the component now (unless it runs already), so that a
    // component that is not installed fails here with the bus's own message.
    void Activate();

private:
    std::string className_;
    std::string objectPath_;
    std::unique_ptr<sdbus::IConnection> connection_;
};

// Runs one call on a component; a bus error becomes EStratumError with its message.
template <class Call>
auto BusCall(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const sdbus::Error& e) {
        throw EStratumError(e.getMessage().empty() ? e.getName() : e.getMessage());
    }
}

}  // namespace stratum
