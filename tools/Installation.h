// Making a runner installation in a folder: the runner home with its client key,
// its own secrets and key pair, the settings file of one host system, a suite
// database, a host database with the local host system's tables and a user, and
// the folders the settings name. The admin tool, the demo and the tests all make
// installations this way, so what they run against is what a site would have.
//
// Everything made here is private to the user who makes it, whatever the umask:
// folders 0700, databases and query files 0600, settings and key files 0600.
// With groupRead the owner's group may read databases and query files (0640)
// and enter the folders (0750); settings and keys stay owner-only.
#pragma once

#include <string>
#include <vector>

namespace stratum {

struct TInstallationOptions {
    std::string folder;                 // created when missing
    std::string alias = "Demo";         // the system the client logs in to
    std::string clientKey;              // empty: a random key
    std::string loginName = "demo";     // the host system user the runner logs in as
    std::string password;               // empty: a random password
    std::string nationalCode = "Y99999";
    std::string organisationName = "Demo Surgery";
    bool demoPatients = true;           // a PATIENTS table with made-up patients
    int demoPatientCount = 250;
    // The suite database: empty for an SQLite file in the folder, or an ODBC
    // connection string of a PostgreSQL database (the quoted stratum schema).
    std::string postgresConnection;
    // Query documents and output files kept in the suite database
    // (VKINPUTFILES, VKOUTPUTFILES) instead of the query and output folders.
    bool storeFilesInDB = false;
    // The demo's sample queries (tools/samples) are added to the query store.
    bool sampleQueries = true;
    // Sets GroupRead of section Files in the runner's settings (see above). An
    // installation that has the setting keeps it either way.
    bool groupRead = false;
};

struct TInstallation {
    std::string home;          // the runner home ($QVNRUNNER_HOME), ends with "/"
    std::string settingsFile;  // <home><alias>.INI
    std::string suiteDatabase; // file path, or the connection string
    std::string hostDatabase;  // file path
    std::string queryFolder, outputFolder, helpFolder, paramFolder, keyFolder;
    std::string clientKey;
    std::string loginName;
    std::string password;
    bool groupRead = false;
    // Secrets of the runner's settings (section Secrets) given values of this
    // installation's own by this run, by key name.
    std::vector<std::string> generatedSecrets;
};

// Raises EStratumError with what failed. An existing installation in the folder
// is extended, not destroyed: files and tables that exist are kept, and so are
// the secrets of the runner's settings and the permissions of what exists.
//
// Of the secrets, StoredPasswordPassphrase (the key of the stored user
// passwords in the suite database) belongs to the runner alone and is made
// random for a new suite database. The others have to equal a value held
// outside the installation (encrypted identifiers shared with the query
// authors, the host systems' own passwords) and keep their defaults.
TInstallation CreateInstallation(const TInstallationOptions& options);

// What adding a query did.
struct TAddedQuery {
    int sqlID = 0;
    std::string sqlName;
    std::string guid;
    bool replaced = false;  // a query of that GUID was there and was written over
    bool skipped = false;   // a query of that GUID was there and was kept
};

// Adds a query document (the text of a query file) to the installation whose
// system settings file is given: its row in VKSQLFILES and the document in the
// query folder, or in VKINPUTFILES when the settings store files in the
// database. A query of the same GUID is written over when replace is set
// (keeping its key and run date), else kept as it is. A different query of
// the same name, a name that cannot be a file name and an incomplete document
// are refused with EStratumError, before anything is written.
TAddedQuery AddQueryToInstallation(const std::string& settingsFile, const std::string& documentText,
                                   bool replace = true);

// The sample query documents of the demo, as the admin tool carries them.
const std::vector<std::string>& SampleQueryDocuments();

// Writes the persisted login of the system (encrypted with the home's key pair),
// as a successful login would.
void WritePersistedLogin(const TInstallation& installation, const std::string& alias, const std::string& loginName,
                         const std::string& password);

}  // namespace stratum
