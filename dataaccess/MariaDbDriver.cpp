#include "dataaccess/MariaDbDriver.h"

#include <mariadb/mysql.h>
#include <mariadb/mysqld_error.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "dataaccess/DateCodec.h"

namespace stratum {

namespace {

constexpr unsigned int kBinaryCharset = 63;

bool IsMissingTableCode(unsigned int code, const std::string&) {
    // 1051 Unknown table (DROP), 1146 Table doesn't exist, 1109 Unknown table in a
    // multi-table statement. Not SQLSTATE 42S02 on its own: a DROP TABLE of a view
    // (1965) carries it too, and that table is not missing.
    return code == ER_BAD_TABLE_ERROR || code == ER_NO_SUCH_TABLE || code == ER_UNKNOWN_TABLE;
}

EDbError ConnectionError(MYSQL* mysql) {
    const std::string state = mysql_sqlstate(mysql);
    const unsigned int code = mysql_errno(mysql);
    return EDbError(mysql_error(mysql), state, static_cast<long>(code), IsMissingTableCode(code, state));
}

EDbError StatementError(MYSQL_STMT* stmt) {
    // An error that arrives while rows are read (a statement stopped by its time
    // limit) is recorded on the connection only.
    if (mysql_stmt_errno(stmt) == 0 && stmt->mysql && mysql_errno(stmt->mysql) != 0)
        return ConnectionError(stmt->mysql);
    const std::string state = mysql_stmt_sqlstate(stmt);
    const unsigned int code = mysql_stmt_errno(stmt);
    return EDbError(mysql_stmt_error(stmt), state, static_cast<long>(code),
                    IsMissingTableCode(code, state));
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Characters of a text column: the server gives the width in bytes of the
// result's character set.
int CharWidth(const MYSQL_FIELD& f) {
    unsigned int maxLen = 1;
    if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr))
        maxLen = cs->char_maxlen ? cs->char_maxlen : 1;
    const unsigned long long chars = f.length / maxLen;
    return chars > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(chars);
}

TDbColumn DescribeField(const MYSQL_FIELD& f) {
    TDbColumn c;
    c.name.assign(f.name, f.name_length);
    c.nullable = (f.flags & NOT_NULL_FLAG) == 0;
    const bool binary = f.charsetnr == kBinaryCharset;
    const bool isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
    const std::string uns = isUnsigned ? " UNSIGNED" : "";
    switch (f.type) {
        case MYSQL_TYPE_TINY:
            c.type = TFieldType::SmallInt;
            c.declaredType = "TINYINT" + uns;
            break;
        case MYSQL_TYPE_SHORT:
            c.type = isUnsigned ? TFieldType::Integer : TFieldType::SmallInt;
            c.declaredType = "SMALLINT" + uns;
            break;
        case MYSQL_TYPE_YEAR:
            c.type = TFieldType::SmallInt;
            c.declaredType = "YEAR";
            break;
        case MYSQL_TYPE_INT24:
            c.type = TFieldType::Integer;
            c.declaredType = "MEDIUMINT" + uns;
            break;
        case MYSQL_TYPE_LONG:
            c.type = isUnsigned ? TFieldType::LargeInt : TFieldType::Integer;
            c.declaredType = "INT" + uns;
            break;
        case MYSQL_TYPE_LONGLONG:
            c.type = TFieldType::LargeInt;
            c.declaredType = "BIGINT" + uns;
            break;
        case MYSQL_TYPE_FLOAT:
            c.type = TFieldType::Float;
            c.declaredType = "FLOAT";
            break;
        case MYSQL_TYPE_DOUBLE:
            c.type = TFieldType::Float;
            c.declaredType = "DOUBLE";
            break;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: {
            c.type = TFieldType::BCD;
            c.scale = static_cast<int>(f.decimals);
            // The display width counts the sign and the decimal point.
            int precision = static_cast<int>(f.length) - (f.decimals > 0 ? 1 : 0) - (isUnsigned ? 0 : 1);
            c.precision = precision > 0 ? precision : static_cast<int>(f.length);
            c.declaredType = "DECIMAL(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
            break;
        }
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            c.type = TFieldType::Date;
            c.declaredType = "DATE";
            break;
        case MYSQL_TYPE_TIME:
            c.type = TFieldType::Time;
            c.declaredType = "TIME";
            break;
        case MYSQL_TYPE_DATETIME:
            c.type = TFieldType::DateTime;
            c.declaredType = "DATETIME";
            break;
        case MYSQL_TYPE_TIMESTAMP:
            c.type = TFieldType::DateTime;
            c.declaredType = "TIMESTAMP";
            break;
        case MYSQL_TYPE_BIT:
            c.type = TFieldType::LargeInt;
            c.declaredType = "BIT(" + std::to_string(f.length) + ")";
            break;
        case MYSQL_TYPE_STRING:
            if (binary) {
                c.type = TFieldType::Bytes;
                c.size = static_cast<int>(f.length);
                c.declaredType = "BINARY(" + std::to_string(f.length) + ")";
            } else {
                c.type = TFieldType::String;
                c.size = CharWidth(f);
                c.declaredType = "CHAR(" + std::to_string(c.size) + ")";
            }
            break;
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
            if (binary) {
                c.type = TFieldType::VarBytes;
                c.size = static_cast<int>(f.length);
                c.declaredType = "VARBINARY(" + std::to_string(f.length) + ")";
            } else {
                c.type = TFieldType::String;
                c.size = CharWidth(f);
                c.declaredType = "VARCHAR(" + std::to_string(c.size) + ")";
            }
            break;
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
            c.type = TFieldType::String;
            c.size = CharWidth(f);
            c.declaredType = f.type == MYSQL_TYPE_ENUM ? "ENUM" : "SET";
            break;
        case MYSQL_TYPE_JSON:
            c.type = TFieldType::Memo;
            c.declaredType = "JSON";
            break;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            c.type = binary ? TFieldType::Blob : TFieldType::Memo;
            c.declaredType = binary ? "BLOB" : "TEXT";
            break;
        case MYSQL_TYPE_GEOMETRY:
            c.type = TFieldType::Blob;
            c.declaredType = "GEOMETRY";
            break;
        case MYSQL_TYPE_NULL:
            c.type = TFieldType::String;
            c.declaredType = "NULL";
            break;
        default:
            c.type = TFieldType::String;
            c.size = CharWidth(f);
            c.declaredType = "TYPE " + std::to_string(static_cast<int>(f.type));
            break;
    }
    return c;
}

// A date or time of the server as a day number; the server's "zero" dates
// (0000-00-00) are no date.
void SetTimeValue(const MYSQL_TIME& t, TDbValue& v) {
    if (t.time_type == MYSQL_TIMESTAMP_TIME) {
        // TIME is an interval that may exceed a day or be negative.
        const double seconds = ((t.day * 24.0 + t.hour) * 60.0 + t.minute) * 60.0 + t.second +
                               t.second_part / 1e6;
        v.SetDateTime((t.neg ? -seconds : seconds) / 86400.0);
        return;
    }
    dbdate::TDateParts p;
    p.year = static_cast<int>(t.year);
    p.month = static_cast<int>(t.month);
    p.day = static_cast<int>(t.day);
    if (t.time_type == MYSQL_TIMESTAMP_DATETIME) {
        p.hour = static_cast<int>(t.hour);
        p.minute = static_cast<int>(t.minute);
        p.second = static_cast<int>(t.second);
        p.millisecond = static_cast<int>(t.second_part / 1000);
    }
    if (auto days = dbdate::FromParts(p)) v.SetDateTime(*days);
    else v.SetNull();
}

// A value of the text protocol, read by the column's type.
void SetFromText(const MYSQL_FIELD& f, const char* data, unsigned long len, TDbValue& v) {
    const std::string_view s(data, len);
    switch (f.type) {
        case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_INT24: case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR: {
            long long x = 0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), x);
            if (r.ec == std::errc()) {
                v.SetInt(x);
            } else {
                v.SetFloat(std::strtod(std::string(s).c_str(), nullptr));  // beyond BIGINT: unsigned
            }
            return;
        }
        case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
            v.SetFloat(std::strtod(std::string(s).c_str(), nullptr));
            return;
        case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIME:
            if (auto days = dbdate::ParseText(s)) v.SetDateTime(*days);
            else v.SetNull();
            return;
        case MYSQL_TYPE_BIT: {
            std::int64_t x = 0;
            for (char c : s) x = (x << 8) | static_cast<unsigned char>(c);
            v.SetInt(x);
            return;
        }
        case MYSQL_TYPE_NULL:
            v.SetNull();
            return;
        default:
            if (f.charsetnr == kBinaryCharset) v.SetBlob(s);
            else v.SetText(s);
            return;
    }
}

