#include "dataaccess/VkQuery.h"

#include <chrono>
#include <thread>

#include "dataaccess/DataServiceLibrary.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqlDialect.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

TDataServiceLibrary& DataServiceLibrary() { return TDataServiceLibrary::Instance(); }

}  // namespace

void TVkParams::SetParamValue(int index, const TDbValue& value) { owner_.SetParam(index, value); }

TVkQuery::TVkQuery(THostDataBase& host) : host_(&host) {
    CreateComponent();
    SetUniDirectional(true);
    params_ = std::make_unique<TVkParams>(*this);
}

TVkQuery::~TVkQuery() {
    // Statements end before anything else of the query.
    command_.reset();
    FreeComponents();
}

int TVkQuery::DBType() const { return host_->IntDBType(); }
TDbType TVkQuery::DbType() const { return host_->DbType(); }
TDbInterface TVkQuery::Interface() const { return host_->Interface(); }
THostEngine* TVkQuery::Engine() const { return host_->Engine(); }

int TVkQuery::CommandTimeout() const {
    const THostEngine* engine = Engine();
    return engine ? engine->CommandTimeout() : 0;
}

void TVkQuery::CreateComponent() {
    dataset_ = std::make_unique<TDataSet>();
    dataset_->SetOpener([this] { return OpenStatement(); });
    RouteEvents();
    dataName_ = host_->DataName();
}

void TVkQuery::RouteEvents() {
    if (!dataset_) return;
    if (afterOpen_) dataset_->SetAfterOpen([this](TDataSet&) { afterOpen_(*this); });
    else dataset_->SetAfterOpen(nullptr);
    if (afterClose_) dataset_->SetAfterClose([this](TDataSet&) { afterClose_(*this); });
    else dataset_->SetAfterClose(nullptr);
}

void TVkQuery::SetAfterOpen(TQueryNotify handler) {
    afterOpen_ = std::move(handler);
    RouteEvents();
}

void TVkQuery::SetAfterClose(TQueryNotify handler) {
    afterClose_ = std::move(handler);
    RouteEvents();
}

void TVkQuery::FreeComponents() {
    clientDataSet_.reset();
    // Freeing is no news to the owner (which may be going away itself).
    if (dataset_) {
        dataset_->SetAfterOpen(nullptr);
        dataset_->SetAfterClose(nullptr);
        dataset_->Close();
    }
    dataset_.reset();
    command_.reset();
    commandText_.clear();
}

void TVkQuery::SetHostDatabase(THostDataBase& host) {
    FreeComponents();
    host_ = &host;
    CreateComponent();
    recordCount_ = 0;
}

IDbConnection& TVkQuery::Connection() {
    IDbConnection* c = host_->Connection();
    if (!c || !c->Connected()) throw EStratumError("Host database is not connected");
    return *c;
}

void TVkQuery::RequireKnownKind(const char* operation) const {
    if (!IsKnown(Interface()))
        throw EStratumError(std::string("DBInterface not defined for ") + operation);
}

// ---------------------------------------------------------------------------
// SQL text

std::vector<std::string> TVkQuery::GetSQL() const {
    RequireKnownKind("GetSQL");
    return TextToLines(sql_);
}

void TVkQuery::SetSQLDirectText(const std::string& text, bool suitePlaceholders) {
    // A new text: the old result, its saved fields and its parameter values go.
    if (dataset_) {
        dataset_->Close();
        if (dataset_->PersistentFieldDefs()) dataset_->ClearFields();
    }
    recordCount_ = 0;
    paramValues_.clear();
    sql_ = LinesToText(TextToLines(text));
    engineText_ = sql_;
    suitePlaceholders_ = suitePlaceholders;
}

void TVkQuery::SetSQLDirect(const std::vector<std::string>& lines, bool suitePlaceholders) {
    SetSQLDirectText(LinesToText(lines), suitePlaceholders);
}

