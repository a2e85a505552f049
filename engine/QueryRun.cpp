#include "engine/QueryRun.h"

#include <chrono>
#include <stdexcept>

#include "dataaccess/DataSet.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/QueryFuncList.h"
#include "dataaccess/VkDataSetParser.h"
#include "dataaccess/VkQuery.h"
#include "engine/DataPumpStep.h"
#include "engine/FunctionSteps.h"
#include "engine/HelixStep.h"
#include "engine/IntoVariables.h"
#include "engine/ParameterSubstitution.h"
#include "engine/RunTables.h"
#include "engine/StatementRun.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "outputs/QueryOutputWriter.h"
#include "query/ParameterEvaluation.h"
#include "query/PremQuery.h"
#include "query/QueryStore.h"
#include "query/Statement.h"
#include "session/SQLUser.h"
#include "session/SystemParams.h"

namespace stratum {

namespace {

const char* const kInvalidSyntax = "Invalid statement syntax. Stratum is unable to derive the statement type";

// Why a run refuses a statement of this kind; empty for the kinds it runs.
std::string Refusal(TStatementType kind) {
    using K = TStatementType;
    switch (kind) {
        case K::GetExternalData: case K::BespokeData: case K::HelixIntegration:
        case K::DataPump: case K::LoadData: case K::CreatePopulation: case K::UsePopulation: case K::CreatePopulationIndex:
        case K::Execute: case K::CreateTempTable: case K::DataSet: case K::CreateIndex: return {};
        default: return kInvalidSyntax;
    }
}

}  // namespace

std::string RemoveLineComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            // The comment ends at its line break, which stays.
            while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
            --i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string RemoveBlockComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inComment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!inComment && text.compare(i, 2, "/*") == 0) {
            inComment = true;
            ++i;
        } else if (inComment && text.compare(i, 2, "*/") == 0) {
            inComment = false;
            ++i;
        } else if (!inComment) {
            out += text[i];
        }
    }
    if (out.compare(0, 2, "\r\n") == 0) out.erase(0, 2);
    return out;
}

TQueryRun::TQueryRun(TPremQuery& query, TRunContext context) : query_(query), context_(std::move(context)) {
    if (!context_.hostDatabases || !context_.user || !context_.log || !context_.reportRun || !context_.showError)
        throw std::logic_error("A query run was made without its host databases, user, log or report");
}

TQueryRun::~TQueryRun() {
    // The statements' cursors close before their temporary tables are dropped.
    runs_.clear();
    tables_.reset();
}

TStatementRun* TQueryRun::StatementRunOf(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= runs_.size()) return nullptr;
    return runs_[static_cast<size_t>(index)].get();
}

void TQueryRun::ConvertDateLiterals(TStatementRun& run) {
    const THostDataBase& host = run.HostDatabase();
    // Data movement on an IPS Vision system reads its dates day first.
    const bool visionMove = AnsiUpperCase(working_).find("MOVEDATA") != std::string::npos &&
                            host.Session().MainHostSystemName() == "IPS Vision";
    const std::string& text = working_;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\'') {
            out += text[i++];
            continue;
        }
        const size_t close = text.find('\'', i + 1);
        if (close == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        const std::string content = text.substr(i + 1, close - i - 1);
        // A date: digits and full stops besides exactly two date separators.
        int separators = 0;
        bool onlyDateCharacters = !content.empty();
        for (char c : content) {
            if (c == '/') ++separators;
            else if (!IsAsciiDigit(c) && c != '.') onlyDateCharacters = false;
        }
        TDateTime value = 0;
        if (onlyDateCharacters && separators == 2 && TryStrToDate(content, value)) {
            const std::string literal = host.RunDateLiteral(value, visionMove);
            out += literal.empty() ? text.substr(i, close - i + 1) : literal;
        } else {
            out.append(text, i, close - i + 1);
        }
        i = close + 1;
    }
    working_ = LinesToText(TextToLines(out));
}