class TMariaDbStatement;

class TMariaDbConnection final : public IDbConnection {
public:
    explicit TMariaDbConnection(const TMariaDbConnectOptions& options);
    ~TMariaDbConnection() override;

    std::string EngineName() const override { return engine_; }
    bool SupportsGrant() const override { return true; }
    bool Connected() const override { return mysql_ != nullptr; }
    void Disconnect() override;
    std::unique_ptr<IDbStatement> Prepare(const std::string& sql) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return inTransaction_; }

    MYSQL* Handle() {
        if (!mysql_) throw EDbError("Database not connected");
        return mysql_;
    }
    // Takes the rest of a result set that is still arriving into memory, so that
    // the connection can carry another command.
    void Settle();
    void SetStreaming(TMariaDbStatement* st) { streaming_ = st; }
    bool IsStreaming(const TMariaDbStatement* st) const { return streaming_ == st; }
    void Register(TMariaDbStatement* st) { statements_.insert(st); }
    void Unregister(TMariaDbStatement* st) {
        statements_.erase(st);
        if (streaming_ == st) streaming_ = nullptr;
    }
    void CountExecution() { ++counters_.statementsExecuted; }
    // A statement run as plain text.
    void Query(const std::string& sql);
    // The server's time limit for the statements of this session (max_statement_time
    // holds for the whole session, so it is set whenever the next statement wants
    // another limit than the last one).
    void ApplyTimeout(int seconds) {
        if (seconds < 0) seconds = 0;
        if (seconds == appliedTimeout_) return;
        Query("SET SESSION max_statement_time = " + std::to_string(seconds));
        appliedTimeout_ = seconds;
    }