void TVkQuery::SetSQLText(const std::string& text) {
    // The data service library takes its text with the same adjustments as ODBC.
    const THostEngine* engine = Engine();
    if (DataService() || (engine && engine->AdjustsDialect())) {
        const std::string adjusted = AdjustDialect(TextToLines(text), host_->UpperCaseADOSQL(), DbType());
        SetSQLDirectText(adjusted);
        engineText_ = adjusted;
    } else {
        SetSQLDirectText(text);
    }
}

void TVkQuery::SetSQL(const std::vector<std::string>& lines) { SetSQLText(LinesToText(lines)); }

void TVkQuery::SetParamSQL(const std::vector<std::string>& lines) {
    SetSQL(lines);
    suitePlaceholders_ = true;
}

// ---------------------------------------------------------------------------
// Running

void TVkQuery::SetParam(int index, const TDbValue& value) {
    if (DataService() || !IsKnown(Interface()))
        throw EStratumError("DBInterface not defined for SetParamValue");
    if (index < 0) throw EStratumError("Parameter index out of range");
    if (static_cast<size_t>(index) >= paramValues_.size()) paramValues_.resize(index + 1);
    paramValues_[index] = value;
}

void TVkQuery::BindParams(IDbStatement& statement) {
    statement.ClearParams();
    for (size_t i = 0; i < paramValues_.size(); ++i)
        statement.BindParam(static_cast<int>(i), paramValues_[i]);
}

std::unique_ptr<IDbStatement> TVkQuery::PrepareCurrent() {
    IDbConnection& conn = Connection();
    std::string text = engineText_;
    if (suitePlaceholders_)
        text = TranslatePlaceholders(text, [&](int i) { return conn.ParamMarker(i); });
    auto st = conn.Prepare(text);
    if (CommandTimeout() > 0) st->SetTimeout(CommandTimeout());
    return st;
}

std::unique_ptr<IDbStatement> TVkQuery::OpenStatement() {
    RequireKnownKind("Open");
    auto st = PrepareCurrent();
    BindParams(*st);
    if (!st->Execute()) throw EStratumError("Query does not return a result set");
    return st;
}

void TVkQuery::Open() {
    if (DataService()) {
        OpenDataService();
        return;
    }
    if (clientDataSet_) return;  // the current data set is the client data set
    dataset_->Open();
}

// The library fills the client data set; with functions it computes them itself.
void TVkQuery::OpenDataService() {
    if (!clientDataSet_) clientDataSet_ = std::make_unique<TDataSet>();
    if (HasFunctions()) {
        try {
            DataServiceLibrary().GetDatasetEx(dataName_, engineText_, functions_->KeySetName(),
                                              functions_->KeySetID(), DBType(), functions_->FunctionTexts(),
                                              *clientDataSet_);
        } catch (const std::exception& e) {
            throw EStratumError(std::string("Error Getting remote dataset with functions\r\n") + e.what());
        }
    } else {
        DataServiceLibrary().GetDataset(dataName_, engineText_, *clientDataSet_);
    }
    recordCount_ = 0;
    if (afterOpen_) afterOpen_(*this);
}

void TVkQuery::Close() {
    clientDataSet_.reset();
    if (dataset_) dataset_->Close();
    recordCount_ = 0;
}

void TVkQuery::RunCommand(bool commit) {
    // Kinds 0, 2 and 4 commit each statement unless a transaction is open, so
    // ExecSQL and ExecNoCommit do the same there. On a kind whose statements need
    // a commit (Firebird) ExecSQL makes the transaction active, executes and
    // commits; ExecNoCommit only executes.
    if (DataService()) {
        // The library answers whether it ran the statement; a statement it did
        // not run must not pass for one that did.
        if (!DataServiceLibrary().ExecSQL(dataName_, engineText_))
            throw EStratumError("The data service did not run the statement");
        rowsAffected_ = -1;
        return;
    }
    if (!IsKnown(Interface())) return;
    IDbConnection& conn = Connection();
    if (commit && Engine()->StatementsNeedCommit()) {
        const bool started = !conn.InTransaction();
        if (started) conn.StartTransaction();
        try {
            Execute(conn);
            conn.Commit();
        } catch (...) {
            // What this call started is undone, so that no later statement commits
            // it; a transaction the caller opened stays the caller's (a failed
            // statement changes nothing in it).
            if (started && conn.InTransaction()) {
                try {
                    conn.Rollback();
                } catch (const std::exception& e) {
                    VantorLog().Log("Rollback failed", 1, e.what(), lsWarning);
                }
            }
            throw;
        }
        return;
    }
    Execute(conn);
}

