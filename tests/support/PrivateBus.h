// A dbus-daemon of the session kind for one test: while it runs, the process's
// session bus address points at it, and it activates the services whose files
// are in its XDG_DATA_HOME, as a user's session bus would. The sample outside
// components of tools/samples are installed into it by their bus name.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace stratum {

// The source tree (the tests are run from the build tree).
inline std::string TestSourceDir() {
    if (const char* dir = std::getenv("STRATUM_SOURCE_DIR"); dir && *dir) return dir;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

class TPrivateSessionBus {
public:
    explicit TPrivateSessionBus(const std::string& folder) {
        const std::string data = folder + "/xdg";
        services_ = data + "/dbus-1/services";
        std::filesystem::create_directories(services_);
        const std::string address = "unix:path=" + folder + "/bus";
        for (const char* name : {"XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            const std::string addressArg = "--address=" + address;
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3", addressArg.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The daemon prints its address once it listens.
        char buf[512];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        ::close(fds[0]);
        if (n <= 0) throw std::runtime_error("dbus-daemon did not start");
    }
    ~TPrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // The process's own bus settings come back for whatever runs next.
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    TPrivateSessionBus(const TPrivateSessionBus&) = delete;
    TPrivateSessionBus& operator=(const TPrivateSessionBus&) = delete;

    // The bus starts busName by running the sample script (a path below
    // tools/samples) with python3 and these arguments (no blanks inside one).
    void InstallSample(const std::string& busName, const std::string& script, const std::vector<std::string>& args) {
        std::string exec = "/usr/bin/python3 " + TestSourceDir() + "/tools/samples/" + script;
        for (const std::string& a : args) exec += " " + a;
        std::ofstream(services_ + "/" + busName + ".service")
            << "[D-BUS Service]\nName=" << busName << "\nExec=" << exec << "\n";
    }

    bool NameHasOwner(const std::string& name) {
        auto conn = sdbus::createSessionBusConnection();
        auto bus = sdbus::createProxy(*conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bool owned = false;
        bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
        return owned;
    }

private:
    pid_t pid_ = -1;
    std::string services_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace stratum
