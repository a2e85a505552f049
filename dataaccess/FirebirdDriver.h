// The Firebird / InterBase driver (interface kind 1) on the client library's native
// API (libfbclient, ibase.h). A plain file path as the database is opened by the
// embedded engine inside this process; "host:path" or "host/port:path" goes to a
// server.
//
// Transactions follow the one default transaction the host database keeps per
// attachment (read_committed, rec_version, nowait):
// - Outside StartTransaction every statement commits on its own. A statement that
//   changes something is committed as soon as it has run (commit-retaining while a
//   result set of the attachment is still being read, so that the result set stays
//   open); a failed commit is rolled back, so nothing half-done is left for a later
//   unrelated statement to commit.
// - StartTransaction ... Commit / Rollback group statements. Commit and Rollback end
//   the transaction, or keep its context (commit-retaining / rollback-retaining)
//   while a result set of the attachment is open, for the same reason as above.
// - Some failures only appear at commit: a DROP TABLE of a table that another
//   attachment uses fails there with "object TABLE "X" is in use". Commit then
//   raises and the transaction stays open for the caller to roll back.
//
// A statement text is one statement (the engine takes no batches; EXECUTE BLOCK
// groups PSQL). COMMIT and ROLLBACK written as SQL act like Commit and Rollback;
// SET TRANSACTION is refused, the connection owns its transaction. Statement
// timeouts do not exist before Firebird 4 and are ignored.
//
// Text: the program speaks UTF-8. The attachment's character set is the host
// database's CharSet (lc_ctype) unless that is "None"; texts are converted between
// UTF-8 and that character set on the way in and out (SQL text, parameters, text
// columns and text blobs). With "None" the engine hands over the stored bytes,
// which are taken as UTF-8 when they are valid UTF-8 and as Windows-1252 otherwise
// (the suite's older tools wrote Windows-1252).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DbDriver.h"

namespace stratum {

struct TFirebirdConnectOptions {
    std::string database;          // file path (embedded) or "host[/port]:path"
    std::string user;              // USER_NAME; empty: none is sent
    std::string password;          // never logged
    int sqlDialect = 1;            // the host database's SQLDialect
    std::string charSet = "None";  // the host database's CharSet; "None": no lc_ctype
};

// What a new database gets (the admin tool's suite database, test fixtures).
struct TFirebirdCreateOptions {
    int pageSize = 8192;
    std::string defaultCharSet;  // empty: the engine's default (NONE)
    bool forcedWrites = true;    // false trades crash safety for speed (test fixtures)
};

class TFirebirdStatement;

class TFirebirdConnection final : public IDbConnection {
public:
    // Attaches to an existing database; raises EDbError on failure.
    explicit TFirebirdConnection(const TFirebirdConnectOptions& options);
    // Creates a new database file (the SQL dialect of options becomes the database's
    // dialect) and returns the attachment to it.
    static std::unique_ptr<TFirebirdConnection> CreateDatabase(
        const TFirebirdConnectOptions& options, const TFirebirdCreateOptions& create = {});
    ~TFirebirdConnection() override;

    TFirebirdConnection(const TFirebirdConnection&) = delete;
    TFirebirdConnection& operator=(const TFirebirdConnection&) = delete;

    std::string EngineName() const override { return "Firebird"; }
    bool SupportsGrant() const override { return true; }

    bool Connected() const override;
    void Disconnect() override;

    std::unique_ptr<IDbStatement> Prepare(const std::string& sql) override;

    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;

    int SqlDialect() const;
    // The database file's own dialect (1 or 3), as the engine reports it.
    int DatabaseDialect();
    // Drops the attached database and closes the connection (test fixtures).
    void DropDatabase();

protected:
    // fb_cancel_operation(fb_cancel_raise) on the attachment. It only needs the
    // attachment handle and does nothing to an idle attachment ("nothing to
    // cancel"), so calls are counted, not marked under a lock.
    std::string InterruptRun(void* running) override;
    TInterruptWhen InterruptWhen() const override { return TInterruptWhen::Counted; }

private:
    friend class TFirebirdStatement;
    // Handles and state live in the driver's own files (FirebirdInternal.h), so
    // that ibase.h (whose SQL_* names collide with the ODBC headers) stays out of
    // every other unit.
    struct TState;

    TFirebirdConnection();
    void Attach(const TFirebirdConnectOptions& options, bool create,
                const TFirebirdCreateOptions& createOptions);

    std::unique_ptr<TState> s_;
};

// The statements of a Firebird script as isql-fb reads them: each ends with the
// terminator, ";" until a "SET TERM <new> <old>" line changes it (procedure and
// trigger bodies hold ";" of their own). Comments are dropped, text in single or
// double quotes is kept as written, empty statements are left out.
std::vector<std::string> SplitFirebirdScript(const std::string& script);

// The same as constructing a TFirebirdConnection, in the form the other drivers offer.
std::unique_ptr<IDbConnection> OpenFirebirdConnection(const TFirebirdConnectOptions& options);

}  // namespace stratum