void TQueryRun::PrepareStatement(TStatementRun& run, int index) {
    TStatement& s = run.Statement();
    run.Reset();
    working_.clear();
    const std::string own = Trim(s.SQLText());
    if (s.Kind() == TStatementType::LoadData) {
        // LOAD DATA <table> (<column>, ...) <row>; <row>; ...
        std::string rest = Trim(own.size() > 9 ? own.substr(9) : std::string());
        const size_t open = rest.find('(');
        const size_t close = rest.find(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            throw EStratumError("Missing column list in LOAD DATA statement");
        run.loadDataTable = tables_->LoadDataTable(Trim(rest.substr(0, open)));
        for (const std::string& c : SplitByChar(rest.substr(open + 1, close - open - 1), ","))
            run.loadDataColumns.push_back(Trim(c));
        std::vector<std::string> rows = SplitByChar(rest.substr(close + 1), ";");
        if (!rows.empty() && Trim(rows.back()).empty()) rows.pop_back();
        for (const std::string& r : rows) run.loadDataRows.push_back(Trim(r));
        working_ = s.SQLText();
        return;
    }
    context_.log->LogLines("UnProcessed SQL for statement " + std::to_string(index + 1), 1, s.SQL(), lsDebug);
    std::string text = Trim(ReplaceAll(s.SQLText(), "  ", " "));
    text = RemoveBlockComments(text);
    // A "--" comment runs to the end of its line; the steps that join the lines
    // would let it swallow the rest of the statement. (Not in the XML of the
    // outside data requests, whose "<!--" is no SQL comment.)
    const TStatementType kind = s.Kind();
    if (kind != TStatementType::GetExternalData && kind != TStatementType::BespokeData &&
        kind != TStatementType::HelixIntegration)
        text = Trim(RemoveLineComments(text));
    text = ReplaceAll(text, "\r\n\r\n", "\r\n");
    working_ = LinesToText(TextToLines(text));


    // The dialect's own statements: temporary tables, populations and their indexes.
    const std::string flat = ReplaceAll(text, "\r\n", " ");
    const std::string normalised = ReplaceAll(flat, "  ", " ");
    const std::string upperFlat = AnsiUpperCase(flat);
    const std::string upperNormalised = AnsiUpperCase(normalised);
    if (upperFlat.find("CREATE TEMP TABLE ") != std::string::npos) tables_->DeclareTempTable(run, flat);
    if (upperNormalised.find("CREATE POPULATION") != std::string::npos) tables_->DeclarePopulation(run, normalised);
    if (upperNormalised.find("USE POPULATION ") != std::string::npos) tables_->UsePopulation(run, normalised);
    if (upperFlat.find("CREATE INDEX ") != std::string::npos)
        working_ = LinesToText(TextToLines(tables_->IndexStatement(run, flat, working_)));

    // INTO VARIABLES: the statement runs without its tail, and its data set fills the parameters.
    if (upperNormalised.find("INTO VARIABLES ") != std::string::npos)
        working_ = LinesToText(TextToLines(TakeIntoVariables(normalised, working_, query_.Parameters(), run.variables)));

    // Only a user with the metadata permission may change the database's structure.
    if (context_.user->SpecialPermission() != 1) CheckMetadataPermission(text);

    // The query's parameters, then the system parameters.
    working_ = SubstituteParameters(ExpandDirectives(working_, query_.Parameters()), query_.Parameters());
    // System parameters: values go in as SQL literals (not for a Helix
    // Integration statement, whose text is no SQL).
    TSystemParamValues values = context_.systemParams;
    values.queryVersion = queryVersion_;
    values.statementConnectionString = [&run] { return run.Query().GetDataConnectionString(); };
    working_ = SubstituteSystemParams(working_, s.Kind() != TStatementType::HelixIntegration, values);

    ConvertDateLiterals(run);

    // INSERT INTO a temporary table, temporary tables in the FROM list.
    working_ = tables_->InsertTarget(ReplaceAll(ReplaceAll(working_, "\r\n", " "), "  ", " "), working_);
    working_ = tables_->FromListTables(run, working_);

    // $-functions of the select list become calculated fields; $RJDECRYPTSTR
    // elsewhere becomes the identifier it decrypts.
    const int keySetID = context_.keySetID ? context_.keySetID(query_.LicensedBy()) : -1;
    TVkQuery& q = run.Query();
    // One clock for the run: the ages of $FORMATDATE agree with $TODAY.
    TQueryFuncServices services = context_.functionServices;
    if (!services.now) services.now = context_.systemParams.clock;
    q.SetFunctionListFactory(QueryFuncListFactory(services));
    working_ = RegisterSelectListFunctions(working_, q, query_.LicensedBy(), keySetID);
    working_ = DecryptIdentifierCalls(working_, query_.SQLName(), query_.LicensedBy(), keySetID,
                                      context_.functionServices);

    // The logical names of populations and temporary tables become the real tables.
    working_ = tables_->TempTableNames(tables_->PopulationNames(working_));
    // The parameters' values get their "$" back.
    working_ = RestoreInsertedText(working_);
}

void TQueryRun::CheckMetadataPermission(const std::string& text) const {
    // Comments are gone already; blanks and line breaks before the statement do not hide it.
    std::vector<std::string> words;
    for (std::string& w : SplitByChar(UpperOutsideQuotes(ReplaceAll(text, "\r\n", " ")), " "))
        if (!w.empty()) words.push_back(std::move(w));
    const std::string first = words.empty() ? std::string() : words[0];
    if (first != "DROP" && first != "ALTER" && first != "TRUNCATE") return;
    // The query's own temporary tables and populations are its own to change.
    const size_t at = words.size() > 1 && words[1] == "TABLE" ? 2 : 1;
    if (first != "DROP" || at == 2) {
        const std::string target = words.size() > at ? words[at] : std::string();
        if (!target.empty() &&
            (tables_->TempTables().FindByLogical(target) || tables_->CreatedPopulations().FindByName(target)))
            return;
    }
    throw EStratumError("You do not have permission to alter metadata");
}

TStatementResult TQueryRun::ExecuteStatement(TStatementRun& run, int index) {
    TStatement& s = run.Statement();
    TStatementResult r;
    r.index = index;
    r.name = s.StatementName();
    r.kind = StatementTypeText(run.Kind());
    using K = TStatementType;
    try {
        // A statement that declared a temporary table creates it (once).
        if (run.tempTable && run.Kind() != K::LoadData) {
            tables_->CreateTempTable(run);
            s.SetExecuted(true);
            return r;
        }
        switch (run.Kind()) {
            case K::LoadData:
                r.rows = run.RunLoadData();
                break;
            case K::CreatePopulation:
                tables_->CreatePopulation(run);
                break;
            case K::UsePopulation:
                tables_->CheckPopulation(run);
                break;
            case K::CreatePopulationIndex:
                // The index was made while the statement was prepared.
                break;
            case K::DataPump:
                context_.log->LogSQL("Processed SQL for statement " + std::to_string(index + 1), TextToLines(working_));
                RunDataPump(run, working_, *context_.hostDatabases);
                break;
            case K::GetExternalData: {
                context_.log->LogSQL("Processed SQL for statement " + std::to_string(index + 1), TextToLines(working_));
                TVkQuery& q = run.Query();
                q.SetCancelRequested(false);
                TExternalDataSource source = context_.externalData;
                source.processPending = PassOnCancel(source.processPending, q);
                q.RunExternalData(working_, source);
                break;
            }
            case K::BespokeData: {
                context_.log->LogSQL("Processed SQL for statement " + std::to_string(index + 1), TextToLines(working_));
                TVkQuery& q = run.Query();
                TBespokeDataSource source = context_.bespokeData;
                source.processPending = PassOnCancel(source.processPending, q);
                q.RunBespokeData(working_, source);
                break;
            }
            case K::HelixIntegration:
                RunHelixStatement();
                break;
            case K::Execute:
            case K::CreateTempTable:
            case K::DataSet:
            case K::CreateIndex: {
                TVkQuery& q = run.Query();
                q.ClearFieldDefinitions();
                q.SetSQLText(working_);
                context_.log->LogSQL("Processed SQL for statement " + std::to_string(index + 1), q.GetSQL());
                if (run.Kind() == K::DataSet) {
                    // Opened forward-only and kept for the outputs; not counted here,
                    // which would read a large result into memory for nothing.
                    if (q.HasFunctions()) q.PrepareCalcFields();
                    q.Open();
                    // The parameters take the rows' values; the data set stays readable from its start.
                    if (!run.variables.empty()) FillVariables(q.GetGridDataset(), run.variables);
                } else if (run.Kind() == K::CreateIndex && working_.rfind("CREATED INDEX ", 0) == 0) {
                    // An index the preprocessing already made.
                } else if (run.Kind() != K::CreateIndex && q.HasFunctions()) {
                    q.ExecuteWithFunctions();
                    r.rows = q.RowsAffected();
                } else {
                    q.ExecSQL();
                    r.rows = q.RowsAffected();
                }
                break;
            }
            default:
                throw EStratumError(kInvalidSyntax);
        }
        s.SetExecuted(true);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        if (message.find("attempt to store duplicate value") == std::string::npos) throw;
        // The run passes over a duplicate-value error, as installations rely on;
        // it is logged so that it is never silent.
        context_.log->Log("Duplicate value ignored in statement " + s.StatementName(), 1, message, lsWarning);
        r.skipped = true;
    }
    return r;
}

std::function<void()> TQueryRun::PassOnCancel(std::function<void()> pending, TVkQuery& query) const {
    // The run is cancelled by throwing its host databases' cancel switch (from
    // another thread); an outside request is asked to stop at its next poll.
    THostDatabaseList* hosts = context_.hostDatabases;
    return [pending = std::move(pending), hosts, &query] {
        if (pending) pending();
        if (hosts->Cancelled()) query.SetCancelRequested(true);
    };
}

const std::string& TQueryRun::HelixDataSetText() {
    // The header carries the time it was made: one text for every Helix
    // statement of the query.
    if (!helixDataSet_) {
        const TDataSetFileSource& source = context_.dataSetFileSource;
        TVkDataSetParser parser(source.groupRead);
        helixDataSet_ = parser.GetHeaderXML(query_.GUID(), query_.SQLName(), source.utilityNumber, source.customerID,
                                            source.utilityText, source.organisationName, source.organisationGUID,
                                            source.programVersion, queryVersion_);
    }
    return *helixDataSet_;
}

void TQueryRun::RunHelixStatement() {
    THelixRequest request;
    request.helix = context_.helix;
    request.log = context_.log;
    request.organisationCode = context_.systemParams.organisationCode;
    request.dataSetText = [this] { return HelixDataSetText(); };
    request.processPending = context_.externalData.processPending;
    THostDatabaseList* hosts = context_.hostDatabases;
    request.cancelRequested = [hosts] { return hosts->Cancelled(); };
    RunHelixRequest(working_, request);
}

void TQueryRun::SetUpRun(bool preview) {
    // Every statement gets its run, on its host database, before the first
    // one starts: a statement whose host database is missing stops nothing halfway.
    TStatementList& list = query_.Statements();
    runs_.clear();
    // The tables of the last run go with it (statements first: their cursors may read them).
    tables_.reset();
    TRunTables::TServices tableServices;
    tableServices.tempTables = context_.tempTableServices;
    tableServices.tempTables.hostDatabases = context_.hostDatabases;
    // A preview takes no number from the suite database: it writes nothing.
    if (preview) tableServices.tempTables.newTempTableName = [] { return std::string("VKTTnnn"); };
    tableServices.populations = context_.populationServices;
    tableServices.hostDatabases = context_.hostDatabases;
    tableServices.storedQuery = context_.storedQuery;
    tableServices.preview = preview;
    tables_ = std::make_unique<TRunTables>(query_, std::move(tableServices));
    for (const auto& s : list) {
        THostDataBase* host = context_.hostDatabases->FindByStorageName(s->HostDatabaseName());
        if (!host) throw EStratumError("No host database for statement " + s->StatementName());
        runs_.push_back(std::make_unique<TStatementRun>(*s, *host));
    }
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) (*it)->Reset();
    // SQL Statement parameters run their SQL on the host database they name.
    TQueryParamList& parameters = query_.Parameters();
    for (int i = 0; i < parameters.Count(); ++i) {
        TQueryParameter& p = parameters.Items(static_cast<size_t>(i));
        if (p.ParamType() != TQueryParamType::SQLStatement) continue;
        if (THostDataBase* host = context_.hostDatabases->FindByStorageName(p.HostDatabaseName()))
            p.SetEvaluator(HostDatabaseEvaluator(*host, context_.users));
    }
    queryVersion_ = query_.StoreRow().VersionText();
}