void TVkQuery::Execute(IDbConnection& conn) {
    // The statement stays prepared while its text and connection stay the same:
    // a pump runs one insert thousands of times.
    if (!command_ || commandText_ != engineText_ || commandPlaceholders_ != suitePlaceholders_ ||
        commandConnection_ != conn.ConnectionId()) {
        command_.reset();
        std::string text = engineText_;
        if (suitePlaceholders_)
            text = TranslatePlaceholders(text, [&](int i) { return conn.ParamMarker(i); });
        command_ = conn.Prepare(text);
        if (CommandTimeout() > 0) command_->SetTimeout(CommandTimeout());
        commandText_ = engineText_;
        commandPlaceholders_ = suitePlaceholders_;
        commandConnection_ = conn.ConnectionId();
    }
    BindParams(*command_);
    try {
        if (command_->Execute()) {
            // Rows nobody asked for are read to the end so that the statement finishes.
            std::vector<TDbValue> row;
            while (command_->Fetch(row)) {
            }
        }
    } catch (...) {
        command_->CloseCursor();
        throw;
    }
    rowsAffected_ = command_->RowsAffected();
    command_->CloseCursor();
}

void TVkQuery::ExecSQL() { RunCommand(true); }
void TVkQuery::ExecNoCommit() { RunCommand(false); }

// ---------------------------------------------------------------------------
// Data sets

TDataSet& TVkQuery::GetDataset() {
    if (clientDataSet_) return *clientDataSet_;
    if (DataService()) {
        clientDataSet_ = std::make_unique<TDataSet>();
        return *clientDataSet_;
    }
    RequireKnownKind("GetDataset");
    return *dataset_;
}

TDataSet& TVkQuery::GetGridDataset() {
    if (clientDataSet_) return *clientDataSet_;
    if (DataService()) return GetDataset();
    RequireKnownKind("GetGridDataset");
    // Rows are kept from here on; a result still on its first row is kept as it is.
    if (dataset_->IsUniDirectional()) dataset_->SetUniDirectional(false);
    if (!dataset_->Active()) dataset_->Open();
    return *dataset_;
}

int TVkQuery::GetRecordCount() {
    if (recordCount_ > 0) return recordCount_;
    int count = 0;
    const THostEngine* engine = Engine();
    if (clientDataSet_) {
        count = clientDataSet_->RecordCount();
    } else if (engine && engine->CountKeepsCurrentRow()) {
        count = CountKeepingCurrentRow();
    } else {
        if (DataService() || !IsKnown(Interface()))
            throw EStratumError("DBInterface not defined for GetRecordCount");
        if (dataset_->IsUniDirectional()) dataset_->SetUniDirectional(false);
        if (!dataset_->Active()) dataset_->Open();
        count = dataset_->RecordCount();
    }
    recordCount_ = count < 0 ? 0 : count;
    return recordCount_;
}