protected:
    // A "KILL QUERY" of this connection's server thread, sent on a short-lived
    // second connection with the same login: the busy connection itself cannot
    // carry another command, and the server ends only the statement, so the
    // connection stays open.
    std::string InterruptRun(void*) override;
    // A result the server is still computing streams between two Fetch calls, and
    // KILL QUERY does nothing to an idle connection: every cancel sends one.
    TInterruptWhen InterruptWhen() const override { return TInterruptWhen::Always; }
    // The rest of a result that was streaming is dropped, not read: a cancelled
    // run wants none of it, and its statement may have been stopped mid-way.
    void AfterCancel() override;

private:
    void SetUpSession();

    MYSQL* mysql_ = nullptr;
    // What InterruptRun needs, fixed once connected (read from the cancelling thread).
    TMariaDbConnectOptions killLogin_;
    unsigned long threadId_ = 0;
    std::string engine_ = "MariaDB";
    bool inTransaction_ = false;
    TMariaDbStatement* streaming_ = nullptr;
    std::set<TMariaDbStatement*> statements_;
    int appliedTimeout_ = 0;
};

class TMariaDbStatement final : public IDbStatement {
public:
    TMariaDbStatement(TMariaDbConnection& conn, const std::string& sql);
    ~TMariaDbStatement() override;

    void BindParam(int index, const TDbValue& value) override;
    void ClearParams() override;
    int ParamCount() override { return static_cast<int>(params_.size()); }
    bool Execute() override;
    const std::vector<TDbColumn>& Columns() const override { return columns_; }
    bool Fetch(std::vector<TDbValue>& row) override;
    long long RowsAffected() const override { return rowsAffected_; }
    void CloseCursor() override;
    void SetTimeout(int seconds) override { timeout_ = seconds; }

    // Reads the rest of the streaming result into memory (see Settle).
    void BufferRest();
    // Drops the rows still to come (a cancelled run).
    void DropRest();
    // Called by the connection before it closes.
    void Release();

private:
    struct TColumnBuffer {
        MYSQL_TIME time{};
        long long integer = 0;
        double real = 0.0;
        std::vector<char> bytes;
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool error = 0;
    };