std::vector<TStatementPreview> TQueryRun::Preview() {
    SetUpRun(true);
    std::vector<TStatementPreview> previews;
    TStatementList& list = query_.Statements();
    for (int i = 0; i < list.Count(); ++i) {
        TStatementRun& run = *runs_[static_cast<size_t>(i)];
        TStatementPreview p;
        p.index = i;
        p.name = run.Statement().StatementName();
        try {
            tables_->ClearPreviewNotes();
            PrepareStatement(run, i);
            p.kind = StatementTypeText(run.Kind());
            p.host = run.HostDatabase().StorageName();
            p.sql = run.Statement().Kind() == TStatementType::LoadData ? LoadDataPreview(run) : working_;
            p.creates = tables_->PreviewNotes();
            // What the run would refuse, the preview shows as refused.
            if (const std::string refusal = Refusal(run.Kind()); !refusal.empty()) p.error = refusal;
        } catch (const std::exception& e) {
            p.kind = StatementTypeText(run.Kind());
            p.error = e.what();
        }
        previews.push_back(std::move(p));
    }
    return previews;
}

std::string TQueryRun::LoadDataPreview(const TStatementRun& run) const {
    std::string columns;
    for (const std::string& c : run.loadDataColumns) columns += (columns.empty() ? "" : ", ") + c;
    std::string sql;
    for (const std::string& row : run.loadDataRows)
        sql += "INSERT INTO " + run.loadDataTable + " (" + columns + ") VALUES ( " + row + ")\r\n";
    return sql;
}

