// Registration of the runner with the session bus: the service file that lets
// D-Bus start the runner on a client's first call, and the interface
// description that clients read instead of a type library.
#pragma once

#include <string>

namespace stratum {

inline constexpr const char* kBusName = "QVNRunner.libQVNRunner";
inline constexpr const char* kClassObjectPath = "/QVNRunner/libQVNRunner";
inline constexpr const char* kClassFactoryInterface = "QVNRunner.ClassFactory";
inline constexpr const char* kRunnerInterface = "QVNRunner.QVNRunnerLib";
inline constexpr const char* kConnectionPointInterface = "QVNRunner.ConnectionPoint";
inline constexpr const char* kEventsInterface = "QVNRunner.IlibQVNRunnerEvents";
inline constexpr const char* kObjectInterface = "QVNRunner.Object";
inline constexpr const char* kErrorFailed = "QVNRunner.Error.Failed";
inline constexpr const char* kErrorUnexpected = "QVNRunner.Error.Unexpected";

// The introspection XML of every interface the runner serves.
const std::string& InterfaceXml();

// $XDG_DATA_HOME, else $HOME/.local/share.
std::string DataHome();
std::string ServiceFilePath();
std::string InterfaceFilePath();

// The service file that starts the program with -Embedding on the given
// runner home. Its Exec line follows the rules the bus reads it by: the file is
// a desktop-entry style key file, whose value is unescaped first ("\\" is a
// backslash, "\s" a blank ...), and the result is split into arguments like a
// shell command line without expansions. Any home a folder name can be reaches
// the program unchanged, except one the format cannot carry at all (a control
// character such as a line break, or text that is not UTF-8): that raises
// EStratumError saying so.
std::string ServiceFileText(const std::string& programPath, const std::string& runnerHome);

// Writes the service file (ServiceFileText) and the interface XML. Raises
// EStratumError on failure; a home the service file cannot carry is refused
// before anything is written.
void RegisterServer(const std::string& programPath, const std::string& runnerHome);
// Removes both files; a file that is not there is not an error.
void UnregisterServer();

}  // namespace stratum