    void SetUpResult(MYSQL_RES* meta);
    bool FetchStreamed(std::vector<TDbValue>& row);
    void ReadRow(std::vector<TDbValue>& row);
    void Finish();
    bool ExecuteNow();
    bool ExecuteText();

    TMariaDbConnection* conn_;
    std::string sql_;
    MYSQL_STMT* stmt_ = nullptr;  // null: the statement runs as text
    std::vector<TDbValue> params_;
    std::vector<TDbColumn> columns_;
    std::vector<MYSQL_FIELD> fields_;
    std::vector<MYSQL_BIND> resultBinds_;
    std::vector<TColumnBuffer> buffers_;
    std::deque<std::vector<TDbValue>> buffered_;
    bool streaming_ = false;
    long long rowsAffected_ = -1;
    int timeout_ = 0;
};

TMariaDbStatement::TMariaDbStatement(TMariaDbConnection& conn, const std::string& sql)
    : conn_(&conn), sql_(sql) {
    MYSQL* mysql = conn.Handle();
    stmt_ = mysql_stmt_init(mysql);
    if (!stmt_) throw ConnectionError(mysql);
    if (mysql_stmt_prepare(stmt_, sql.data(), sql.size())) {
        const unsigned int code = mysql_stmt_errno(stmt_);
        if (code != ER_UNSUPPORTED_PS) {
            EDbError error = StatementError(stmt_);
            mysql_stmt_close(stmt_);
            throw error;
        }
        // Not preparable (some administrative statements): run as text.
        mysql_stmt_close(stmt_);
        stmt_ = nullptr;
    } else {
        params_.assign(mysql_stmt_param_count(stmt_), TDbValue());
        if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_)) {
            SetUpResult(meta);
            mysql_free_result(meta);
        }
    }
    conn.Register(this);
}

TMariaDbStatement::~TMariaDbStatement() { Release(); }

void TMariaDbStatement::Release() {
    if (!conn_) return;
    if (stmt_) {
        if (conn_->IsStreaming(this) && conn_->Connected()) {
            // Reads and drops the rows still on the wire, keeping the connection usable.
            mysql_stmt_free_result(stmt_);
            while (mysql_stmt_more_results(stmt_) && mysql_stmt_next_result(stmt_) == 0) {
                mysql_stmt_free_result(stmt_);
            }
        }
        mysql_stmt_close(stmt_);
        stmt_ = nullptr;
    }
    conn_->Unregister(this);
    conn_ = nullptr;
    streaming_ = false;
}

void TMariaDbStatement::SetUpResult(MYSQL_RES* meta) {
    const unsigned int n = mysql_num_fields(meta);
    const MYSQL_FIELD* f = mysql_fetch_fields(meta);
    fields_.assign(f, f + n);
    columns_.clear();
    columns_.reserve(n);
    for (unsigned int i = 0; i < n; ++i) {
        columns_.push_back(DescribeField(fields_[i]));
        // The names belong to the metadata result, which is freed; keep our own.
        fields_[i].name = nullptr;
        fields_[i].org_name = fields_[i].table = fields_[i].org_table = nullptr;
        fields_[i].db = fields_[i].catalog = fields_[i].def = nullptr;
    }
    if (!stmt_) return;
    buffers_.assign(n, TColumnBuffer());
    resultBinds_.assign(n, MYSQL_BIND{});
    for (unsigned int i = 0; i < n; ++i) {
        MYSQL_BIND& b = resultBinds_[i];
        TColumnBuffer& buf = buffers_[i];
        b.is_null = &buf.isNull;
        b.error = &buf.error;
        b.length = &buf.length;
        switch (fields_[i].type) {
            case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_INT24: case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &buf.integer;
                b.is_unsigned = (fields_[i].flags & UNSIGNED_FLAG) != 0;
                break;
            case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &buf.real;
                break;
            case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_TIME:
            case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
                b.buffer_type = fields_[i].type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : fields_[i].type;
                b.buffer = &buf.time;
                break;
            default: {
                // Texts and binary values: a buffer of the column's width up to 64 KB;
                // longer values are fetched in full when they come.
                unsigned long size = fields_[i].length;
                if (size < 64) size = 64;
                if (size > 65536) size = 65536;
                buf.bytes.assign(size, 0);
                b.buffer_type = fields_[i].type == MYSQL_TYPE_BIT ? MYSQL_TYPE_BIT : MYSQL_TYPE_BLOB;
                b.buffer = buf.bytes.data();
                b.buffer_length = size;
                break;
            }
        }
    }
}

