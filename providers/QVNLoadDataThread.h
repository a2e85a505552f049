// TQVNLoadDataThread: loads a bespoke data provider's output into the tables
// its request names, on a thread and a database connection of its own.
//
// The request's GUID names the provider's output, the extract file
// <output folder>/<GUID>.axr; the extract is split into one data packet file per
// data set (<output folder>/<data set id>.xml), and each DATASET of the request
// loads the packet its DATASETNAME names into its TARGETTABLE, one prepared
// INSERT executed per row with the values bound by their types. A packet is
// deleted once its rows are all in; a failure stops the load with a message,
// leaving the rows inserted so far and the failed packet's file.
//
// Names from the request become a file name or SQL text, so they are checked
// first: GUID and DATASETNAME as single path components, TARGETTABLE as an
// identifier (optionally qualified), and every field of a packet as an
// identifier.
//
// Threads: Start runs the load on a new thread; Finished (any thread) tells when
// it has ended, after which Error is stable. The owner joins it (WaitFor, or the
// destructor). Execute runs the same load on the calling thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dataaccess/BespokeData.h"

namespace stratum {

// "INSERT INTO " + table + " (" + the fields joined by "," + ") VALUES ( " +
// ":param0, :param1, ... :param<n-1>) ": the load's command for a data set, in
// the suite's own placeholders (the connection's markers replace them).
std::string BespokeInsertSQL(const std::string& table, const std::vector<std::string>& fields);

// Whether the text is an identifier the load puts into SQL as it stands:
// a letter or "_", then letters, digits, "_" or "$". qualified: up to three
// such names joined by "." (schema.table).
bool IsBespokeIdentifier(const std::string& text, bool qualified);

class TQVNLoadDataThread {
public:
    // The command's timeout (seconds) for each row's insert.
    static constexpr int kCommandTimeout = 60000;

    TQVNLoadDataThread(std::string request, std::string outputFolder, std::string connectionString,
                       TDataConnectionOpener openConnection);
    ~TQVNLoadDataThread();  // joins the thread
    TQVNLoadDataThread(const TQVNLoadDataThread&) = delete;
    TQVNLoadDataThread& operator=(const TQVNLoadDataThread&) = delete;

    const std::string& Request() const { return request_; }
    const std::string& OutputFolder() const { return outputFolder_; }
    const std::string& ConnectionString() const { return connectionString_; }

    // Starts the load on its own thread (once).
    void Start();
    // Runs the load on the calling thread; the outcome is Error(), as for Start.
    void Execute();
    // True once the load has ended (either way).
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Waits for the thread to end.
    void WaitFor();
    // Empty when the load succeeded; read once Finished.
    const std::string& Error() const { return error_; }

private:
    void Load();
    void LoadDataSet(IDbConnection& conn, const std::string& dataSetName, const std::string& targetTable);

    std::string request_, outputFolder_, connectionString_;
    TDataConnectionOpener openConnection_;
    std::string error_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace stratum