// Counts with the result set's events detached (the close and open of the switch
// to a scrollable cursor are no news to the statement's owner) and ends on the row
// that was current before, as the Firebird kind always did.
int TVkQuery::CountKeepingCurrentRow() {
    TDataSet& ds = *dataset_;
    struct TDetached {
        TDataSet& ds;
        TDataSet::TNotify open, close;
        explicit TDetached(TDataSet& d) : ds(d), open(d.AfterOpen()), close(d.AfterClose()) {
            ds.SetAfterOpen(nullptr);
            ds.SetAfterClose(nullptr);
        }
        ~TDetached() {
            ds.SetAfterOpen(std::move(open));
            ds.SetAfterClose(std::move(close));
        }
    } detached(ds);
    const bool wasActive = ds.Active();
    const int current = wasActive ? ds.RecNo() : 0;
    const bool atEnd = wasActive && ds.Eof();
    if (ds.IsUniDirectional()) ds.SetUniDirectional(false);
    if (!ds.Active()) ds.Open();
    const int count = ds.RecordCount();
    // A result that had moved on was read again from the start: back to its row.
    if (current > 0 && ds.RecNo() != current) {
        if (ds.BookmarkValid(current)) ds.GotoBookmark(current);
        else ds.Last();
    }
    if (atEnd && !ds.Eof()) ds.Next();
    return count;
}

bool TVkQuery::IsUniDirectional() {
    if (clientDataSet_) return clientDataSet_->IsUniDirectional();
    return dataset_->IsUniDirectional();
}

void TVkQuery::SetUniDirectional(bool value) {
    if (DataService() || !IsKnown(Interface())) return;
    if (dataset_->Active()) dataset_->Close();
    // The engine decides (THostEngine::ForwardOnly): kinds 0, 1 and 4 always run
    // statements forward-only, outputs that need to move freely ask for
    // GetGridDataset / GetRecordCount; ODBC keeps the cursor choices of the ADO kind.
    dataset_->SetUniDirectional(Engine()->ForwardOnly(value));
}

// ---------------------------------------------------------------------------
// Transactions

void TVkQuery::StartTransaction() {
    if (DataService() || !IsKnown(Interface())) return;
    IDbConnection& conn = Connection();
    if (conn.InTransaction()) conn.Commit();
    conn.StartTransaction();
}

void TVkQuery::Commit() {
    if (DataService() || !IsKnown(Interface())) return;
    IDbConnection* conn = host_->Connection();
    if (conn && conn->Connected() && conn->InTransaction()) conn->Commit();
}

void TVkQuery::Rollback() {
    if (DataService() || !IsKnown(Interface())) return;
    IDbConnection* conn = host_->Connection();
    if (conn && conn->Connected() && conn->InTransaction()) conn->Rollback();
}

// ---------------------------------------------------------------------------
// Functions

void TVkQuery::AddFunction(const std::string& text, const std::string& keySetName, int keySetID) {
    if (!functions_) {
        if (!funcFactory_) throw EStratumError("Functionlist not assigned in TVkQuery");
        functions_ = funcFactory_(keySetName, DBType(), keySetID);
    }
    if (!functions_->AddFunction(text)) throw EStratumError("Function : " + text + " not found");
}

void TVkQuery::ClearFunctions() {
    if (functions_) functions_->Clear();
}

bool TVkQuery::HasFunctions() const { return functions_ && functions_->Count() > 0; }

IQueryFuncList& TVkQuery::FunctionList() {
    if (!functions_) throw EStratumError("Functionlist not assigned in TVkQuery");
    return *functions_;
}

void TVkQuery::CalcFields(TDataSet& dataSet) {
    if (functions_) functions_->Calculate(dataSet);
}

void TVkQuery::PrepareCalcFields() {
    if (DataService()) return;  // the data service computes them itself
    if (!functions_) throw EStratumError("Function list not assigned");
    // The fields are made when the data set opens, from the result's columns
    // and the functions' outputs, so that the statement runs once, not once to
    // learn its columns and again for its rows. A calculated field has the
    // function's output type and width, whatever the database made of the
    // placeholder constant (a date placeholder is a text to most engines).
    fieldList_.clear();
    TDataSet& ds = clientDataSet_ ? *clientDataSet_ : *dataset_;
    ds.Close();
    ds.ClearFields();
    ds.SetCalculatedFieldDefs(functions_->CalculatedFieldDefs());
    // A list that gives no definitions keeps the database's column types.
    if (ds.CalculatedFieldNames().empty()) ds.SetCalculatedFields(functions_->CalculatedFieldNames());
    ds.SetOnCalcFields([this](TDataSet& d) { CalcFields(d); });
}