void TMariaDbStatement::BindParam(int index, const TDbValue& value) {
    if (index < 0 || index >= static_cast<int>(params_.size()))
        throw EDbError("Parameter index " + std::to_string(index) + " out of range (the statement has " +
                       std::to_string(params_.size()) + " parameters)");
    params_[index] = value;
}

void TMariaDbStatement::ClearParams() {
    for (auto& p : params_) p.SetNull();
}

bool TMariaDbStatement::Execute() {
    if (!conn_) throw EDbError("Database not connected");
    return conn_->RunCancellable([&] { return ExecuteNow(); });
}

bool TMariaDbStatement::ExecuteNow() {
    CloseCursor();
    conn_->Settle();
    conn_->ApplyTimeout(timeout_);
    rowsAffected_ = -1;
    if (!stmt_) return ExecuteText();

    // Parameter values, converted to the wire types.
    const size_t n = params_.size();
    std::vector<MYSQL_BIND> binds(n, MYSQL_BIND{});
    std::vector<long long> ints(n);
    std::vector<double> reals(n);
    std::vector<MYSQL_TIME> times(n);
    std::vector<unsigned long> lengths(n);
    for (size_t i = 0; i < n; ++i) {
        MYSQL_BIND& b = binds[i];
        const TDbValue& p = params_[i];
        switch (p.Kind()) {
            case TDbValueKind::Null:
                b.buffer_type = MYSQL_TYPE_NULL;
                break;
            case TDbValueKind::Integer:
            case TDbValueKind::Boolean:
                ints[i] = p.AsInt64();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
                break;
            case TDbValueKind::Float:
                reals[i] = p.AsFloat();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &reals[i];
                break;
            case TDbValueKind::Text:
            case TDbValueKind::Blob:
                lengths[i] = p.Bytes().size();
                b.buffer_type = p.Kind() == TDbValueKind::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
                b.buffer = const_cast<char*>(p.Bytes().data());
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
                break;
            case TDbValueKind::DateTime: {
                const dbdate::TDateParts parts = dbdate::ToParts(p.AsDateTime());
                MYSQL_TIME& t = times[i];
                t = MYSQL_TIME{};
                t.year = static_cast<unsigned int>(parts.year);
                t.month = static_cast<unsigned int>(parts.month);
                t.day = static_cast<unsigned int>(parts.day);
                t.hour = static_cast<unsigned int>(parts.hour);
                t.minute = static_cast<unsigned int>(parts.minute);
                t.second = static_cast<unsigned int>(parts.second);
                t.second_part = static_cast<unsigned long>(parts.millisecond) * 1000;
                t.time_type = MYSQL_TIMESTAMP_DATETIME;
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &t;
                break;
            }
        }
    }
    if (n > 0 && mysql_stmt_bind_param(stmt_, binds.data())) throw StatementError(stmt_);
    if (mysql_stmt_execute(stmt_)) throw StatementError(stmt_);
    conn_->CountExecution();

    if (mysql_stmt_field_count(stmt_) == 0) {
        rowsAffected_ = static_cast<long long>(mysql_stmt_affected_rows(stmt_));
        Finish();
        return false;
    }
    // A CALL only knows its columns once it has run.
    if (columns_.size() != mysql_stmt_field_count(stmt_) || resultBinds_.empty()) {
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
        if (!meta) throw StatementError(stmt_);
        SetUpResult(meta);
        mysql_free_result(meta);
    }
    if (mysql_stmt_bind_result(stmt_, resultBinds_.data())) throw StatementError(stmt_);
    streaming_ = true;
    conn_->SetStreaming(this);
    return true;
}

