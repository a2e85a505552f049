// Interface kind 3: the host database is reached through the data service
// library (DataServiceLibrary.h) and addressed by its DataName; the login is the
// library's Connect with the host database's RemoteURL.
//
// The library keeps one process-wide connection, so this engine owns no
// connection of its own: its IDbConnection (for callers that prepare a
// statement themselves) runs each statement through the library and serves the
// result it delivered. The selects of one value use the library's
// GetIntegerFromSQL and GetValueFromSQL. The data service has no transactions
// and no parameters.
#include <memory>

#include "dataaccess/DataServiceLibrary.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/HostEngine.h"
#include "functions/StratumError.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// Every member below goes through this one process-wide instance, so all data service engines
// share its load and connect state.
TDataServiceLibrary& Library() { return TDataServiceLibrary::Instance(); }

// Execute reads the whole result from the library at once; Fetch then serves rows from memory, so
// nothing else is sent to the library until the next Execute.
class TDataServiceStatement : public IDbStatement {
public:
    TDataServiceStatement(IDbConnection& conn, std::string dataName, std::string sql)
        : conn_(conn), dataName_(std::move(dataName)), sql_(std::move(sql)) {}

    // Binding is refused, while ClearParams does nothing and ParamCount reports 0, so callers see
    // a statement without placeholders.
    void BindParam(int, const TDbValue&) override {
        throw EStratumError("The data service takes no statement parameters");
    }
    void ClearParams() override {}
    int ParamCount() override { return 0; }

    // Cancellation is checked before the statement is sent. Resetting next_ makes a second Execute
    // serve the new result from its first row.
    bool Execute() override {
        conn_.CheckCancel();
        table_ = Library().Query(dataName_, sql_);
        next_ = 0;
        return true;
    }
    const std::vector<TDbColumn>& Columns() const override { return table_.columns; }
    // Each call copies one buffered row and advances; false comes back once all rows have been
    // served.
    bool Fetch(std::vector<TDbValue>& row) override {
        if (next_ >= table_.rows.size()) return false;
        row = table_.rows[next_++];
        return true;
    }
    // The library gives no count of affected rows, so -1 is reported.
    long long RowsAffected() const override { return -1; }
    // Releases the buffered result. A Fetch after this returns false until the statement is
    // executed again.
    void CloseCursor() override {
        table_ = {};
        next_ = 0;
    }
    void SetTimeout(int) override {}  // the library decides how long a statement may run

private:
    // Used only for CheckCancel, so the connection must outlive every statement it prepares.
    IDbConnection& conn_;
    std::string dataName_, sql_;
    TDataServiceTable table_;
    size_t next_ = 0;
};

class TDataServiceConnection : public IDbConnection {
public:
    // Keeps a reference to the host database, whose DataName addresses every statement; the host
    // must outlive the connection.
    explicit TDataServiceConnection(const THostDataBase& host) : host_(host) {}
    std::string EngineName() const override { return "DataService"; }
    bool SupportsGrant() const override { return false; }
    // Reports the library's process-wide state, not anything held by this object.
    bool Connected() const override { return Library().Connected(); }
    // The library's connection is the process's; it ends at process end.
    void Disconnect() override {}
    // Nothing is sent until Execute.
    std::unique_ptr<IDbStatement> Prepare(const std::string& sql) override {
        return std::make_unique<TDataServiceStatement>(*this, host_.DataName(), sql);
    }
    // Only a failure flag comes back from the library. False becomes an exception, and -1 is
    // returned because no row count is known.
    long long ExecuteDirect(const std::string& sql) override {
        CheckCancel();
        if (!Library().ExecSQL(host_.DataName(), sql)) throw EStratumError("The data service did not run the statement");
        return -1;
    }
    // Starting a transaction throws, while Commit and Rollback do nothing, so callers that only
    // commit or roll back keep running on this kind.
    void StartTransaction() override { throw EStratumError("The data service has no transactions"); }
    void Commit() override {}
    void Rollback() override {}
    bool InTransaction() const override { return false; }

private:
    const THostDataBase& host_;
};

class TDataServiceEngine : public THostEngine {
public:
    explicit TDataServiceEngine(THostDataBase& host) : THostEngine(host) {}

    TDbInterface Kind() const override { return TDbInterface::DataService; }

    // Built once on first call and shared by every engine of this kind; selectInt and selectValue
    // are the prefixes used by SelectInt and SelectValue below.
    const THostEngineMessages& Messages() const override {
        using S = TStatementFailure::TShown;
        static const THostEngineMessages kMessages = {
            "Unable to connect to Remote Host data",
            {"Error running SQL\r\n", S::AsWritten, "\r\n"},
            {"Error getting Integer\r\n", S::AsLines, "\r\n"},
            {"Error running SQL\r\n\r\n", S::None, ""},
        };
        return kMessages;
    }

