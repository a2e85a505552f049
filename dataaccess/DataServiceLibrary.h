// TDataServiceLibrary: the runner's binding to a data service library (host
// databases of interface kind 3), a shared object with the C interface of
// dataaccess/qvnservice.h, loaded with dlopen.
//
// Loading (LoadAndConnect, at the login of a kind-3 host database): first the
// configured path (an absolute path from the runner's settings), then the file
// kDataServiceLibraryFile in the suite's default install folder. A file, or the
// folder holding it, that another user can write is refused: whoever can replace
// it runs code inside the runner. The entry points are resolved once, in the
// order of the interface; a library lacking Connect cannot be used. Connect is
// tried again at each later login without reloading while it has not succeeded.
//
// Every other call needs a successful Connect and its entry point; otherwise it
// fails with "Remote function uninitialised: ;" (GetDataset: "QVN Data Service
// not loaded"). Failures inside the library come back as EStratumError with the
// library's own message. Texts the library hands back are copied (never beyond
// the length it states) and released through the library's own release function.
//
// A crash inside the library cannot be contained: it runs in the runner's process.
//
// Process-wide: one instance (Instance()), used from the session's thread only.
// At process end it disconnects and unloads the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DataSet.h"
#include "dataaccess/DbValue.h"
#include "dataaccess/qvnservice.h"

namespace stratum {

// The suite's default install folder and the library's file name in it.
inline constexpr const char* kDataServiceDefaultFolder = "/opt/vantorsoft/stratum";
inline constexpr const char* kDataServiceLibraryFile = "libQVNServiceIF.so";

// A result set as the library delivered it.
struct TDataServiceTable {
    std::vector<TDbColumn> columns;
    std::vector<std::vector<TDbValue>> rows;
};

class TDataServiceLibrary {
public:
    TDataServiceLibrary();
    ~TDataServiceLibrary();  // Unload
    TDataServiceLibrary(const TDataServiceLibrary&) = delete;
    TDataServiceLibrary& operator=(const TDataServiceLibrary&) = delete;

    static TDataServiceLibrary& Instance();

    // The settings: the configured library path (may be empty: only the default
    // folder is tried) and the default install folder. Takes effect at the next load.
    void Configure(const std::string& libraryPath, const std::string& defaultFolder = kDataServiceDefaultFolder);
    // How long RunExternalData waits between two status polls (5 seconds unless set).
    int PollIntervalMs() const { return pollIntervalMs_; }
    void SetPollIntervalMs(int ms) { pollIntervalMs_ = ms < 0 ? 0 : ms; }

    bool Loaded() const;
    bool Connected() const { return connected_; }
    // The file the library was loaded from (empty when not loaded).
    const std::string& LoadedPath() const { return loadedPath_; }

    // Loads the library when needed, resolves its entry points and calls Connect
    // with the remote URL; returns (and keeps) its answer.
    bool LoadAndConnect(const std::string& remoteURL);
    // Disconnects when connected and frees the library; never raises.
    void Unload();

    // --- the calls (see qvnservice.h) ---
    // Fills the data set (made an in-memory data set) with the result.
    int GetDataset(const std::string& dataName, const std::string& sql, TDataSet& dataSet);
    int GetDatasetEx(const std::string& dataName, const std::string& sql, const std::string& keySetName,
                     int keySetID, int databaseType, const std::vector<std::string>& functions,
                     TDataSet& dataSet);
    // The result as a table (the data service's connection for the engine routines).
    TDataServiceTable Query(const std::string& dataName, const std::string& sql);
    bool ExecSQL(const std::string& dataName, const std::string& sql);
    int ExecSQLEx(const std::string& dataName, const std::string& selectSql, const std::string& insertHead,
                  const std::string& keySetName, int keySetID, int databaseType,
                  const std::vector<std::string>& functions);
    bool TableExists(const std::string& dataName, const std::string& table);
    bool MakeTable(const std::string& dataName, const std::string& table, const std::string& columns);
    bool ReadBinaryBlobToFile(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                              const std::string& keyValue, const std::string& contentColumn,
                              const std::string& path);
    std::string ReadTextBlob(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                             const std::string& keyValue, const std::string& contentColumn);
    bool WriteBinaryBlobFromFile(const std::string& dataName, const std::string& table,
                                 const std::string& keyColumn, const std::string& keyValue,
                                 const std::string& contentColumn, const std::string& path);
    bool WriteTextBlob(const std::string& dataName, const std::string& table, const std::string& keyColumn,
                       const std::string& keyValue, const std::string& contentColumn, const std::string& text);
    bool WriteTextBlobFromFile(const std::string& dataName, const std::string& table,
                               const std::string& keyColumn, const std::string& keyValue,
                               const std::string& contentColumn, const std::string& path);
    std::int64_t GetIntegerFromSQL(const std::string& dataName, const std::string& sql);
    TDbValue GetValueFromSQL(const std::string& dataName, const std::string& sql);
    std::string GetMSCatalogName(const std::string& dataName);
    int PumpData(const std::string& sourceDataName, const std::string& targetDataName,
                 const std::string& selectSql, const std::string& targetTable,
                 const std::vector<std::string>& sourceColumns, const std::vector<std::string>& targetColumns,
                 int rowLimit);
    int ExternalDataInit(const std::string& dataName, const std::string& connectionString,
                         const std::string& login, const std::string& password, const std::string& request);
    // Status (1 finished, 2 or 3 failed, else running) and its text.
    int ExternalDataStatus(int handle, std::string& statusText);
    void ExternalDataCancel(int handle);
    int BespokeDataInit(const std::string& className, const std::string& suiteAlias, const std::string& dataName,
                        const std::string& connectionString, const std::string& requestXml);
    int BespokeDataStatus(int handle, std::string& statusText);
    void BespokeDataCancel(int handle);

private:
    struct TEntryPoints;
    struct TModule;
    // The entry point when connected; else "Remote function uninitialised: ;".
    template <class Fn>
    Fn Require(Fn fn) const;
    std::string TakeText(qvns_text& text) const;
    [[noreturn]] void RaiseFailure(qvns_text& error) const;
    void Check(int32_t status, qvns_text& error) const;
    // The three content writers share one signature: the row's key, then the
    // content (a text, or a file's path); true when stored.
    bool WriteContent(WriteTextBlob_fn fn, const std::string& dataName, const std::string& table,
                      const std::string& keyColumn, const std::string& keyValue, const std::string& contentColumn,
                      const std::string& content);
    bool TryLoad(const std::string& path, std::string& failure);
    void Resolve();

    std::string configuredPath_;
    std::string defaultFolder_ = kDataServiceDefaultFolder;
    std::string loadedPath_;
    std::unique_ptr<TModule> module_;
    std::unique_ptr<TEntryPoints> fn_;
    bool connected_ = false;
    int pollIntervalMs_ = 5000;
};

}  // namespace stratum