bool TMariaDbStatement::ExecuteText() {
    for (const auto& p : params_)
        if (!p.IsNull()) throw EDbError("This statement cannot take parameters");
    MYSQL* mysql = conn_->Handle();
    if (mysql_real_query(mysql, sql_.data(), sql_.size())) throw ConnectionError(mysql);
    conn_->CountExecution();
    MYSQL_RES* res = mysql_store_result(mysql);
    bool hasRows = false;
    if (res) {
        SetUpResult(res);
        std::vector<TDbValue> row;
        while (MYSQL_ROW r = mysql_fetch_row(res)) {
            const unsigned long* len = mysql_fetch_lengths(res);
            row.assign(fields_.size(), TDbValue());
            for (size_t i = 0; i < fields_.size(); ++i) {
                if (!r[i]) row[i].SetNull();
                else SetFromText(fields_[i], r[i], len[i], row[i]);
            }
            buffered_.push_back(row);
        }
        mysql_free_result(res);
        hasRows = true;
    } else if (mysql_field_count(mysql) != 0) {
        throw ConnectionError(mysql);
    } else {
        rowsAffected_ = static_cast<long long>(mysql_affected_rows(mysql));
    }
    // Further results (a procedure's status) are read and dropped.
    while (mysql_more_results(mysql)) {
        if (mysql_next_result(mysql) > 0) throw ConnectionError(mysql);
        if (MYSQL_RES* more = mysql_store_result(mysql)) mysql_free_result(more);
    }
    return hasRows;
}

void TMariaDbStatement::ReadRow(std::vector<TDbValue>& row) {
    const size_t n = buffers_.size();
    row.resize(n);
    for (size_t i = 0; i < n; ++i) {
        TColumnBuffer& buf = buffers_[i];
        TDbValue& v = row[i];
        if (buf.isNull) {
            v.SetNull();
            continue;
        }
        const MYSQL_BIND& b = resultBinds_[i];
        switch (b.buffer_type) {
            case MYSQL_TYPE_LONGLONG:
                if (b.is_unsigned && buf.integer < 0)
                    v.SetFloat(static_cast<double>(static_cast<unsigned long long>(buf.integer)));
                else
                    v.SetInt(buf.integer);
                break;
            case MYSQL_TYPE_DOUBLE:
                v.SetFloat(buf.real);
                break;
            case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
                SetTimeValue(buf.time, v);
                break;
            case MYSQL_TYPE_BIT: {
                std::int64_t x = 0;
                const unsigned long len = std::min<unsigned long>(buf.length, 8);
                for (unsigned long k = 0; k < len; ++k) x = (x << 8) | static_cast<unsigned char>(buf.bytes[k]);
                v.SetInt(x);
                break;
            }
            default: {
                std::string& out = v.Buffer();
                const unsigned long have = std::min<unsigned long>(buf.length, b.buffer_length);
                out.assign(buf.bytes.data(), have);
                if (buf.length > have) {
                    // Longer than the column buffer: the rest comes from the row.
                    out.resize(buf.length);
                    MYSQL_BIND rest{};
                    unsigned long restLength = 0;
                    rest.buffer_type = MYSQL_TYPE_BLOB;
                    rest.buffer = out.data() + have;
                    rest.buffer_length = buf.length - have;
                    rest.length = &restLength;
                    if (mysql_stmt_fetch_column(stmt_, &rest, static_cast<unsigned int>(i), have))
                        throw StatementError(stmt_);
                }
                if (fields_[i].charsetnr == kBinaryCharset)
                    v.SetBlobKind();
                else
                    v.SetTextKind();
                break;
            }
        }
    }
}

bool TMariaDbStatement::FetchStreamed(std::vector<TDbValue>& row) {
    const int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) {
        Finish();
        return false;
    }
    if (rc == 1) {
        EDbError error = StatementError(stmt_);
        Finish();
        throw error;
    }
    ReadRow(row);  // MYSQL_DATA_TRUNCATED is handled there, column by column
    return true;
}

void TMariaDbStatement::Finish() {
    if (!stmt_) return;
    if (streaming_) {
        streaming_ = false;
        mysql_stmt_free_result(stmt_);
    }
    // A procedure's further results and final status are read and dropped.
    while (mysql_stmt_more_results(stmt_)) {
        if (mysql_stmt_next_result(stmt_) != 0) break;
        mysql_stmt_free_result(stmt_);
    }
    if (conn_ && conn_->IsStreaming(this)) conn_->SetStreaming(nullptr);
}

void TMariaDbStatement::BufferRest() {
    std::vector<TDbValue> row;
    while (streaming_ && FetchStreamed(row)) buffered_.push_back(row);
}

void TMariaDbStatement::DropRest() {
    buffered_.clear();
    Finish();
}

