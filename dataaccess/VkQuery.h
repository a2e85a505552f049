// TVkQuery: the one object through which the rest of the program issues SQL to a
// host database and reads result sets, whatever the database's interface kind.
// Every statement owns one; the suite tables, populations, temporary tables, query
// functions and the catalogue create short-lived ones.
//
// Typical use:
//   query.SetSQL(lines);            // SQL exactly as written (kinds 2/3: dialect adjustments)
//   query.Open();                   // forward-only unless asked otherwise
//   while (!query.Eof()) { ... query.FieldByName("X").AsString() ...; query.Next(); }
//   query.Close();
// or for a command: SetSQL, ExecSQL.
//
// Statements the suite builds itself with its own placeholders (":Param0",
// ":param1" ...) are set with SetParamSQL; the placeholders become the engine's
// markers and TVkParams::SetParamValue fills them by position. Text set with SetSQL
// reaches the engine as written.
//
// Outputs that walk a result freely ask for GetGridDataset or GetRecordCount: the
// rows are then kept in memory as they are read, and re-reading them never runs the
// statement again. The record count is kept until Close.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/BespokeData.h"
#include "dataaccess/DataSet.h"
#include "dataaccess/DbKinds.h"
#include "dataaccess/QueryFunctions.h"

namespace stratum {

class THostDataBase;
class THostEngine;
class TVkQuery;

// One saved field definition (PrepareCalcFields).
struct TQueryField {
    TFieldType dataType = TFieldType::Unknown;  // the platform field type code
    std::string name;
    bool required = false;
    int size = 0;
};

// Where RunExternalData sends a request. Kind 3 uses the data service library with
// the suite's connection string, login and password, polling at the library's
// interval; the other kinds use the host interface's three calls given here,
// polled every pollIntervalMs. processPending runs before every poll.
struct TExternalDataSource {
    std::string connectionString, login, password;
    std::function<int(const std::string& request)> init;
    std::function<int(int handle, std::string& statusText)> status;
    std::function<void(int handle)> cancel;
    int pollIntervalMs = 1000;
    std::function<void()> processPending;
};

class TVkParams {
public:
    explicit TVkParams(TVkQuery& owner) : owner_(owner) {}
    // Sets parameter number index (0-based, by position in the statement).
    void SetParamValue(int index, const TDbValue& value);

private:
    TVkQuery& owner_;
};

class TVkQuery {
public:
    explicit TVkQuery(THostDataBase& host);
    ~TVkQuery();
    TVkQuery(const TVkQuery&) = delete;
    TVkQuery& operator=(const TVkQuery&) = delete;

    // Closes everything and binds the query to another host database.
    void SetHostDatabase(THostDataBase& host);
    THostDataBase& HostDatabase() const { return *host_; }
    int DBType() const;           // the host database's IntDBType
    TDbType DbType() const;       // the same as TDbType
    TDbInterface Interface() const;  // the host database's interface kind

    // The statement text, kept as one text whose every line ends with CR LF
    // (after the dialect adjustments of kinds 2 and 3); as lines for the log.
    const std::string& SQLText() const { return sql_; }
    std::vector<std::string> GetSQL() const;
    // Kinds 2 and 3: upper-casing outside quotes (UpperCaseADOSQL) and, for types 2
    // and 5, "||" -> "+" and the SUBSTRING rewrite. Other kinds: as written.
    void SetSQLText(const std::string& text);
    // The lines joined with CR LF, then as SetSQLText (statements the suite builds line by line).
    void SetSQL(const std::vector<std::string>& lines);
    // As SetSQL, for statements the suite builds with its own ":Name" placeholders.
    void SetParamSQL(const std::vector<std::string>& lines);
    // Sets the text as written, without the dialect adjustments.
    void SetSQLDirectText(const std::string& text, bool suitePlaceholders = false);
    void SetSQLDirect(const std::vector<std::string>& lines, bool suitePlaceholders = false);

    void Open();
    // Frees the client data set, closes the result set, forgets the record count.
    void Close();
    void ExecSQL();
    void ExecNoCommit();
    // Rows changed by the last ExecSQL / ExecNoCommit (-1 when unknown).
    long long RowsAffected() const { return rowsAffected_; }

    TDataSet& GetDataset();
    TDataSet& GetGridDataset();
    int GetRecordCount();
    TDataSet& Fields() { return GetDataset(); }
    TField& FieldByName(const std::string& name) { return GetDataset().FieldByName(name); }
    bool Eof() { return GetDataset().Eof(); }
    void Next() { GetDataset().Next(); }
    bool IsEmpty() { return GetDataset().IsEmpty(); }
    bool IsUniDirectional();
    void SetUniDirectional(bool value);

