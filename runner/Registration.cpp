#include "runner/Registration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "functions/StratumError.h"
#include "functions/TextEncoding.h"

namespace stratum {

namespace fs = std::filesystem;

// Generated from runner/QVNRunner.xml, the file the bus adaptor is generated from.
extern const char* const kInterfaceXmlText;

const std::string& InterfaceXml() {
    static const std::string xml = kInterfaceXmlText;
    return xml;
}

std::string DataHome() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) return d;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

std::string ServiceFilePath() { return DataHome() + "/dbus-1/services/" + kBusName + ".service"; }
std::string InterfaceFilePath() { return DataHome() + "/dbus-1/interfaces/" + kBusName + ".xml"; }

namespace {

// How an argument looks in a message: control characters spelled out, so a
// line break in a name does not break the message.
std::string Shown(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\n') out += "\\n";
        else if (ch == '\r') out += "\\r";
        else if (ch == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Why the text cannot stand in a service file, or empty when it can. The file
// is a desktop-entry style key file: dbus-daemon refuses a file that is not
// UTF-8, and string values of that format hold no control characters.
std::string ServiceFileProblem(const std::string& s) {
    if (!IsValidUtf8(s)) return "it is not valid UTF-8";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\n' || ch == '\r') return "it contains a line break";
        if (c < 0x20 || c == 0x7F) return "it contains a control character";
    }
    return {};
}

// One argument of the command line, as the bus splits it: single quotes keep
// every character as it stands ("$", "%", '"', backslash, "#" and blanks
// included); a "'" itself ends the quote, is given as \' and the quote reopens.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The key-file level below the command line: the bus unescapes the value
// before it splits it, so every backslash is doubled (a lone "\'" is an
// invalid escape that makes the bus reject the whole file, a lone "\s" would
// become a blank).
std::string KeyFileEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw EStratumError("Unable to write " + path);
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw EStratumError("Unable to write " + path);
    }
}

}  // namespace

std::string ServiceFileText(const std::string& programPath, const std::string& runnerHome) {
    if (programPath.empty()) throw EStratumError("Cannot register the runner: the program's own path is unknown");
    if (const std::string why = ServiceFileProblem(runnerHome); !why.empty())
        throw EStratumError("Cannot register the runner home \"" + Shown(runnerHome) +
                            "\": a D-Bus service file cannot carry it (" + why + ")");
    if (const std::string why = ServiceFileProblem(programPath); !why.empty())
        throw EStratumError("Cannot register the program \"" + Shown(programPath) +
                            "\": a D-Bus service file cannot carry it (" + why + ")");
    // env takes every argument holding "=" for a setting, up to the first
    // that holds none: that one must be the program.
    if (programPath.find('=') != std::string::npos)
        throw EStratumError("Cannot register the program \"" + programPath +
                            "\": a path holding \"=\" cannot be started through /usr/bin/env");
    // The home goes in the environment, not on the command line: the runner
    // finds its home the same way however it was started.
    const std::string exec = "/usr/bin/env " + ShellQuote("QVNRUNNER_HOME=" + runnerHome) + " " +
                             ShellQuote(programPath) + " -Embedding";
    return std::string("[D-BUS Service]\nName=") + kBusName + "\nExec=" + KeyFileEscape(exec) + "\n";
}

void RegisterServer(const std::string& programPath, const std::string& runnerHome) {
    // Everything is checked before anything is written.
    const std::string service = ServiceFileText(programPath, runnerHome);
    WriteFile(ServiceFilePath(), service);
    WriteFile(InterfaceFilePath(), InterfaceXml());
}

void UnregisterServer() {
    std::error_code ec;
    fs::remove(ServiceFilePath(), ec);
    fs::remove(InterfaceFilePath(), ec);
}

}  // namespace stratum
