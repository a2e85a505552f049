// stratum-admin: sets up what the runner works with.
//
//   stratum-admin create-installation FOLDER [--alias NAME] [--login NAME]
//                 [--password-file FILE] [--postgres ODBC-CONNECTION] [--no-patients]
//                 [--store-files-in-db] [--no-samples] [--group-read]
//       a complete installation: runner home (client key, secrets of its own,
//       key pair), the system settings file, suite database, host database with
//       the local host system and one user, the folders the settings name; all
//       of it private to the user running the tool, whatever the umask
//       (--group-read: the owner's group may read databases, logs and query files)
//   stratum-admin create-suite-db (--sqlite FILE | --postgres ODBC-CONNECTION | --firebird FILE)
//       the suite tables in a new SQLite file, a PostgreSQL database or a new
//       Firebird database (dialect 3, UTF8; a server path "host:path" takes the
//       login from ISC_USER / ISC_PASSWORD)
//   stratum-admin add-host-user --database FILE --id N --login NAME --password-file FILE
//                 [--title T] [--surname S] [--forenames F] [--function F]
//       a user of the local host system (the password is stored as a salted hash)
//   stratum-admin add-query FOLDER QUERY-FILE [--alias NAME] [--keep-existing]
//       a query file added to the installation in FOLDER: its row in VKSQLFILES
//       and the document in the query folder (or VKINPUTFILES when the system
//       stores files in the database). A query of the same GUID is written
//       over unless --keep-existing; another query of the same name is refused.
//   stratum-admin preview FOLDER GUID [--alias NAME] [--variable "name~type~value1~value2~description~comparator~field2~db"]...
//       the SQL each statement of the stored query would run after preparation,
//       with the caller variables applied, and what its run would create; runs
//       nothing and writes nothing. Status 0 when every statement prepared, 1
//       when one did not (or the query could not be reached), 2 for usage errors.
//
// Passwords are read from a file (its first line), never from the command line,
// where other users of the machine could read them.
#include <filesystem>
#include <fstream>
#include <iostream>

#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "functions/StratumError.h"
#include "session/LocalHostSystem.h"
#include "session/RunnerHome.h"
#include "tools/Installation.h"
#include "tools/Preview.h"

using namespace stratum;

namespace {

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::map<std::string, bool> flags;
};

