// What preparing a statement costs, next to what the user waits for anyway.
//
// One statement of 200 lines in the dialect (joins, subqueries, 50 parameters
// of mixed types, some used more than once, an $EXPAND_OR over numbered
// parameters, $TODAY, $ORGNAME, date literals, both kinds of comment) is
// prepared 10,000 times through the preview, which prepares exactly as a run
// does and executes nothing. The 10,000 copies are the statements of one
// query: a run sets itself up once (its run tables, the parameters' evaluators,
// its version) and then prepares statement after statement, so one preview of
// 10,000 statements spreads that set-up as a run does, while each statement's
// own share of it (its statement run, its data set object) stays in the figure.
// Previewing a one-statement query 10,000 times would charge the whole run's
// set-up to every statement instead.
//
// Printed: us_per_statement and statements_per_second (the fastest of several
// previews), sqlite_execute_us (the prepared SQL prepared and stepped once on
// the empty tables of the SQLite host database through sqlite3's own C API,
// the fastest of several executions) and prepare_to_execute (the ratio of the
// two). The prepared SQL is checked once, on the first statement, and every
// statement must have prepared without an error; otherwise the benchmark
// stops with the reason.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "engine/QueryRun.h"
#include "functions/DateTime.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "query/PremQuery.h"
#include "query/QueryParameter.h"
#include "query/Statement.h"
#include "session/SQLUser.h"

