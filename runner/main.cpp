// qvnrunner: the query runner, served on the session bus. Started by D-Bus
// activation with -Embedding (or -Automation); -RegServer / -UnregServer write or
// remove its registration; started any other way it refuses to run.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "functions/StratumError.h"
#include "providers/HostSystemBus.h"
#include "runner/ComServer.h"
#include "runner/Registration.h"
#include "runner/RunnerBus.h"
#include "functions/VKSClient.h"
#include "runner/libQVNRunner.h"
#include "session/DataModuleSQL.h"
#include "session/HostInterface.h"
#include "session/RunnerHome.h"
#include "session/StratumParams.h"
#include "functions/VantorLog.h"

using namespace stratum;

namespace {

int Serve(TComServer& comServer, TStratumParams& params, IVKSClient& vks) {
    // The session data module exists only in automation mode, and the log is
    // initialised with its paths right after it is created.
    auto dm = std::make_unique<TDataModuleSQL>(params, &vks);
    VantorLog().Init("QVNRunner.exe", dm->ErrorLogPath(), dm->SuiteLogPath(), dm->SQLLogPath(), dm->AuditLogPath(),
                     false, "", 1000000, dm->CustomerID(), false);
    VantorLog().Log("Logging service initialised", 1, "", lsDebug);

    int status = 0;
    try {
        TlibQVNRunner runner(*dm, params, dm->Settings().clientKey);
        auto connection = sdbus::createSessionBusConnection();
        {
            TRunnerBus bus(*connection, comServer, runner);
            bus.Start();
            connection->requestName(kBusName);
            bus.Run();
        }
        connection->releaseName(kBusName);
    } catch (const std::exception& e) {
        VantorLog().Log("Runner stopped by an error", 1, e.what(), lsError);
        std::cerr << "qvnrunner: " << e.what() << "\n";
        status = 1;
    }
    dm.reset();  // logs the user out before the log goes
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Answered before anything is set up: no log, no settings, no bus.
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "--help" || args[0] == "-h")) {
        if (args[0] == "--version") {
            std::cout << "qvnrunner " << kProgramVersion << "\n";
        } else {
            std::cout << "usage: qvnrunner -RegServer | -UnregServer | --version | --help\n"
                         "The Stratum query runner is a D-Bus service of the session bus (QVNRunner.libQVNRunner).\n"
                         "-RegServer writes its service file and interface description under $XDG_DATA_HOME/dbus-1\n"
                         "for the runner home $QVNRUNNER_HOME; D-Bus then starts it with -Embedding when a client\n"
                         "calls it.\n";
        }
        return 0;
    }
    try {
        // Process-wide objects, in the order the rest of the program relies on:
        // the log first, then the utility server client and the suite
        // parameters, then the server object.
        VantorLog();
        // A host class name the session does not know itself is a host system
        // on the bus; the session floor cannot reach the bus adapter, so the
        // program hands it down before any login reads the settings.
        SetHostInterfaceFallback(&THostSystemBus::Create);
        TVKSClient vks(RunnerHome());
        auto params = std::make_unique<TStratumParams>();
        TComServer comServer(StartModeFromArgs(args));

        switch (comServer.StartMode()) {
            case TStartMode::Register:
                RegisterServer(ProgramPath(), RunnerHome());
                return 0;
            case TStartMode::Unregister:
                UnregisterServer();
                return 0;
            case TStartMode::Normal:
                std::cerr << "The Stratum runner cannot be run stand alone" << std::endl;
                return 1;
            case TStartMode::Automation:
                break;
        }
        const int status = Serve(comServer, *params, vks);
        params.reset();
        return status;
    } catch (const std::exception& e) {
        std::cerr << "qvnrunner: " << e.what() << "\n";
        return 1;
    }
}