    // After-open and after-close events of the query's result set (the statement
    // routes them to its owner); an empty function removes the route. They stay
    // with the query when it is bound to another host database.
    using TQueryNotify = std::function<void(TVkQuery&)>;
    void SetAfterOpen(TQueryNotify handler);
    void SetAfterClose(TQueryNotify handler);

    // Transactions of the host database's connection, on every kind that has them.
    // StartTransaction commits an open transaction first. On the Firebird kind
    // ExecSQL commits the transaction (one is started when none is open) and
    // ExecNoCommit only executes; on the other kinds both leave an open
    // transaction to its owner.
    void StartTransaction();
    void Commit();
    void Rollback();

    // Calculated-column functions.
    void SetFunctionListFactory(TQueryFuncListFactory factory) { funcFactory_ = std::move(factory); }
    void AddFunction(const std::string& text, const std::string& keySetName, int keySetID);
    void ClearFunctions();
    bool HasFunctions() const;
    IQueryFuncList& FunctionList();
    // The fields of the data set with its calculated fields, once it is open.
    const std::vector<TQueryField>& SavedFields();
    // Sets the data set up for the function list: the calculated fields and the
    // handler that fills them. The fields are made when the data set opens.
    void PrepareCalcFields();
    // Closes the data set and forgets its field definitions, calculated fields
    // and handler (a statement run again starts from its own columns).
    void ClearFieldDefinitions();
    void CalcFields(TDataSet& dataSet);
    // INSERT INTO ... SELECT with functions: each row of the SELECT, with its
    // calculated fields, inserted once; RowsAffected gives the rows inserted.
    void ExecuteWithFunctions();

    // Copies the rows of a SELECT on the source host database into a table of this
    // query's host database (MOVEDATA). rowLimit <= 0: all rows.
    void DataPump(THostDataBase& source, const std::string& selectText, int rowLimit,
                  const std::vector<std::string>& targetColumns,
                  const std::vector<std::string>& sourceColumns, const std::string& targetTable);

    // Starts a request handled outside the database and waits for it: status 1
    // ends, 2 or 3 raise the status text. A cancel request (SetCancelRequested)
    // is passed on once and the wait goes on until the provider ends. Failures
    // are raised as "Error Getting external data :\r\n" + the reason + "\r\n" +
    // the request.
    void RunExternalData(const std::string& request, const TExternalDataSource& source);
    // Runs a bespoke data request, whose "DLL" element names the provider class:
    // through the data service library on kind 3, else through source's binding.
    void RunBespokeData(const std::string& request, const TBespokeDataSource& source);

    std::string GetDataConnectionString();
    std::string GetHostConnectionString();

    TVkParams& Params() { return *params_; }
    bool CancelRequested() const { return cancelRequested_; }
    void SetCancelRequested(bool value) { cancelRequested_ = value; }

private:
    friend class TVkParams;
    void SetParam(int index, const TDbValue& value);
    void WaitForExternalData(const std::string& request, const TExternalDataSource& source);
    void CreateComponent();
    void OpenDataService();
    void FreeComponents();
    IDbConnection& Connection();
    void RequireKnownKind(const char* operation) const;
    // The data service kind: a client data set and the library, no engine.
    bool DataService() const { return Interface() == TDbInterface::DataService; }
    // The host database's engine (nullptr for the data service and unknown kinds).
    THostEngine* Engine() const;
    int CommandTimeout() const;
    std::unique_ptr<IDbStatement> PrepareCurrent();
    std::unique_ptr<IDbStatement> OpenStatement();
    void RunCommand(bool commit);
    void Execute(IDbConnection& conn);
    void BindParams(IDbStatement& statement);
    void RouteEvents();
    int CountKeepingCurrentRow();

    THostDataBase* host_;
    std::string sql_;
    std::string engineText_;     // the text handed to the engine
    bool suitePlaceholders_ = false;
    std::unique_ptr<TDataSet> dataset_;        // the result set of kinds 0, 1, 2, 4
    std::unique_ptr<TDataSet> clientDataSet_;  // when present, the current data set
    std::vector<TQueryField> fieldList_;
    std::unique_ptr<IQueryFuncList> functions_;
    TQueryFuncListFactory funcFactory_;
    TQueryNotify afterOpen_, afterClose_;
    std::unique_ptr<TVkParams> params_;
    std::vector<TDbValue> paramValues_;
    // The prepared command, kept while the text stays the same (a pump prepares once).
    std::unique_ptr<IDbStatement> command_;
    std::string commandText_;
    bool commandPlaceholders_ = false;
    std::uint64_t commandConnection_ = 0;
    long long rowsAffected_ = -1;
    int recordCount_ = 0;
    bool cancelRequested_ = false;
    std::string dataName_;
};

}  // namespace stratum