bool TQueryRun::Run(bool exportWhenNoSpreadsheet) {
    // What this build cannot do fails the run before anything has changed.
    query_.RequireBuiltParts();
    // The workbook engine stands where a spreadsheet application would, and it
    // is always there: a run never falls back to exporting the data sets
    // instead of writing the workbook (exportWhenNoSpreadsheet).

    SetUpRun(false);
    TStatementList& list = query_.Statements();
    results_.clear();
    const TDateTime start = Now();

    for (int i = 0; i < list.Count(); ++i) {
        TStatementRun& run = *runs_[static_cast<size_t>(i)];
        TStatement& s = run.Statement();
        try {
            query_.SetCurrentStatement(i);
            // A steady clock: a statement that runs across a clock change
            // still reports the time it took.
            const auto began = std::chrono::steady_clock::now();
            PrepareStatement(run, i);
            TStatementResult r = ExecuteStatement(run, i);
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            results_.push_back(r);
            if (OnStatementDone) OnStatementDone(r);
        } catch (const std::exception& e) {
            // The text the database saw: for LOAD DATA the failing insert.
            // The text the database saw, with password items masked: a system
            // parameter may have put a connection string into it.
            std::string shown = working_;
            if (s.Kind() == TStatementType::LoadData && !run.LastSQL().empty())
                shown = LinesToText(TextToLines(run.LastSQL()));
            shown = MaskPasswordItems(RestoreInsertedText(shown));
            context_.log->LogLines(" Error Running " + query_.SQLName() + "\r\n" + s.StatementName() + "\r\n" + e.what(),
                                   43, TextToLines(shown), lsError);
            throw EStratumError("Error Running " + s.StatementName() + "\r\n" + e.what() + "\r\n" + "SQL:" + "\r\n" +
                                shown);
        }
    }

    const bool written = WriteOutputs(exportWhenNoSpreadsheet);
    query_.SetRunPeriod(Now() - start);
    context_.reportRun(query_.GUID());
    return written;
}

