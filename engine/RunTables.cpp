/*
 * Keeps the temporary tables and populations of one query run and rewrites each statement's SQL so
 * that their logical names point at the real tables. The preparation calls (DeclareTempTable,
 * DeclarePopulation, UsePopulation, IndexStatement) record each declaration in the run's lists and
 * link it to the TStatementRun through its tempTable, createdPopulation and usedPopulation
 * pointers. The rewriting calls then read those lists. The run calls at the end act on the object
 * linked during preparation, so each one needs its preparation step first. Population statements
 * move to the host database stored under kSuiteStorageName, and in a preview notes_ collects a
 * text for each declaration.
 */
#include "engine/RunTables.h"

#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "engine/StatementRun.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "query/PremQuery.h"
#include "query/Statement.h"
#include "query/StatementType.h"

namespace stratum {

namespace {

// The storage name of the host database entry that is the suite's own database.
const char* const kSuiteStorageName = "999VKSTRATUM";

// Name and body of "NAME (body)" after the keyword: the name before the first
// "(", the body after it without one trailing ")".
void NameAndBody(const std::string& rest, std::string& name, std::string& body) {
    // Both callers run RequireBrackets first, so open is not npos here: "TT (a int, b int)" gives
    // name "TT" and body "a int, b int".
    const size_t open = rest.find('(');
    name = Trim(rest.substr(0, open));
    body = Trim(rest.substr(open + 1));
    // Only one trailing bracket is removed, so "(a numeric(5))" keeps "a numeric(5)" whole.
    if (!body.empty() && body.back() == ')') body.pop_back();
    body = Trim(body);
}

// Only checks that each bracket occurs somewhere in the text; their order and count are not
// checked.
void RequireBrackets(const std::string& text, const char* openMessage, const char* closeMessage) {
    if (text.find('(') == std::string::npos) throw EStratumError(openMessage);
    if (text.find(')') == std::string::npos) throw EStratumError(closeMessage);
}

// Every occurrence of before + name + after (name without regard to case)
// becomes before + replacement + after.
std::string ReplaceBetween(const std::string& text, const std::string& before, const std::string& name,
                           const std::string& after, const std::string& replacement) {
    // An empty name would match every bare delimiter pair, so the text is returned unchanged, for
    // example for a used population that has no alias.
    if (name.empty()) return text;
    // A text value that happens to hold the name stays as it is.
    return ReplaceAllTextOutsideLiterals(text, before + name + after, before + replacement + after);
}

// One pair of texts that must directly surround a logical name for it to be replaced; the three
// tables below run one pass per pair.
struct TDelimiters {
    const char* before;
    const char* after;
};

// The logical names are replaced between these pairs, one pass per pair. The
// text is padded with a blank at each end for the passes, so that a name that
// ends the statement ("... FROM TT") is replaced as well.
constexpr TDelimiters kCreatedPopulationPairs[] = {{" ", " "},  {" ", "."}, {" ", "\r"}, {" ", ","},
                                                   {" ", "("},  {" ", ")"}, {"\"", "\""}, {".", " "}};
// Unlike created populations, aliases are also matched after a "." when followed by "(" or a
// carriage return.
constexpr TDelimiters kUsedPopulationPairs[] = {{".", "\r"}, {" ", " "}, {" ", "."},  {" ", "\r"},
                                                {" ", ","},  {" ", "("}, {" ", ")"},  {"\"", "\""},
                                                {".", " "},  {".", "("}, {".", "\r"}};
constexpr TDelimiters kTempTablePairs[] = {{" ", " "}, {" ", "."}, {" ", "\r"}, {" ", ","},  {" ", "("},
                                           {" ", ")"}, {"\"", "\""}, {".", " "}, {".", "\r"}, {".", "("}};

// Padded and Unpadded are used together: Unpadded removes exactly the one blank that Padded added
// at each end.
std::string Padded(const std::string& text) { return " " + text + " "; }
std::string Unpadded(const std::string& text) { return text.substr(1, text.size() - 2); }

}  // namespace

// created_, used_ and lookup_ keep the address of the member services_.populations. Members are
// built in declaration order, so services_ must stay declared before them.
TRunTables::TRunTables(TPremQuery& query, TServices services)
    : query_(query),
      services_(std::move(services)),
      created_(&services_.populations, true),
      used_(&services_.populations, true),
      lookup_(&services_.populations, true) {}

// Clear can throw; the catch keeps the exception inside the destructor and only logs it.
TRunTables::~TRunTables() {
    // Each table is dropped with its registry row as its entry goes (last first).
    try {
        tempTables_.Clear();
    } catch (const std::exception& e) {
        VantorLog().Log("Error clearing temporary tables", 1, e.what(), lsError);
    }
}

// Looked up on every call; throws when there is no host list or no entry under kSuiteStorageName.
THostDataBase& TRunTables::SuiteHost() {
    THostDataBase* host =
        services_.hostDatabases ? services_.hostDatabases->FindByStorageName(kSuiteStorageName) : nullptr;
    if (!host) throw EStratumError("No host database for the suite's populations (" + std::string(kSuiteStorageName) + ")");
    return *host;
}

// Gives 0 when no suite database is set; PopulationNames compares this value to pick quoted table
// names.
int TRunTables::SuiteType() const {
    return services_.populations.suiteDatabase ? services_.populations.suiteDatabase->IntDBType() : 0;
}

// --- preparation ------------------------------------------------------------

void TRunTables::DeclareTempTable(TStatementRun& run, const std::string& normalised) {
    // 18 is the length of "CREATE TEMP TABLE ", so rest starts at the table name; a shorter text
    // gives an empty rest, which RequireBrackets rejects.
    const std::string rest = normalised.size() > 18 ? normalised.substr(18) : std::string();
    RequireBrackets(rest, "Missing opening bracket in temporary table create statement",
                    "Missing closing bracket in temporary table create statement");
    std::string name, body;
    NameAndBody(rest, name, body);
    // Preparing the same statement again finds its own table and only refreshes its columns; a
    // name already declared by another statement is an error.
    if (TTempTable* known = tempTables_.FindByLogical(name)) {
        if (known->DeclaredBy() != &run) throw EStratumError("A temporary table of this name already exists");
        known->SetColumns(body);
        run.tempTable = known;
        return;
    }
    // The list owns the new table and the run keeps only a pointer to it. The table is tied to the
    // run's current host database and the query's GUID.
    auto table = TTempTable::Create(name, &run.HostDatabase(), query_.GUID(), body, services_.tempTables);
    table->SetDeclaredBy(&run);
    run.tempTable = &tempTables_.Add(std::move(table));
    if (services_.preview)
        notes_.push_back("temporary table " + name + " (" + body + ") on " + run.HostDatabase().StorageName() +
                         ", registered in VKSQLTEMPTABLES and dropped when the run ends");
}

void TRunTables::DeclarePopulation(TStatementRun& run, const std::string& normalised) {
    // Keywords are tested on the upper-cased copy, but the name and body are cut from the original
    // text, so their case is kept.
    const std::string upper = AnsiUpperCase(normalised);
    const bool forSession = upper.find("CREATE POPULATION FOR SESSION") != std::string::npos;
    // 30 and 18 are the lengths of "CREATE POPULATION FOR SESSION " and "CREATE POPULATION ".
    const size_t skip = forSession ? 30 : 18;
    const std::string rest = normalised.size() > skip ? normalised.substr(skip) : std::string();
    RequireBrackets(rest, "Missing opening bracket in population create statement",
                    "Missing closing bracket in population create statement");
    std::string name, body;
    NameAndBody(rest, name, body);
    TPopulation* known = created_.FindByName(name);
    // Same rule as for temporary tables: a second preparation of the same statement reuses its own
    // population, while another statement's population is an error.
    if (known && known != run.createdPopulation) throw EStratumError("A population of this name already exists");
    TPopulation* p = run.createdPopulation;
    // The object is made only on the first preparation; later preparations update it in place.
    if (!p) p = &created_.Add(std::make_unique<TPopulation>(&services_.populations));
    p->SetName(name);
    p->SetDescription(run.Statement().Description());
    p->SetOwnerGUID(query_.GUID());
    p->SetDeleteWithSession(upper.find("FOR SESSION") != std::string::npos);
    p->SetColumnDefinitions(body);
    run.createdPopulation = p;
    // The statement is moved to the suite host whatever host it named; SuiteHost throws when that
    // host is missing.
    run.SetHostDatabase(SuiteHost());
    if (services_.preview)
        notes_.push_back("population " + p->Name() + " (" + body + ")" + (forSession ? " for the session" : "") +
                         ", registered in VKPOPULATIONS, its table made again empty");
}

void TRunTables::UsePopulation(TStatementRun& run, const std::string& normalised) {
    // 15 is the length of "USE POPULATION "; the name is the text before "(", for example
    // "owner.P".
    const std::string arguments = Trim(normalised.size() > 15 ? normalised.substr(15) : std::string());
    const std::string name = Trim(arguments.substr(0, arguments.find('(')));
    // The lookup comes before the bracket check, so an unknown name is reported even when the
    // brackets are missing.
    TPopulation* found = lookup_.FindQualified(name);
    if (!found) {
        // The text before the first "." is passed to storedQuery as a GUID. When a stored query
        // answers, the error names the report that must run first.
        const std::string owner = name.substr(0, name.find('.'));
        std::string sqlName, category;
        if (!owner.empty() && services_.storedQuery && services_.storedQuery(owner, sqlName, category))
            throw EStratumError("You must run the report " + sqlName + " in category " + category +
                                " before running this report");
        throw EStratumError("Population " + name + " not found");
    }
    RequireBrackets(arguments, "Missing opening bracket in population use statement",
                    "Missing closing bracket in population use statement");
    std::string inside = arguments.substr(arguments.find('(') + 1);
    if (!inside.empty() && inside.back() == ')') inside.pop_back();
    const std::vector<std::string> parts = SplitByChar(inside, ",");
    // "(01:00:00, P)" gives the maximum age "01:00:00" and the alias "P"; one argument or three
    // arguments fail.
    if (parts.size() != 2) throw EStratumError("use population requires 2 arguments (dd:hh:mm, alias)");
    if (!found->SetMaxAge(Trim(parts[0])))
        throw EStratumError("use population Check date argument badly formatted should be 'dd:hh:mm'");
    found->SetAlias(Trim(parts[1]));
    // The run points at the entry in the used list, which the name passes below read through its
    // alias.
    run.usedPopulation = &used_.AddOrUpdate(*found);
}

std::string TRunTables::IndexStatement(TStatementRun& run, const std::string& normalised, const std::string& working) {
    // A blank is put before "(" so that the table is the fifth word even in "CREATE INDEX I ON
    // TT(a)".
    const std::vector<std::string> words = SplitByChar(ReplaceAll(normalised, "(", " ("), " ");
    const std::string table = words.size() > 4 ? Trim(words[4]) : std::string();
    if (table.empty()) throw EStratumError("Missing table name temporary table index create statement");
    auto columnsOf = [&](const char* openMessage, const char* closeMessage) {
        RequireBrackets(normalised, openMessage, closeMessage);
        std::string columns = Trim(normalised.substr(normalised.find('(') + 1));
        if (!columns.empty() && columns.back() == ')') columns.pop_back();
        return columns;
    };
    // Temporary tables are tried before created populations, so a temporary table wins over a
    // population of the same name.
    if (TTempTable* t = tempTables_.FindByLogical(table)) {
        const std::string columns = columnsOf("Missing opening bracket in temporary table index statement",
                                              "Missing closing bracket in temporary table index statement");
        try {
            const std::string index = t->AddIndex(columns);
            // Only a returned CREATE INDEX text is noted in a preview.
            if (services_.preview && index.rfind("CREATE INDEX ", 0) == 0)
                notes_.push_back("index on temporary table " + table + " (" + columns + ")");
            return index;
        } catch (const std::exception& e) {
            // Any failure is raised again as EStratumError, carrying the columns and the original
            // message.
            throw EStratumError("Error creating temporary table index on (" + AnsiUpperCase(columns) + ")\r\n" +
                                e.what());
        }
    }
    if (TPopulation* p = created_.FindByName(table)) {
        const std::string columns = columnsOf("Missing opening bracket in population index statement",
                                              "Missing closing bracket in population index statement");
        // The index runs on the suite host, and the run kind makes it execute as
        // CreatePopulationIndex while the stored statement keeps its own kind.
        run.SetHostDatabase(SuiteHost());
        run.SetRunKind(TStatementType::CreatePopulationIndex);
        if (services_.preview) {
            // A population's index is made while the statement is prepared: not in a preview.
            notes_.push_back("index on population " + p->Name() + " (" + columns + ")");
            // In a preview AddIndex is not called; this display text takes its place.
            return "CREATE INDEX ON " + p->Name() + " ( " + columns + ")";
        }
        return p->AddIndex(columns);
    }
    return working;
}

std::string TRunTables::InsertTarget(const std::string& normalised, const std::string& working) {
    // Only text beginning with "INSERT INTO " in any case is rewritten; 12 is that prefix's
    // length.
    if (AnsiUpperCase(normalised).rfind("INSERT INTO ", 0) != 0) return working;
    const std::string target = FirstWord(normalised.substr(12));
    const std::string head = "INSERT INTO " + target;
    const size_t at = FindText(normalised, head);
    // When the head cannot be found again, the normalised text is returned, not the working text.
    if (at == std::string::npos || target.empty()) return normalised;
    return normalised.substr(0, at) + "INSERT INTO " + tempTables_.QualifiedName(target) +
           normalised.substr(at + head.size());
}

std::string TRunTables::FromListTables(TStatementRun& run, const std::string& working) {
    if (tempTables_.Count() == 0) return working;
    // Line breaks become blanks and the text is padded, so that the FROM and WHERE searches also
    // match at the ends and across lines.
    const std::string flat = " " + ReplaceAll(working, "\r\n", " ") + " ";
    const std::string upper = AnsiUpperCase(flat);
    const size_t from = upper.find(" FROM ");
    if (from == std::string::npos) return working;
    // The list ends at the first " WHERE " after FROM, or else at the end: "SELECT * FROM TT, X
    // WHERE a=1" gives "TT X" once the commas are gone.
    const size_t where = upper.find(" WHERE ", from + 6);
    std::string list =
        Trim(flat.substr(from + 6, where == std::string::npos ? std::string::npos : where - from - 6));
    list = ReplaceAll(list, ",", "");
    std::string out = working;
    // PostgreSQL hosts get the qualified name; other hosts get the bare physical name.
    const bool quotedType = run.HostDatabase().DbType() == TDbType::PostgreSql;
    for (const std::string& word : SplitByChar(list, " ")) {
        if (word.empty()) continue;
        const TTempTable* t = tempTables_.FindByLogical(word);
        // A word that is already the physical name is skipped, so it is not rewritten a second
        // time.
        if (!t || SameText(t->PhysicalName(), word)) continue;
        const std::string name = quotedType ? t->QualifiedName() : t->PhysicalName();
        // Replacements go into working, which still has its line breaks; the second pass catches a
        // name that ends a line.
        out = ReplaceAllTextOutsideLiterals(out, " " + word + " ", " " + name + " ");
        out = ReplaceAllTextOutsideLiterals(out, word + "\r\n", " " + name + "\r\n");
    }
    return out;
}

std::string TRunTables::PopulationNames(const std::string& working) {
    if (created_.Count() == 0 && used_.Count() == 0) return working;
    // With suite type 7 the quoted table names are used.
    const bool quoted = SuiteType() == 7;
    const bool preview = services_.preview;
    auto realName = [quoted, preview](const TPopulation& p) {
        // A population not yet registered has no number: a preview shows where it goes.
        if (preview && p.Id() == 0) return std::string(quoted ? "stratum.\"VKPOPnnn\"" : "VKPOPnnn");
        return quoted ? p.QuotedTableName() : p.TableName();
    };
    std::string out = Padded(working);
    // Each delimiter pair runs over every created population by name, and then over every used
    // population by alias; " FROM P1 " becomes " FROM " plus P1's table name plus " ".
    for (const TDelimiters& d : kCreatedPopulationPairs)
        for (int i = 0; i < created_.Count(); ++i)
            out = ReplaceBetween(out, d.before, created_.Items(i).Name(), d.after, realName(created_.Items(i)));
    for (const TDelimiters& d : kUsedPopulationPairs)
        for (int i = 0; i < used_.Count(); ++i)
            out = ReplaceBetween(out, d.before, used_.Items(i).Alias(), d.after, realName(used_.Items(i)));
    return Unpadded(out);
}

std::string TRunTables::TempTableNames(const std::string& working) {
    if (tempTables_.Count() == 0) return working;
    std::string out = Padded(working);
    for (const TDelimiters& d : kTempTablePairs)
        for (int i = 0; i < tempTables_.Count(); ++i) {
            const TTempTable& t = tempTables_.Items(i);
            out = ReplaceBetween(out, d.before, t.LogicalName(), d.after, t.QualifiedName());
        }
    return Unpadded(out);
}

std::string TRunTables::LoadDataTable(const std::string& table) {
    // Unlike the passes above, names are replaced wherever they occur, with no delimiters, and
    // populations always get the quoted table name.
    std::string out = table;
    for (int i = 0; i < tempTables_.Count(); ++i)
        out = ReplaceAllText(out, tempTables_.Items(i).LogicalName(), tempTables_.Items(i).QualifiedName());
    for (TPopulations* list : {&created_, &used_})
        for (int i = 0; i < list->Count(); ++i) {
            const TPopulation& p = list->Items(i);
            const std::string& name = list == &created_ ? p.Name() : p.Alias();
            if (!name.empty()) out = ReplaceAllText(out, name, p.QuotedTableName());
        }
    return out;
}

// --- run --------------------------------------------------------------------

void TRunTables::CreateTempTable(TStatementRun& run) {
    // A table already made earlier in the run is not made again when its statement runs again.
    if (run.tempTable && !run.tempTable->Created()) run.tempTable->CreateTable();
}

void TRunTables::CreatePopulation(TStatementRun& run) {
    if (!run.createdPopulation)
        throw EStratumError("Population not assigned for statement " + run.Statement().StatementName());
    // Recreate reports failure by returning false; this turns that into an error naming the
    // population.
    if (!run.createdPopulation->Recreate())
        throw EStratumError("Error creating population " + run.createdPopulation->Name());
}

void TRunTables::CheckPopulation(TStatementRun& run) {
    // Needs UsePopulation to have prepared this statement; otherwise the error names the
    // statement.
    if (!run.usedPopulation)
        throw EStratumError("Population not assigned for statement " + run.Statement().StatementName());
    run.usedPopulation->CheckUsable();
}

}  // namespace stratum