const std::vector<TQueryField>& TVkQuery::SavedFields() {
    if (fieldList_.empty()) {
        TDataSet& ds = clientDataSet_ ? *clientDataSet_ : *dataset_;
        if (ds.Active())
            for (const auto& def : ds.FieldDefs()) fieldList_.push_back({def.type, def.name, def.required, def.size});
    }
    return fieldList_;
}

void TVkQuery::ClearFieldDefinitions() {
    TDataSet& ds = clientDataSet_ ? *clientDataSet_ : *dataset_;
    ds.Close();
    ds.ClearFields();
    ds.SetOnCalcFields(nullptr);
    fieldList_.clear();
}

void TVkQuery::ExecuteWithFunctions() {
    const std::string original = ReplaceAll(SQLText(), "\r\n", " ");
    const std::string text = UpperOutsideQuotes(original);
    // Where table names are told apart by case (MariaDB on Linux) the statement
    // keeps the case it was written in (the upper-cased copy only finds its parts).
    const THostEngine* engine = Engine();
    const std::string& source =
        engine && engine->CaseSensitiveNames() && original.size() == text.size() ? original : text;
    std::string head;
    if (text.rfind("INSERT INTO ", 0) == 0) {
        const size_t at = text.find(" SELECT ");
        if (at == std::string::npos) throw EStratumError("Invalid insert into clause");
        head = source.substr(0, at + 1);
        SetSQLDirect({source.substr(at)});
    }
    if (head.empty()) throw EStratumError("Unable to run this query with calculated fields");
    if (DataService()) {
        // The library inserts the rows with the functions computed.
        if (!clientDataSet_) clientDataSet_ = std::make_unique<TDataSet>();
        try {
            const int inserted = DataServiceLibrary().ExecSQLEx(
                dataName_, engineText_, head, functions_ ? functions_->KeySetName() : std::string(),
                functions_ ? functions_->KeySetID() : 0, DBType(),
                functions_ ? functions_->FunctionTexts() : std::vector<std::string>());
            rowsAffected_ = inserted;
        } catch (const std::exception& e) {
            throw EStratumError(std::string("Error populating remote dataset with functions\r\n") + e.what());
        }
        return;
    }

    PrepareCalcFields();
    IDbConnection& conn = Connection();

    // One transaction for the whole run rather than one per row. Where statements
    // need a commit (Firebird) the run is all or nothing: a pending transaction is
    // committed first (as StartTransaction does), the inserts are committed after
    // the last row and rolled back when the run fails, so that no later, unrelated
    // statement commits half a run. On the other kinds what was inserted before a
    // failure is committed, as it would have been row by row.
    const bool atomic = engine && engine->StatementsNeedCommit();
    if (atomic && conn.InTransaction()) conn.Commit();
    const bool ownTransaction = !conn.InTransaction();
    if (ownTransaction) conn.StartTransaction();
    TDataSet& rows = GetDataset();
    long long inserted = 0;
    try {
        // The source opens first: its fields, with the calculated ones, give the
        // insert's placeholders.
        rows.Open();
        SavedFields();
        const size_t n = fieldList_.size();
        std::vector<std::string> lines = {head, "VALUES ("};
        const TInsertPlaceholders form =
            engine ? engine->FunctionInsertPlaceholders() : TInsertPlaceholders::Plain;
        for (size_t i = 0; i < n; ++i) {
            const bool last = i + 1 == n;
            const std::string p = ":Param" + std::to_string(i);
            const TFieldType t = fieldList_[i].dataType;
            if (form == TInsertPlaceholders::CastIntegers &&
                (t == TFieldType::SmallInt || t == TFieldType::Integer)) {
                const char* type = t == TFieldType::SmallInt ? "NUMERIC(6,0)" : "NUMERIC(11,0)";
                lines.push_back("CAST( " + p + " AS " + type + (last ? "))" : "),"));
            } else if (last && form == TInsertPlaceholders::CloseOnOwnLine) {
                lines.push_back(p);
                lines.push_back(")");
            } else {
                lines.push_back(p + (last ? ")" : ","));
            }
        }
        const std::string insertText =
            TranslatePlaceholders(LinesToText(lines), [&](int i) { return conn.ParamMarker(i); });
        auto insert = conn.Prepare(insertText);
        if (CommandTimeout() > 0) insert->SetTimeout(CommandTimeout());
        while (!rows.Eof()) {
            insert->ClearParams();
            for (size_t i = 0; i < n && static_cast<int>(i) < rows.FieldCount(); ++i)
                insert->BindParam(static_cast<int>(i), rows.Fields(static_cast<int>(i)).Value());
            insert->Execute();
            insert->CloseCursor();
            ++inserted;
            rows.Next();
        }
    } catch (...) {
        Close();
        if (ownTransaction && conn.InTransaction()) {
            try {
                if (atomic) conn.Rollback();
                else conn.Commit();
            } catch (const std::exception& e) {
                VantorLog().Log("Ending the transaction of a failed insert failed", 1, e.what(), lsWarning);
            }
        }
        throw;
    }
    Close();
    if (ownTransaction && conn.InTransaction()) conn.Commit();
    rowsAffected_ = inserted;
}