namespace stratum {
namespace {

namespace fs = std::filesystem;

constexpr int kStatements = 10000;
constexpr int kSqliteRuns = 25;

// The host database's tables: the statement reads and writes these, all empty,
// so that its execution is the least a user could wait for.
const char* const kTables[] = {
    "CREATE TABLE PRACTICES (PRACTICEID INTEGER PRIMARY KEY, ORGCODE VARCHAR(10), NAME VARCHAR(60))",
    "CREATE TABLE STAFF (STAFFID INTEGER PRIMARY KEY, NAME VARCHAR(60), ROLE VARCHAR(10), GRADE VARCHAR(10), "
    "PRACTICEID INTEGER)",
    "CREATE TABLE PATIENTS (PATIENTID INTEGER PRIMARY KEY, SURNAME VARCHAR(40), FORENAME VARCHAR(40), SEX CHAR(1), "
    "DATEOFBIRTH DATE, AGEATSTART INTEGER, POSTCODE VARCHAR(10), PRACTICEID INTEGER, USUALGP INTEGER, "
    "REGISTEREDON DATE, DEREGISTEREDON DATE, DIEDON DATE, STATUS CHAR(1), ETHNICITY VARCHAR(10))",
    "CREATE TABLE CONSULTATIONS (CONSULTATIONID INTEGER PRIMARY KEY, PATIENTID INTEGER, STAFFID INTEGER, "
    "CONSULTEDON DATE, TYPE INTEGER, KIND VARCHAR(10), DURATION INTEGER, PRIORITY INTEGER)",
    "CREATE TABLE EVENTS (EVENTID INTEGER PRIMARY KEY, PATIENTID INTEGER, CONSULTATIONID INTEGER, STAFFID INTEGER, "
    "CODE VARCHAR(10), EVENTDATE DATE, EVENTTYPE INTEGER, VALUE1 NUMERIC, VALUE2 NUMERIC, SOURCE VARCHAR(10))",
    "CREATE TABLE MEDICATIONS (MEDICATIONID INTEGER PRIMARY KEY, PATIENTID INTEGER, DRUGCODE VARCHAR(20), "
    "ISSUEDON DATE, QUANTITY INTEGER, ISSUETYPE VARCHAR(10), STATUS VARCHAR(10))",
    "CREATE TABLE AUDITRESULTS (PATIENTID INTEGER, SURNAME VARCHAR(40), FORENAME VARCHAR(40), SEX CHAR(1), "
    "DATEOFBIRTH DATE, AGEATSTART INTEGER, POSTCODE VARCHAR(10), PRACTICECODE VARCHAR(10), PRACTICENAME VARCHAR(60), "
    "USUALGP VARCHAR(60), AUDITNAME VARCHAR(60), SOURCE VARCHAR(20), ORGANISATION VARCHAR(60), RUNDATE DATE, "
    "HIGHSYSTOLIC INTEGER, HIGHDIASTOLIC INTEGER, RECENTISSUE INTEGER, LASTSYSTOLIC NUMERIC, LASTDIASTOLIC NUMERIC, "
    "LASTHBA1C NUMERIC, CONSULTATIONS INTEGER, LONGCONSULTATIONS INTEGER, REPEATISSUES INTEGER, ACUTEISSUES INTEGER, "
    "LASTISSUE DATE, REVIEWED INTEGER, ALLERGIES INTEGER)",
};

// The statement, one line per element; the lines are joined with CR LF as a
// statement's text is kept.
const char* const kStatementLines[] = {
    "INSERT INTO AUDITRESULTS (",
    "  -- who the patient is",
    "  PATIENTID,",
    "  SURNAME,",
    "  FORENAME,",
    "  SEX,",
    "  DATEOFBIRTH,",
    "  AGEATSTART,",
    "  POSTCODE,",
    "  PRACTICECODE,",
    "  PRACTICENAME,",
    "  USUALGP,",
    "  /* where the row came from */",
    "  AUDITNAME,",
    "  SOURCE,",
    "  ORGANISATION,",
    "  RUNDATE,",
    "  -- what was found",
    "  HIGHSYSTOLIC,",
    "  HIGHDIASTOLIC,",
    "  RECENTISSUE,",
    "  LASTSYSTOLIC,",
    "  LASTDIASTOLIC,",
    "  LASTHBA1C,",
    "  CONSULTATIONS,",
    "  LONGCONSULTATIONS,",
    "  REPEATISSUES,",
    "  ACUTEISSUES,",
    "  LASTISSUE,",
    "  REVIEWED,",
    "  ALLERGIES",
    ")",
    "SELECT",
    "  p.PATIENTID,",
    "  p.SURNAME,",
    "  p.FORENAME,",
    "  p.SEX,",
    "  p.DATEOFBIRTH,",
    "  p.AGEATSTART,",
    "  p.POSTCODE,",
    "  pr.ORGCODE,",
    "  pr.NAME,",
    "  s.NAME,",
    "  /* Values of the select list go in bare: no condition has begun yet.",
    "     The audit's title and source come from the caller. */",
    "  $VAuditName$,",
    "  $VSource$,",
    "  $ORGNAME,",
    "  $TODAY,",
    "  CASE WHEN bp.SYSTOLIC >= $VSystolicLimit$ THEN 1 ELSE 0 END,",
    "  CASE WHEN bp.DIASTOLIC >= $VDiastolicLimit$ THEN 1 ELSE 0 END,",
    "  CASE WHEN md.LASTISSUE >= $VIssuedSince$ THEN 1 ELSE 0 END,",
    "  bp.SYSTOLIC,",
    "  bp.DIASTOLIC,",
    "  (SELECT MAX(h.VALUE1)",
    "     FROM EVENTS h",
    "    WHERE h.PATIENTID = p.PATIENTID",
    "      AND h.CODE $VHbA1cCodes$",
    "      AND h.VALUE1 $VHbA1cLimit$",
    "      AND h.EVENTDATE $VAuditPeriod$),",
    "  cs.CONSULTATIONS,",
    "  (SELECT COUNT(*)",
    "     FROM CONSULTATIONS lc",
    "    WHERE lc.PATIENTID = p.PATIENTID",
    "      AND lc.DURATION $VMinDuration$",
    "      AND lc.CONSULTEDON $VAuditPeriod$",
    "      AND lc.KIND $VConsultKind$),",
    "  md.REPEATISSUES,",
    "  md.ACUTEISSUES,",
    "  md.LASTISSUE,",
    "  (SELECT COUNT(*)",
    "     FROM EVENTS rv",
    "    WHERE rv.PATIENTID = p.PATIENTID",
    "      AND rv.CODE $VReviewCodes$",
    "      AND rv.EVENTDATE $VReviewPeriod$",
    "      AND rv.EVENTDATE $VLastReviewAfter$),",
    "  (SELECT COUNT(*)",
    "     FROM EVENTS al",
    "    WHERE al.PATIENTID = p.PATIENTID",
    "      AND al.CODE $VAllergyCodes$",
    "      AND al.EVENTDATE > '15/06/2010')",
    "FROM PATIENTS p",
    "  JOIN PRACTICES pr",
    "    ON pr.PRACTICEID = p.PRACTICEID",
    "   AND pr.ORGCODE $VPracticeCode$",
    "  LEFT JOIN STAFF s",
    "    ON s.STAFFID = p.USUALGP",
    "   AND s.ROLE $VRole$",
    "   AND s.GRADE <> 'LOCUM'",
    "  /* The last blood pressure of the audit period, both readings */",
    "  LEFT JOIN (SELECT b.PATIENTID,",
    "                    MAX(b.VALUE1) AS SYSTOLIC,",
    "                    MAX(b.VALUE2) AS DIASTOLIC",
    "               FROM EVENTS b",
    "              WHERE b.CODE $VBloodPressureCodes$",
    "                AND b.EVENTDATE $VAuditPeriod$",
    "                AND b.EVENTTYPE $VEventTypes$",
    "                AND b.STAFFID $VExcludedStaff$",
    "              GROUP BY b.PATIENTID) bp",
    "    ON bp.PATIENTID = p.PATIENTID",
    "  -- consultations of the period, by kind and priority",
    "  LEFT JOIN (SELECT c.PATIENTID,",
    "                    COUNT(*) AS CONSULTATIONS",
    "               FROM CONSULTATIONS c",
    "              WHERE c.CONSULTEDON $VConsultPeriod$",
    "                AND c.TYPE $VConsultTypes$",
    "                AND c.PRIORITY $VPriorities$",
    "                AND c.STAFFID $VExcludedStaff$",
    "              GROUP BY c.PATIENTID",
    "             HAVING COUNT(*) $VMinConsultations$) cs",
    "    ON cs.PATIENTID = p.PATIENTID",
    "  LEFT JOIN (SELECT m.PATIENTID,",
    "                    SUM(CASE WHEN m.ISSUETYPE = 'R' THEN 1 ELSE 0 END) AS REPEATISSUES,",
    "                    SUM(CASE WHEN m.ISSUETYPE = 'A' THEN 1 ELSE 0 END) AS ACUTEISSUES,",
    "                    MAX(m.ISSUEDON) AS LASTISSUE",
    "               FROM MEDICATIONS m",
    "              WHERE m.DRUGCODE $VDrugCodes$",
    "                AND m.ISSUEDON $VIssuePeriod$",
    "                AND m.QUANTITY $VMinQuantity$",
    "                AND m.ISSUETYPE $VIssueType$",
    "                AND m.STATUS = 'ACTIVE'",
    "              GROUP BY m.PATIENTID",
    "             HAVING COUNT(*) $VMaxIssues$) md",
    "    ON md.PATIENTID = p.PATIENTID",
    "WHERE p.SEX $VSex$",
    "  AND p.STATUS $VStatus$",
    "  AND p.STATUS $VStatusCodes$",
    "  AND p.DATEOFBIRTH $VBirthPeriod$",
    "  AND p.AGEATSTART $VMinAge$",
    "  AND p.AGEATSTART $VMaxAge$",
    "  AND p.PRACTICEID IS NOT NULL",
    "  AND p.PRACTICEID $VPracticeIDs$",
    "  AND p.REGISTEREDON $VRegisteredBefore$",
    "  AND p.REGISTEREDON > '15/06/2010'",
    "  AND (p.DEREGISTEREDON IS NULL",
    "       OR p.DEREGISTEREDON $VDeregisteredAfter$)",
    "  AND (p.DIEDON IS NULL",
    "       OR p.DIEDON $VDeregisteredAfter$)",
    "  AND p.ETHNICITY $VEthnicities$",
    "  AND p.ETHNICITY $VEthnicGroup$",
    "  AND p.SURNAME $VSurnamePattern$",
    "  -- the postcode district, as far as its first five characters",
    "  AND SUBSTR(p.POSTCODE, 1, 5) $VPostcode$[5]",
    "  /* A diagnosis of any of the audit's codes, made in time */",
    "  AND EXISTS (SELECT 1",
    "                FROM EVENTS d",
    "               WHERE d.PATIENTID = p.PATIENTID",
    "                 AND ($EXPAND_OR{d.CODE $VCode$})",
    "                 AND d.EVENTDATE $VDiagnosedBefore$",
    "                 AND d.STAFFID $VExcludedStaff$)",
    "  -- none of the exclusions",
    "  AND NOT EXISTS (SELECT 1",
    "                    FROM EVENTS x",
    "                   WHERE x.PATIENTID = p.PATIENTID",
    "                     AND x.CODE $VExcludedCodes$",
    "                     AND x.EVENTDATE $VAuditPeriod$)",
    "  AND NOT EXISTS (SELECT 1",
    "                    FROM EVENTS r",
    "                   WHERE r.PATIENTID = p.PATIENTID",
    "                     AND r.CODE $VRefusalCodes$",
    "                     AND r.EVENTDATE $VAuditPeriod$)",
    "  AND p.PATIENTID IN (SELECT c2.PATIENTID",
    "                        FROM CONSULTATIONS c2",
    "                       WHERE c2.CONSULTEDON $VConsultPeriod$",
    "                         AND c2.KIND $VConsultKind$",
    "                         AND c2.DURATION $VMinDuration$",
    "                         AND c2.STAFFID $VExcludedStaff$)",
    "  AND p.PATIENTID NOT IN (SELECT e3.PATIENTID",
    "                            FROM EVENTS e3",
    "                           WHERE e3.EVENTTYPE IN (8, 9)",
    "                             AND e3.EVENTDATE $VReviewPeriod$",
    "                             AND e3.VALUE2 $VHbA1cLimit$)",
    "  /* Readings in range, taken in the practice */",
    "  AND (bp.SYSTOLIC IS NULL",
    "       OR bp.SYSTOLIC < 300)",
    "  AND (bp.DIASTOLIC IS NULL",
    "       OR bp.DIASTOLIC < 200)",
    "  AND (md.LASTISSUE IS NULL",
    "       OR md.LASTISSUE $VIssuedSince$)",
    "  AND p.SEX $VSex$",
    "  AND pr.NAME $VPracticeName$",
    "  AND s.NAME NOT LIKE 'Dr Test%'",
    "  AND NOT EXISTS (SELECT 1",
    "                    FROM EVENTS dn",
    "                   WHERE dn.PATIENTID = p.PATIENTID",
    "                     AND dn.CODE IN ('9Nd1.', '9Nu0.'))",
    "  AND p.PATIENTID NOT IN (SELECT lp.PATIENTID",
    "                            FROM EVENTS lp",
    "                           WHERE lp.CODE IN ('92D..', '9Ng..')",
    "                             AND lp.EVENTDATE $VIssuePeriod$)",
    "  -- registered for the whole period, with a name and an address",
    "  AND p.REGISTEREDON <= $TODAY",
    "  AND p.POSTCODE IS NOT NULL",
    "  AND p.SURNAME <> ''",
    "  AND p.FORENAME <> ''",
    "ORDER BY",
    "  pr.ORGCODE,",
    "  p.SURNAME,",
    "  p.FORENAME,",
    "  p.PATIENTID",
};

struct ParameterSample {
    TQueryParamType type;
    const char* name;
    const char* comparator;
    const char* value1;
    const char* value2;
};

// The 50 parameters, as a query file would hold them.
std::vector<ParameterSample> Samples() {
    using T = TQueryParamType;
    return {
        // Text
        {T::Text, "AuditName", "=", "Diabetes audit", ""},
        {T::Text, "Source", "=", "Practice", ""},
        {T::Text, "ConsultKind", "=", "SURGERY", ""},
        {T::Text, "PracticeCode", "=", "Y99999", ""},
        {T::Text, "Role", "=", "GP", ""},
        {T::Text, "IssueType", "<>", "X", ""},
        {T::Text, "Sex", "=", "F", ""},
        {T::Text, "Status", "=", "R", ""},
        {T::Text, "EthnicGroup", "<>", "Z", ""},
        {T::Text, "SurnamePattern", "NOT LIKE", "ZZ%", ""},
        {T::Text, "Postcode", "=", "SW1A 1AA", ""},
        {T::Text, "PracticeName", "LIKE", "%O'Brien%", ""},
        // The numbered codes of the $EXPAND_OR clause
        {T::Text, "Code 01", "LIKE", "C10%", ""},
        {T::Text, "Code 02", "LIKE", "C108%", ""},
        {T::Text, "Code 03", "LIKE", "C109%", ""},
        {T::Text, "Code 04", "=", "66A4.", ""},
        {T::Text, "Code 05", "=", "66AS.", ""},
        // Integer
        {T::Integer, "SystolicLimit", "=", "140", ""},
        {T::Integer, "DiastolicLimit", "=", "90", ""},
        {T::Integer, "HbA1cLimit", ">", "58", ""},
        {T::Integer, "MinDuration", ">=", "20", ""},
        {T::Integer, "MinConsultations", ">=", "2", ""},
        {T::Integer, "MinQuantity", ">", "0", ""},
        {T::Integer, "MaxIssues", "<=", "400", ""},
        {T::Integer, "MinAge", ">=", "17", ""},
        {T::Integer, "MaxAge", "<=", "120", ""},
        // Date
        {T::Date, "IssuedSince", ">=", "20230801", ""},
        {T::Date, "LastReviewAfter", ">", "20230101", ""},
        {T::Date, "RegisteredBefore", "<", "20230401", ""},
        {T::Date, "DeregisteredAfter", ">", "20240331", ""},
        {T::Date, "DiagnosedBefore", "<=", "20240331", ""},
        // Period
        {T::Period, "AuditPeriod", "BETWEEN", "20230401", "20240331"},
        {T::Period, "ReviewPeriod", "BETWEEN", "20230401", "20240331"},
        {T::Period, "ConsultPeriod", "BETWEEN", "20230101", "20231231"},
        {T::Period, "IssuePeriod", "BETWEEN", "20231001", "20240331"},
        {T::Period, "BirthPeriod", "BETWEEN", "19000101", "20061231"},
        // Number list
        {T::NumberList, "EventTypes", "IN", "1|2|5", ""},
        {T::NumberList, "ConsultTypes", "IN", "1|2|3|7", ""},
        {T::NumberList, "Priorities", "IN", "1|2", ""},
        {T::NumberList, "ExcludedStaff", "NOT IN", "900|901", ""},
        {T::NumberList, "PracticeIDs", "IN", "1|2|3|4|5|6", ""},
        // Text list
        {T::TextList, "HbA1cCodes", "IN", "42W4.|42W5.|XaPbt", ""},
        {T::TextList, "ReviewCodes", "IN", "66A..|66AJ.|66AS.", ""},
        {T::TextList, "AllergyCodes", "IN", "14L..|SN5..", ""},
        {T::TextList, "BloodPressureCodes", "IN", "246..|2469.|246A.", ""},
        {T::TextList, "DrugCodes", "IN", "f3...|f4...|f5...", ""},
        {T::TextList, "StatusCodes", "NOT IN", "D|T", ""},
        {T::TextList, "Ethnicities", "NOT IN", "9SD..|9SE..", ""},
        {T::TextList, "ExcludedCodes", "IN", "9h4..|9h41.|9h42.", ""},
        {T::TextList, "RefusalCodes", "IN", "8I3j.|8I6r.", ""},
    };
}

std::string StatementText() {
    std::string text;
    for (const char* line : kStatementLines) text += std::string(line) + "\r\n";
    return text;
}

// The host database, the user, the log and the query of a run, made as a
// session makes them, in a folder of their own.
class TPrepareFixture {
public:
    TPrepareFixture() {
        root_ = fs::temp_directory_path() / ("bench-engine-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        dbPath_ = (root_ / "host.db").string();
        OpenSqliteConnection(dbPath_, {.create = true});
        THostDataBase& host = hosts_.AddNew();
        host.SetDBInterface(0);
        host.SetIntDBType(0);
        host.SetDatabase(dbPath_);
        host.SetStorageName("999VKAPPS");
        // SQLite's own date form: the ODBC date escape, which the driver turns
        // into the ISO text SQLite compares.
        host.SetDateFormat(0);
        if (!host.Login("", "")) throw std::runtime_error("The host database did not open");
        for (const char* sql : kTables) host.Connection()->ExecuteDirect(sql);
        // The log at its installed level (warnings), as a runner has it: the
        // debug lines of the preparation are filtered, not written.
        log_.Init("bench", (root_ / "error").string(), "", "", (root_ / "audit").string(), false, "", 1 << 20, 0,
                  true);
        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        environment.MainDatabaseName = "999VKAPPS";
        environment.QueryFolder = root_.string() + "/";
        environment.OutputFolder = root_.string() + "/";
        query_ = std::make_unique<TPremQuery>(environment);
        query_->SetSQLName("Prepare benchmark");
        const auto clock = [] { return EncodeDate(2024, 5, 15) + EncodeTime(9, 0, 0, 0); };
        for (const ParameterSample& s : Samples()) {
            TQueryParameter& p = query_->Parameters().AddNew();
            p.SetParamName(s.name);
            p.SetParamType(s.type);
            p.SetComparator(s.comparator);
            p.SetValue1FromPortable(s.value1);
            if (*s.value2) p.SetValue2FromPortable(s.value2);
            p.SetClock(clock);
        }
        const std::string text = StatementText();
        for (int i = 0; i < kStatements; ++i) {
            TStatement& s = query_->Statements().AddNew();
            s.SetStatementName("Audit " + std::to_string(i + 1));
            s.SetSQL(text);
        }
    }
    ~TPrepareFixture() {
        query_.reset();
        hosts_.Clear();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    TRunContext Context() {
        TRunContext c;
        c.hostDatabases = &hosts_;
        c.user = &user_;
        c.log = &log_;
        c.reportRun = [](const std::string&) {};
        c.showError = [](const std::string&, int) {};
        c.systemParams.organisationName = "O'Brien Surgery";
        c.systemParams.organisationCode = "Y99999";
        c.systemParams.clock = [] { return EncodeDate(2024, 5, 15) + EncodeTime(9, 0, 0, 0); };
        return c;
    }
    TPremQuery& Query() { return *query_; }
    const std::string& DbPath() const { return dbPath_; }
    // The host database's literal of a date, as the preparation writes it.
    std::string DateLiteralOf(int year, int month, int day) {
        return Trim(hosts_.Items(0).RunDateLiteral(EncodeDate(year, month, day)));
    }

private:
    fs::path root_;
    std::string dbPath_;
    TStandaloneHostSession session_;
    THostDatabaseList hosts_{&session_};
    TSQLUser user_;
    TVantorLog log_;
    std::unique_ptr<TPremQuery> query_;
};

// What is wrong with the prepared text of the sample, or "" when it is right.
// literal gives the host database's literal of a date (its date-format form).
std::string CheckPrepared(const std::string& prepared, const std::function<std::string(int, int, int)>& literal) {
    // Compared with blanks and line breaks taken as one blank: where the
    // preparation joins lines is not what is checked here.
    std::string sql;
    for (char c : prepared) {
        const bool blank = c == ' ' || c == '\r' || c == '\n' || c == '\t';
        if (!blank) sql += c;
        else if (!sql.empty() && sql.back() != ' ') sql += ' ';
    }
    if (sql.find('$') != std::string::npos) return "a placeholder or directive is left: " + sql;
    if (sql.find('\x1e') != std::string::npos) return "an inserted value's marker is left";
    if (sql.find("/*") != std::string::npos || sql.find("--") != std::string::npos) return "a comment is left";
    const std::string june = literal(2010, 6, 15);
    if (sql.find("15/06/2010") != std::string::npos || june.find("15/06/2010") != std::string::npos ||
        sql.find("> " + june) == std::string::npos)
        return "the date literal was not converted to " + june + ": " + sql;
    const std::string wanted[] = {
        // In the select list: bare values.
        "'Diabetes audit',",
        "'O''Brien Surgery',",
        literal(2024, 5, 15) + ",",
        "CASE WHEN bp.SYSTOLIC >= 140 THEN",
        "CASE WHEN md.LASTISSUE >= " + literal(2023, 8, 1) + " THEN",
        // In conditions: with the comparator, dates in the host's form.
        "p.SEX = 'F'",
        "AND h.EVENTDATE BETWEEN " + literal(2023, 4, 1) + " AND " + literal(2024, 3, 31),
        "AND pr.ORGCODE = 'Y99999'",
        "HAVING COUNT(*) >= 2",
        "p.PRACTICEID IN ( 1, 2, 3, 4, 5, 6)",
        "p.STATUS NOT IN ( 'D', 'T')",
        "p.REGISTEREDON < " + literal(2023, 4, 1),
        "p.REGISTEREDON <= " + literal(2024, 5, 15),
        "SUBSTR(p.POSTCODE, 1, 5) = 'SW1A '",
        "pr.NAME LIKE '%O''Brien%'",
        // The numbered parameters, each compared, joined by OR.
        "(d.CODE LIKE 'C10%' OR",
        "d.CODE = '66AS.'",
    };
    for (const std::string& w : wanted)
        if (sql.find(w) == std::string::npos) return "\"" + w + "\" is missing from: " + sql;
    size_t sexes = 0;
    for (size_t at = sql.find("p.SEX = 'F'"); at != std::string::npos; at = sql.find("p.SEX = 'F'", at + 1)) ++sexes;
    if (sexes != 2) return "the placeholder used twice was not substituted twice";
    return "";
}

// The fastest of several executions of the SQL through sqlite3's own C API on
// the host database's file, in microseconds; raises with SQLite's message.
double FastestSqliteExecution(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("sqlite3_open_v2: " + message);
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> holder(db, sqlite3_close);
    double best = 0;
    for (int run = 0; run < kSqliteRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite3_prepare_v2: ") + sqlite3_errmsg(db));
        int rc = SQLITE_ROW;
        while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite3_step: ") + sqlite3_errmsg(db));
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (best == 0 || us < best) best = us;
    }
    return best;
}

void BM_Prepare200Lines50Parameters(benchmark::State& state) {
    static_assert(sizeof kStatementLines / sizeof kStatementLines[0] == 200, "the statement has 200 lines");
    std::unique_ptr<TPrepareFixture> fixture;
    try {
        fixture = std::make_unique<TPrepareFixture>();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (fixture->Query().Parameters().Count() != 50) {
        state.SkipWithError("the query does not have 50 parameters");
        return;
    }
    TQueryRun run(fixture->Query(), fixture->Context());
    double best = 0;  // the fastest preview, in microseconds per statement
    std::string sample;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<TStatementPreview> previews = run.Preview();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        std::string problem;
        if (previews.size() != static_cast<size_t>(kStatements)) problem = "the preview lost statements";
        for (const TStatementPreview& p : previews) {
            if (!problem.empty()) break;
            if (!p.error.empty()) problem = p.name + " did not prepare: " + p.error;
            else if (p.kind != "Execute") problem = p.name + " prepared as " + p.kind;
        }
        if (problem.empty() && sample.empty()) {
            sample = previews.front().sql;
            problem = CheckPrepared(sample, [&](int y, int m, int d) { return fixture->DateLiteralOf(y, m, d); });
        }
        if (problem.empty() && previews.back().sql != sample) problem = "the last statement prepared differently";
        state.ResumeTiming();
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        const double perStatement = us / kStatements;
        if (best == 0 || perStatement < best) best = perStatement;
    }
    double execute = 0;
    try {
        // The driver's own translation of the date escapes comes first, as it
        // does for every statement the driver runs; it is not timed.
        execute = FastestSqliteExecution(fixture->DbPath(), TranslateOdbcEscapes(sample));
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("the prepared SQL did not run: ") + e.what()).c_str());
        return;
    }
    state.counters["us_per_statement"] = best;
    state.counters["statements_per_second"] = 1e6 / best;
    state.counters["sqlite_execute_us"] = execute;
    state.counters["prepare_to_execute"] = best / execute;
}
BENCHMARK(BM_Prepare200Lines50Parameters)
    ->Name("Prepare/200Lines50Parameters")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace stratum