    // Load and resolve failures end the login with the library's own texts.
    bool Login(const std::string&, const std::string&) override {
        VantorLog().Log("Doing remote login to", 3, host_.RemoteURL(), lsDebug);
        bool result = Library().LoadAndConnect(host_.RemoteURL());
        VantorLog().Log("Remote login result", 3, result ? "True" : "False", lsDebug);
        // The language statement runs only after a successful connect and only when IntDBType is
        // 5. Both a false result and an exception turn the login result to false, and an exception
        // is logged, not thrown.
        if (result && host_.IntDBType() == 5) {
            VantorLog().Log("Setting SQL Server language to British, Remote Dataname:", 3, host_.DataName(),
                            lsDebug);
            try {
                result = Library().ExecSQL(host_.DataName(), "SET LANGUAGE 'British'");
            } catch (const std::exception& e) {
                VantorLog().Log("Error SQL Server language to British", 3, e.what(), lsError);
                result = false;
            }
            VantorLog().Log("Set SQL Server language to British", 3, "", lsDebug);
        }
        // The connection wrapper is made on the first successful login and kept across later ones.
        if (result && !conn_) conn_ = std::make_unique<TDataServiceConnection>(host_);
        return result;
    }

    // True whenever the process-wide library is connected, even if this engine's own login never
    // ran.
    bool Connected() override { return Library().Connected(); }
    // Drops only this engine's wrapper; the library's connection stays open, as
    // TDataServiceConnection::Disconnect also leaves it.
    void Disconnect() override { conn_.reset(); }
    // Returns null while the library is not connected. Otherwise the wrapper is made on demand, so
    // a connection made through another engine is usable here too.
    IDbConnection* Connection() override {
        if (!Library().Connected()) return nullptr;
        if (!conn_) conn_ = std::make_unique<TDataServiceConnection>(host_);
        return conn_.get();
    }

    // The not-connected case is checked first, because Require would throw. A catalog name Sales
    // gives "Sales..", and an empty name gives no prefix.
    std::string CatalogPrefix() const override {
        if (!Library().Connected()) return {};
        const std::string name = Library().GetMSCatalogName(host_.DataName());
        return name.empty() ? name : name + "..";
    }

    // CreateTempTable below also goes through MakeTable and does not use its TDbType argument.
    bool CreateTable(const std::string& name, const std::string& columns) override {
        return Library().MakeTable(host_.DataName(), name, columns);
    }
    bool CreateTempTable(const std::string& name, const std::string& columns, TDbType) override {
        return Library().MakeTable(host_.DataName(), name, columns);
    }
    // DropTable runs drop table through ExecSQL. If that throws, the table's absence is checked,
    // and only a table that still exists makes the failure rethrow.
    bool DropTable(const std::string& name) override {
        try {
            return ExecSQL("drop table " + name);
        } catch (const std::exception&) {
            // A table that is not there counts as dropped, as on every other kind.
            if (!Library().TableExists(host_.DataName(), name)) return true;
            throw;
        }
    }
    // One value comes from the library's own entry points, which read only the
    // first row, rather than from a whole result set delivered through GetDataset.
    int SelectInt(const std::string& sql) override {
        try {
            // The 64-bit value is wrapped in a TDbValue, so its narrowing to int follows
            // TDbValue's own AsInteger.
            return TDbValue::Int(Library().GetIntegerFromSQL(host_.DataName(), sql)).AsInteger();
        } catch (const std::exception& e) {
            // The message is prefixed with text built from the statement that failed.
            RaiseWithPrefix(Messages().selectInt.Text(sql), e);
        }
    }
    TDbValue SelectValue(const std::string& sql) override {
        try {
            return Library().GetValueFromSQL(host_.DataName(), sql);
        } catch (const std::exception& e) {
            RaiseWithPrefix(Messages().selectValue.Text(sql), e);
        }
    }

    // The second argument is not used; only the table name goes to the library.
    bool TableExists(const std::string& name, const std::string&) override {
        return Library().TableExists(host_.DataName(), name);
    }

    // Each blob method passes this host database's DataName and its arguments unchanged, and
    // returns what the library reports.
    std::string ReadTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                             const std::string& contentColumn) override {
        return Library().ReadTextBlob(host_.DataName(), table, keyColumn, keyValue, contentColumn);
    }
    bool ReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                              const std::string& contentColumn, const std::string& path) override {
        return Library().ReadBinaryBlobToFile(host_.DataName(), table, keyColumn, keyValue, contentColumn, path);
    }
    bool WriteTextBlob(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                       const std::string& contentColumn, const std::string& text) override {
        return Library().WriteTextBlob(host_.DataName(), table, keyColumn, keyValue, contentColumn, text);
    }
    bool WriteTextBlobFromFile(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                               const std::string& contentColumn, const std::string& path) override {
        return Library().WriteTextBlobFromFile(host_.DataName(), table, keyColumn, keyValue, contentColumn, path);
    }
    bool WriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                 const std::string& keyValue, const std::string& contentColumn,
                                 const std::string& path) override {
        return Library().WriteBinaryBlobFromFile(host_.DataName(), table, keyColumn, keyValue, contentColumn,
                                                 path);
    }

    bool AdjustsDialect() const override { return true; }

protected:
    // Goes through ExecuteDirect, so a false from the library becomes an exception like any other
    // failed command.
    void RunCommand(IDbConnection& conn, const std::string& sql) override { conn.ExecuteDirect(sql); }

private:
    // Made by Login or Connection and reset by Disconnect; it is null until one of those has run
    // with the library connected.
    std::unique_ptr<TDataServiceConnection> conn_;
};

}  // namespace

// Only the engine object is made here; nothing is loaded or connected until Login.
std::unique_ptr<THostEngine> MakeDataServiceEngine(THostDataBase& host) {
    return std::make_unique<TDataServiceEngine>(host);
}

}  // namespace stratum