// ---------------------------------------------------------------------------
// Data pump

// ---------------------------------------------------------------------------
// External data

void TVkQuery::RunExternalData(const std::string& request, const TExternalDataSource& source) {
    // Every failure names the request it belongs to.
    try {
        WaitForExternalData(request, source);
    } catch (const std::exception& e) {
        throw EStratumError(std::string("Error Getting external data :\r\n") + e.what() + "\r\n" + request);
    }
}

void TVkQuery::WaitForExternalData(const std::string& request, const TExternalDataSource& source) {
    int pollMs = source.pollIntervalMs;
    std::function<int()> init;
    std::function<int(int, std::string&)> status;
    std::function<void(int)> cancel;
    if (DataService()) {
        TDataServiceLibrary& lib = DataServiceLibrary();
        pollMs = lib.PollIntervalMs();
        init = [&] { return lib.ExternalDataInit(dataName_, source.connectionString, source.login, source.password, request); };
        status = [&](int h, std::string& text) { return lib.ExternalDataStatus(h, text); };
        cancel = [&](int h) { lib.ExternalDataCancel(h); };
    } else {
        if (!source.init || !source.status || !source.cancel)
            throw EStratumError("ExternalDataInit Error: no external data provider for this host database");
        init = [&] { return source.init(request); };
        status = source.status;
        cancel = source.cancel;
    }
    int handle = 0;
    try {
        handle = init();
    } catch (const std::exception& e) {
        throw EStratumError(std::string("ExternalDataInit Error: ") + e.what());
    }
    bool cancelAsked = false;
    for (;;) {
        if (source.processPending) source.processPending();
        if (cancelRequested_ && !cancelAsked) {
            cancel(handle);
            cancelAsked = true;
        }
        if (pollMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        std::string text;
        int state = 0;
        try {
            state = status(handle, text);
        } catch (const std::exception& e) {
            throw EStratumError(std::string("ExternalDataStatus Error: ") + e.what());
        }
        if (state == 1) return;
        if (state == 2 || state == 3) throw EStratumError(text);
    }
}

// ---------------------------------------------------------------------------
// Bespoke data

void TVkQuery::RunBespokeData(const std::string& request, const TBespokeDataSource& source) {
    VantorLog().Log("Running Bespoke Data", 1, request, lsDebug);
    TBespokeRequest parsed;
    if (!ParseBespokeRequest(request, parsed)) throw EStratumError("Invalid BespokeData XML \r\n" + request);
    const std::string className = parsed.dll;
    VantorLog().Log("DLL Class To Call", 1, className, lsDebug);
    cancelRequested_ = false;

    if (DataService()) {
        TDataServiceLibrary& lib = DataServiceLibrary();
        try {
            const int handle =
                lib.BespokeDataInit(className, source.suiteAlias, dataName_, source.suiteConnectionString, request);
            while (handle > 0) {
                if (source.processPending) source.processPending();
                if (cancelRequested_) {
                    lib.BespokeDataCancel(handle);
                    break;
                }
                if (lib.PollIntervalMs() > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(lib.PollIntervalMs()));
                std::string text;
                const int state = lib.BespokeDataStatus(handle, text);
                if (state == 1) break;
                if (state == 2 || state == 3) throw EStratumError(text);
            }
        } catch (const std::exception& e) {
            throw EStratumError(std::string("Error Getting bespoke data :\r\n") + e.what() + "\r\n" + request);
        }
        return;
    }

    const auto wrapped = [&request](const std::string& message) {
        return EStratumError("Error Getting external data :\r\n" + message + "\r\n" + request);
    };
    if (!source.binding) throw wrapped("No bespoke data provider binding is available to this runner");
    IBespokeDataBinding& binding = *source.binding;
    // Connecting and logging in raise their own texts, unwrapped.
    binding.BespokeDLLConnect(className);
    binding.BespokeDLLLogin(source.suiteAlias, source.suiteConnectionString);
    try {
        const std::string dataConnection = GetDataConnectionString();
        // The provider's output is loaded on a connection of its own, made
        // like this query's (the data connection string is empty for the kinds
        // that do not connect through one).
        const THostEngine* engine = Engine();
        TDataConnectionOpener opener = engine ? engine->SeparateConnectionOpener() : TDataConnectionOpener();
        std::int16_t handle = 0;
        if (!binding.BespokeDLLExternalDataInitForADO(request, dataConnection, source.outputFolder, handle,
                                                      std::move(opener)))
            throw EStratumError("The bespoke data provider could not start the request (the log says why)");
        bool cancelAsked = false;
        for (;;) {
            if (source.processPending) source.processPending();
            if (cancelRequested_ && !cancelAsked) {
                binding.BespokeDLLExternalDataCancel(handle);
                cancelAsked = true;
            }
            if (source.pollIntervalMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(source.pollIntervalMs));
            std::string text;
            std::int16_t state = 0;
            try {
                if (!binding.BespokeDLLExternalDataStatus(handle, text, state))
                    throw EStratumError("The bespoke data provider could not report the request's status (the log "
                                        "says why)");
            } catch (const std::exception& e) {
                throw EStratumError(std::string("ExternalDataStatus Error: ") + e.what());
            }
            if (state == 1) break;
            if (state == 2 || state == 3) throw EStratumError(text);
        }
    } catch (const std::exception& e) {
        try {
            binding.BespokeDLLDisconnect();
        } catch (const std::exception& d) {
            VantorLog().Log("Disconnecting the bespoke data class failed", 1, d.what(), lsWarning);
        }
        throw wrapped(e.what());
    }
    binding.BespokeDLLDisconnect();
}

// ---------------------------------------------------------------------------

std::string TVkQuery::GetDataConnectionString() {
    if (!IsKnown(Interface())) throw EStratumError("DBInterface not defined for GetDataConnectionString");
    const THostEngine* engine = Engine();
    const std::string value = engine ? engine->DataConnectionString() : std::string();
    VantorLog().Log("Returning connection string", 1, MaskPasswordItems(value), lsDebug);
    return value;
}

std::string TVkQuery::GetHostConnectionString() { return host_->ConnectionString(); }

}  // namespace stratum