TVkQuery* TQueryRun::DataSetOf(const TStatement& statement) const {
    // Only a DataSet statement that ran leaves rows to read. Reading any other
    // statement's query would run its SQL again -- an INSERT or a DELETE a
    // second time -- so an output bound to one finds no data set.
    for (const auto& run : runs_)
        if (&run->Statement() == &statement)
            return run->Kind() == TStatementType::DataSet && statement.Executed() && run->HasQuery() ? &run->Query()
                                                                                                    : nullptr;
    return nullptr;
}

void TQueryRun::ExportDataSets() {
    const TDataSetFileSource& source = context_.dataSetFileSource;
    const TQueryEnvironment& env = query_.Environment();
    TVkDataSetParser parser(source.groupRead);
    // Characters XML cannot carry are left out of the file; the log says so.
    parser.SetOnDropped([this](const std::string& notice) { context_.log->Log(notice, 1, "", lsWarning); });
    const std::string path = query_.DataSetPath();
    parser.ExportVantorQueryToXMLStart(path, query_.GUID(), source.utilityNumber, source.customerID,
                                       source.utilityText, source.organisationName, source.organisationGUID,
                                       source.programVersion, queryVersion_, query_.SQLName());
    bool complete = true;
    try {
        for (const auto& run : runs_) {
            TVkQuery* q = DataSetOf(run->Statement());
            if (!q) continue;
            try {
                parser.ExportVantorQueryToXMLAppendDataSet(*q, run->Statement().StatementName(), run->Statement().GUID());
            } catch (const std::exception& e) {
                context_.log->Log("Error exporting data", 38, e.what(), lsError);
                context_.showError("Error exporting data", 38);
                complete = false;
                break;
            }
        }
    } catch (...) {
        parser.ExportVantorQueryToXMLEnd();
        throw;
    }
    // An unfinished file does not replace the last good one.
    parser.ExportVantorQueryToXMLEnd();
    if (complete && env.StoreFilesInDB) {
        if (!env.Suite) throw EStratumError("The suite database is not available");
        if (!env.Suite->StoreOutputFile(query_.DataSetFileName(), path))
            throw EStratumError("Unable to store " + query_.DataSetFileName());
    }
}

bool TQueryRun::WriteOutputs(bool exportWhenNoSpreadsheet) {
    try {
        TOutputContext outputs;
        outputs.sources.statementQuery = [this](const TStatement& s) { return DataSetOf(s); };
        TSystemParamValues values = context_.systemParams;
        values.queryVersion = queryVersion_;
        outputs.sources.systemParams = [values](const std::string& text) {
            return SubstituteSystemParams(text, false, values);
        };
        outputs.systemParamValues = values;
        outputs.log = context_.log;
        outputs.showError = context_.showError;
        WriteAllOutputs(query_.Outputs(), outputs);
        if (query_.CreateExportFile()) ExportDataSets();
        query_.SetRunDate(Now());
        if (query_.Stored() && !query_.StoreRow().Write()) throw EStratumError("Unable to write the query's row");
        return true;
    } catch (const std::exception& e) {
        context_.showError(e.what(), 61);
        return false;
    }
}

}  // namespace stratum