bool TMariaDbStatement::Fetch(std::vector<TDbValue>& row) {
    if (conn_) conn_->CheckCancel();
    if (!buffered_.empty()) {
        row.swap(buffered_.front());
        buffered_.pop_front();
        return true;
    }
    if (!streaming_ || !stmt_) return false;
    return conn_->RunCancellable([&] { return FetchStreamed(row); });
}

void TMariaDbStatement::CloseCursor() {
    buffered_.clear();
    if (streaming_ && stmt_ && conn_ && conn_->Connected()) Finish();
    streaming_ = false;
}

// ---------------------------------------------------------------------------
// Connection

TMariaDbConnection::TMariaDbConnection(const TMariaDbConnectOptions& options) {
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw EDbError("Out of memory creating a MariaDB connection");
    const unsigned int timeout = options.connectTimeoutSeconds;
    const my_bool no = 0;
    const unsigned int noInfile = 0;
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql_, MYSQL_OPT_RECONNECT, &no);
    mysql_optionsv(mysql_, MYSQL_OPT_LOCAL_INFILE, &noInfile);
    const char* host = options.host.empty() ? nullptr : options.host.c_str();
    const char* socket = options.socket.empty() ? nullptr : options.socket.c_str();
    if (socket) host = "localhost";  // the client library takes the socket only for localhost
    // Row counts of UPDATE are rows matched, as the other engines count them.
    const unsigned long flags = CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS;
    if (!mysql_real_connect(mysql_, host, options.user.c_str(), options.password.c_str(),
                            options.database.empty() ? nullptr : options.database.c_str(),
                            options.port, socket, flags)) {
        EDbError error = ConnectionError(mysql_);
        mysql_close(mysql_);
        mysql_ = nullptr;
        throw error;
    }
    const std::string server = mysql_get_server_info(mysql_);
    engine_ = Upper(server).find("MARIADB") != std::string::npos ? "MariaDB" : "MySQL";
    killLogin_ = options;
    killLogin_.database.clear();
    threadId_ = mysql_thread_id(mysql_);
    try {
        SetUpSession();
    } catch (...) {
        mysql_close(mysql_);
        mysql_ = nullptr;
        throw;
    }
}

TMariaDbConnection::~TMariaDbConnection() {
    try {
        Disconnect();
    } catch (const std::exception&) {
    }
}

void TMariaDbConnection::Query(const std::string& sql) {
    MYSQL* mysql = Handle();
    Settle();
    if (mysql_real_query(mysql, sql.data(), sql.size())) throw ConnectionError(mysql);
    if (MYSQL_RES* res = mysql_store_result(mysql)) mysql_free_result(res);
}

void TMariaDbConnection::SetUpSession() {
    auto readMode = [this]() {
        const std::string q = "SELECT @@SESSION.sql_mode";
        if (mysql_real_query(mysql_, q.data(), q.size())) throw ConnectionError(mysql_);
        MYSQL_RES* res = mysql_store_result(mysql_);
        if (!res) throw ConnectionError(mysql_);
        std::string mode;
        if (MYSQL_ROW r = mysql_fetch_row(res)) {
            if (r[0]) mode = r[0];
        }
        mysql_free_result(res);
        return mode;
    };
    const std::string mode = MariaDbSessionSqlMode(readMode());
    const std::string set = "SET SESSION sql_mode = '" + mode + "'";
    if (mysql_real_query(mysql_, set.data(), set.size())) throw ConnectionError(mysql_);
    // The mode is what makes the suite's literals safe; a server that would not
    // take it must not be used.
    const std::string now = "," + Upper(readMode()) + ",";
    if (now.find(",NO_BACKSLASH_ESCAPES,") == std::string::npos || now.find(",ANSI_QUOTES,") != std::string::npos)
        throw EDbError("The server did not accept the session sql_mode " + mode);
}

void TMariaDbConnection::Settle() {
    if (streaming_) {
        TMariaDbStatement* st = streaming_;
        streaming_ = nullptr;
        st->BufferRest();
    }
}