Args Parse(int argc, char** argv, const std::vector<std::string>& flagNames) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        std::string s = argv[i];
        if (s.rfind("--", 0) == 0) {
            bool isFlag = false;
            for (const auto& f : flagNames) isFlag = isFlag || f == s;
            if (isFlag) {
                a.flags[s] = true;
            } else {
                if (i + 1 >= argc) throw EStratumError("Missing value after " + s);
                a.options[s] = argv[++i];
            }
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

std::string Option(const Args& a, const std::string& name, const std::string& def = "") {
    auto it = a.options.find(name);
    return it == a.options.end() ? def : it->second;
}

std::string Required(const Args& a, const std::string& name) {
    const std::string v = Option(a, name);
    if (v.empty()) throw EStratumError("Missing " + name);
    return v;
}

std::string ReadPasswordFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw EStratumError("Unable to read " + path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int CreateInstallationCommand(const Args& a) {
    if (a.positional.size() != 1) throw EStratumError("create-installation needs one folder");
    TInstallationOptions o;
    o.folder = a.positional[0];
    o.alias = Option(a, "--alias", o.alias);
    o.loginName = Option(a, "--login", o.loginName);
    if (a.options.count("--password-file")) o.password = ReadPasswordFile(Option(a, "--password-file"));
    o.postgresConnection = Option(a, "--postgres");
    o.demoPatients = !a.flags.count("--no-patients");
    o.storeFilesInDB = a.flags.count("--store-files-in-db") > 0;
    o.sampleQueries = !a.flags.count("--no-samples");
    o.groupRead = a.flags.count("--group-read") > 0;
    const TInstallation inst = CreateInstallation(o);
    std::string secrets;
    for (const std::string& name : inst.generatedSecrets) secrets += (secrets.empty() ? "" : ", ") + name;
    std::cout << "Installation ready in " << o.folder << "\n"
              << "  runner home:        " << inst.home << "   (set QVNRUNNER_HOME to this folder)\n"
              << "  system settings:    " << inst.settingsFile << "\n"
              << "  suite database:     " << (o.postgresConnection.empty() ? inst.suiteDatabase : "PostgreSQL (ODBC)") << "\n"
              << "  host database:      " << inst.hostDatabase << "\n"
              << "  query folder:       " << inst.queryFolder << (o.storeFilesInDB ? "   (documents kept in the suite database)" : "") << "\n"
              << "  sample queries:     " << (o.sampleQueries ? SampleQueryDocuments().size() : 0) << "\n"
              << "  output folder:      " << inst.outputFolder << "\n"
              << "  host system user:   " << inst.loginName << " (login persisted for system " << o.alias << ")\n"
              << "  client key:         in " << inst.home << "RunnerSettings.ini (owner-only)\n"
              << "  new secrets:        " << (secrets.empty() ? "none (the settings file keeps its own)" : secrets)
              << "\n"
              << "  permissions:        "
              << (inst.groupRead ? "owner and group read (GroupRead=1); settings and keys owner-only"
                                 : "owner-only")
              << "\n";
    return 0;
}

int CreateSuiteDbCommand(const Args& a) {
    if (a.options.count("--sqlite")) {
        auto c = OpenSqliteConnection(Option(a, "--sqlite"), TSqliteOptions{true, false, 30000});
        CreateSuiteDatabase(*c, TSuiteEngine::SQLite);
    } else if (a.options.count("--firebird")) {
        CreateFirebirdSuiteDatabase(Option(a, "--firebird"));
    } else {
        THostDataBase db;
        db.SetDBInterface(2);
        db.SetIntDBType(7);
        db.SetConnectionString(Required(a, "--postgres"));
        db.Login("", "");
        CreateSuiteDatabase(db);
    }
    std::cout << "Suite database created\n";
    return 0;
}

int AddHostUserCommand(const Args& a) {
    THostDataBase db;
    db.SetDBInterface(0);
    db.SetIntDBType(0);
    db.SetDatabase(Required(a, "--database"));
    db.Login("", "");
    TLocalHostSystem::CreateTables(db);
    TLocalHostSystem::AddUser(db, std::stoi(Required(a, "--id")), Required(a, "--login"),
                              ReadPasswordFile(Required(a, "--password-file")), Option(a, "--title"),
                              Option(a, "--surname"), Option(a, "--forenames"), Option(a, "--function"));
    std::cout << "User " << Required(a, "--login") << " added\n";
    return 0;
}

int AddQueryCommand(const Args& a) {
    if (a.positional.size() != 2) throw EStratumError("add-query needs the installation folder and a query file");
    const std::string settings =
        (std::filesystem::path(a.positional[0]) / "home" / (Option(a, "--alias", "Demo") + ".INI")).string();
    std::ifstream in(a.positional[1], std::ios::binary);
    if (!in) throw EStratumError("Unable to read " + a.positional[1]);
    std::ostringstream text;
    text << in.rdbuf();
    const TAddedQuery added = AddQueryToInstallation(settings, text.str(), !a.flags.count("--keep-existing"));
    std::cout << "Query \"" << added.sqlName << "\" " << added.guid
              << (added.skipped ? " is already there; kept as it was" : added.replaced ? " replaced" : " added")
              << " (SQLID " << added.sqlID << ")\n";
    return 0;
}

// Thrown for a command line the command cannot use: status 2, as for no command.
struct TUsageError : EStratumError {
    using EStratumError::EStratumError;
};

int PreviewCommand(int argc, char** argv) {
    TPreviewRequest request;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--variable" || s == "--alias") {
            if (i + 1 >= argc) throw TUsageError("Missing value after " + s);
            if (s == "--variable") request.variables.push_back(argv[++i]);
            else request.alias = argv[++i];
        } else if (s.rfind("--", 0) == 0) {
            throw TUsageError("Unknown option " + s);
        } else {
            positional.push_back(s);
        }
    }
    if (positional.size() != 2) throw TUsageError("preview needs the installation folder and the query's GUID");
    request.folder = positional[0];
    request.guid = positional[1];
    const TQueryPreview preview = PreviewStoredQuery(request);
    std::cout << FormatPreview(preview);
    return preview.AllPrepared() ? 0 : 1;
}

void Usage(std::ostream& out = std::cerr) {
    out << "usage: stratum-admin create-installation FOLDER [--alias NAME] [--login NAME] [--password-file FILE]\n"
                 "                          [--postgres ODBC-CONNECTION] [--no-patients] [--store-files-in-db]\n"
                 "                          [--no-samples] [--group-read]\n"
                 "       stratum-admin create-suite-db (--sqlite FILE | --postgres ODBC-CONNECTION | --firebird FILE)\n"
                 "       stratum-admin add-host-user --database FILE --id N --login NAME --password-file FILE\n"
                 "                          [--title T] [--surname S] [--forenames F] [--function F]\n"
                 "       stratum-admin add-query FOLDER QUERY-FILE [--alias NAME] [--keep-existing]\n"
                 "       stratum-admin preview FOLDER GUID [--alias NAME]\n"
                 "                          [--variable \"name~type~value1~value2~description~comparator~field2~db\"]...\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage();
        return 2;
    }
    const std::string command = argv[1];
    // Asked for, the usage is the answer: on standard output, status 0.
    if (command == "--help" || command == "-h" || command == "help") {
        Usage(std::cout);
        return 0;
    }
    if (command == "--version") {
        std::cout << "stratum-admin " << kProgramVersion << "\n";
        return 0;
    }
    try {
        if (command == "create-installation")
            return CreateInstallationCommand(
                Parse(argc, argv, {"--no-patients", "--store-files-in-db", "--no-samples", "--group-read"}));
        if (command == "create-suite-db") return CreateSuiteDbCommand(Parse(argc, argv, {}));
        if (command == "add-host-user") return AddHostUserCommand(Parse(argc, argv, {}));
        if (command == "add-query") return AddQueryCommand(Parse(argc, argv, {"--keep-existing"}));
        if (command == "preview") return PreviewCommand(argc, argv);
        Usage();
        return 2;
    } catch (const TUsageError& e) {
        std::cerr << "stratum-admin: " << e.what() << "\n";
        Usage();
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "stratum-admin: " << e.what() << "\n";
        return 1;
    }
}