std::string TMariaDbConnection::InterruptRun(void*) {
    if (threadId_ == 0) return {};
    MYSQL* killer = mysql_init(nullptr);
    if (!killer) return "Out of memory creating a MariaDB connection to cancel the statement";
    // Short limits: the cancelling thread must not hang on a server that does not answer.
    const unsigned int timeout = 5;
    const my_bool no = 0;
    const unsigned int noInfile = 0;
    mysql_optionsv(killer, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(killer, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(killer, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    mysql_optionsv(killer, MYSQL_OPT_RECONNECT, &no);
    mysql_optionsv(killer, MYSQL_OPT_LOCAL_INFILE, &noInfile);
    const TMariaDbConnectOptions& o = killLogin_;
    const char* host = o.host.empty() ? nullptr : o.host.c_str();
    const char* socket = o.socket.empty() ? nullptr : o.socket.c_str();
    if (socket) host = "localhost";
    std::string failure;
    if (!mysql_real_connect(killer, host, o.user.c_str(), o.password.c_str(), nullptr, o.port, socket, 0)) {
        failure = std::string("Could not connect to cancel the statement: ") + mysql_error(killer);
    } else {
        const std::string kill = "KILL QUERY " + std::to_string(threadId_);
        // 1094 Unknown thread: the connection is gone, nothing is left to stop.
        if (mysql_real_query(killer, kill.data(), kill.size()) && mysql_errno(killer) != ER_NO_SUCH_THREAD)
            failure = std::string("Could not cancel the statement: ") + mysql_error(killer);
    }
    mysql_close(killer);
    return failure;
}

void TMariaDbConnection::AfterCancel() {
    if (streaming_) {
        TMariaDbStatement* st = streaming_;
        streaming_ = nullptr;
        st->DropRest();
    }
    IDbConnection::AfterCancel();
}

void TMariaDbConnection::Disconnect() {
    if (!mysql_) return;
    // Off the cancel switch first: the thread id means nothing once the session ends.
    LeaveCancelSwitch();
    const auto statements = statements_;
    for (TMariaDbStatement* st : statements) st->Release();
    statements_.clear();
    streaming_ = nullptr;
    // Work of an unfinished StartTransaction is dropped by the server when the
    // session ends.
    inTransaction_ = false;
    mysql_close(mysql_);
    mysql_ = nullptr;
}

std::unique_ptr<IDbStatement> TMariaDbConnection::Prepare(const std::string& sql) {
    Handle();
    Settle();
    return std::make_unique<TMariaDbStatement>(*this, sql);
}

void TMariaDbConnection::StartTransaction() {
    Handle();
    if (inTransaction_) throw EDbError("A transaction is already active");
    Query("START TRANSACTION");
    inTransaction_ = true;
    ++counters_.transactionsStarted;
}

void TMariaDbConnection::Commit() {
    if (!inTransaction_ || !mysql_) return;
    Settle();
    if (mysql_commit(mysql_)) throw ConnectionError(mysql_);
    inTransaction_ = false;
    ++counters_.commits;
}

void TMariaDbConnection::Rollback() {
    if (!inTransaction_ || !mysql_) return;
    Settle();
    if (mysql_rollback(mysql_)) throw ConnectionError(mysql_);
    inTransaction_ = false;
    ++counters_.rollbacks;
}

}  // namespace

std::unique_ptr<IDbConnection> OpenMariaDbConnection(const TMariaDbConnectOptions& options) {
    return std::make_unique<TMariaDbConnection>(options);
}

std::string MariaDbSessionSqlMode(const std::string& serverMode) {
    std::string result;
    bool haveNoBackslash = false;
    size_t pos = 0;
    while (pos <= serverMode.size()) {
        size_t comma = serverMode.find(',', pos);
        if (comma == std::string::npos) comma = serverMode.size();
        const std::string item = Upper(serverMode.substr(pos, comma - pos));
        pos = comma + 1;
        if (item.empty() || item == "ANSI_QUOTES" || item == "ANSI") continue;
        // Mode names are words of capitals and underscores; anything else is not
        // put back into SQL.
        if (item.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos) continue;
        if (item == "NO_BACKSLASH_ESCAPES") haveNoBackslash = true;
        if (!result.empty()) result += ',';
        result += item;
    }
    if (!haveNoBackslash) {
        if (!result.empty()) result += ',';
        result += "NO_BACKSLASH_ESCAPES";
    }
    return result;
}

}  // namespace stratum
