// The lifecycle of a MariaDB statement: prepared on the server (or run as text
// when the server cannot prepare it), parameters sent in the binary protocol,
// rows read as they arrive, and the rest of a result buffered when another
// statement needs the connection. How result columns are described and read is in
// MariaDbValues.cpp.
#include <mariadb/mysqld_error.h>

#include <string>
#include <vector>

#include "dataaccess/DateCodec.h"
#include "dataaccess/MariaDbInternal.h"

namespace stratum::mariadbdriver {

TMariaDbStatement::TMariaDbStatement(TMariaDbConnection& conn, const std::string& sql)
    : conn_(&conn), sql_(sql) {
    MYSQL* mysql = conn.Handle();
    stmt_ = mysql_stmt_init(mysql);
    if (!stmt_) throw ConnectionError(mysql);
    if (mysql_stmt_prepare(stmt_, sql.data(), sql.size())) {
        const unsigned int code = mysql_stmt_errno(stmt_);
        if (code != ER_UNSUPPORTED_PS) {
            // The error is read from the handle before mysql_stmt_close frees it, and only then
            // thrown.
            EDbError error = StatementError(stmt_);
            mysql_stmt_close(stmt_);
            throw error;
        }
        // Not preparable (some administrative statements): run as text.
        mysql_stmt_close(stmt_);
        stmt_ = nullptr;
    } else {
        // There is one slot per placeholder the server counted, and each starts as null, so a
        // parameter never bound is sent as NULL.
        params_.assign(mysql_stmt_param_count(stmt_), TDbValue());
        // Statements without a result set give no metadata here, so columns_ stays empty;
        // ExecuteNow describes the result later when it finds one.
        if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_)) {
            SetUpResult(meta);
            mysql_free_result(meta);
        }
    }
    // Registration comes after every step that can throw, so the connection only knows statements
    // that were fully made; Release undoes it.
    conn.Register(this);
}

TMariaDbStatement::~TMariaDbStatement() { Release(); }

// Release can run more than once: after the first call conn_ is null and it returns at once, and
// Execute then throws "Database not connected". If this statement's rows are still streaming, they
// are drained before the handle is closed.
void TMariaDbStatement::Release() {
    if (!conn_) return;
    if (stmt_) {
        // A connection that is no longer connected has nothing left to read, so the drain is
        // skipped.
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

void TMariaDbStatement::BindParam(int index, const TDbValue& value) {
    // The index is zero-based and bounded by the server's placeholder count. A statement run as
    // text has no slots, so every index throws.
    if (index < 0 || index >= static_cast<int>(params_.size()))
        throw EDbError("Parameter index " + std::to_string(index) + " out of range (the statement has " +
                       std::to_string(params_.size()) + " parameters)");
    params_[index] = value;
}

void TMariaDbStatement::ClearParams() {
    // The slots are kept and set to null rather than removed. ExecuteText accepts only null
    // parameters.
    for (auto& p : params_) p.SetNull();
}

bool TMariaDbStatement::Execute() {
    if (!conn_) throw EDbError("Database not connected");
    // The call returns true when there is a result set to read with Fetch, and false for
    // statements that only change data.
    return conn_->RunCancellable([&] { return ExecuteNow(); });
}

bool TMariaDbStatement::ExecuteNow() {
    // The previous result is closed first, because rows it left unread would otherwise be taken as
    // this execution's answer.
    CloseCursor();
    conn_->Settle();
    conn_->ApplyTimeout(timeout_);
    // -1 stays when the statement returns rows; only results without columns set an affected-row
    // count.
    rowsAffected_ = -1;
    if (!stmt_) return ExecuteText();

    // Parameter values, converted to the wire types.
    const size_t n = params_.size();
    // The binds point into these local vectors, which are sized once and never resized, so the
    // pointers stay valid until mysql_stmt_execute has sent the values.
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
                // Text and blob binds point straight into the parameter's own bytes, so params_
                // must not change before the execute below.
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
                // Milliseconds become the microseconds of MYSQL_TIME: 250 ms gives second_part
                // 250000.
                t.second_part = static_cast<unsigned long>(parts.millisecond) * 1000;
                t.time_type = MYSQL_TIMESTAMP_DATETIME;
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &t;
                break;
            }
        }
    }
    // With no placeholders, nothing is bound.
    if (n > 0 && mysql_stmt_bind_param(stmt_, binds.data())) throw StatementError(stmt_);
    if (mysql_stmt_execute(stmt_)) throw StatementError(stmt_);
    conn_->CountExecution();

    // No result columns (an INSERT or UPDATE, for example): the affected-row count is kept, and
    // Finish reads any further results a procedure sent.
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
    // The rows stay on the wire. The connection records which statement is streaming, so that
    // statement can be buffered or drained before another one uses it.
    streaming_ = true;
    conn_->SetStreaming(this);
    return true;
}

// The text protocol cannot carry values, so any bound non-null parameter is refused. The whole
// result is stored and converted into buffered_, and Fetch then serves it from memory. The call
// returns true whenever there was a result set, even an empty one.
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
            // Each row is rebuilt to the result's width; a null column pointer means SQL NULL.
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
        // mysql_next_result gives 0 for another result, -1 when none is left and a positive value
        // on error.
        if (mysql_next_result(mysql) > 0) throw ConnectionError(mysql);
        if (MYSQL_RES* more = mysql_store_result(mysql)) mysql_free_result(more);
    }
    return hasRows;
}

bool TMariaDbStatement::FetchStreamed(std::vector<TDbValue>& row) {
    // mysql_stmt_fetch gives 0 for a row, 1 on error, MYSQL_NO_DATA at the end and
    // MYSQL_DATA_TRUNCATED when a value is longer than its buffer.
    const int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) {
        Finish();
        return false;
    }
    if (rc == 1) {
        // The error is taken before Finish, whose further calls on the handle could replace it.
        EDbError error = StatementError(stmt_);
        Finish();
        throw error;
    }
    ReadRow(row);  // MYSQL_DATA_TRUNCATED is handled there, column by column
    return true;
}

void TMariaDbStatement::Finish() {
    // Statements run as text buffered everything already, so there is nothing to finish.
    if (!stmt_) return;
    if (streaming_) {
        streaming_ = false;
        // The rows still on the wire are read and dropped: freeing the result
        // alone leaves them there, and the connection's next command then reads
        // them as its answer ("Received malformed packet").
        int rc = 0;
        while ((rc = mysql_stmt_fetch(stmt_)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
        }
        mysql_stmt_free_result(stmt_);
    }
    // A procedure's further results and final status are read and dropped.
    while (mysql_stmt_more_results(stmt_)) {
        // A failing next result ends the loop instead of throwing, because Finish also runs while
        // an error is being raised.
        if (mysql_stmt_next_result(stmt_) != 0) break;
        mysql_stmt_free_result(stmt_);
    }
    // The connection's mark is cleared only if it still names this statement.
    if (conn_ && conn_->IsStreaming(this)) conn_->SetStreaming(nullptr);
}

void TMariaDbStatement::BufferRest() {
    // Each remaining row is copied into memory so the connection is free for another statement. At
    // the end FetchStreamed calls Finish, which clears streaming_ and stops the loop.
    std::vector<TDbValue> row;
    while (streaming_ && FetchStreamed(row)) buffered_.push_back(row);
}

// Both the buffered rows and the rows still on the wire are dropped.
void TMariaDbStatement::DropRest() {
    buffered_.clear();
    Finish();
}

bool TMariaDbStatement::Fetch(std::vector<TDbValue>& row) {
    // Buffered rows come first (a text result, or rows moved there by BufferRest), then streamed
    // ones. The swap hands a buffered row over without copying it.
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
    // Rows are drained only on a live connection; otherwise only the flags are reset, so nothing
    // is read from a dead link.
    if (streaming_ && stmt_ && conn_ && conn_->Connected()) Finish();
    streaming_ = false;
}

}  // namespace stratum::mariadbdriver
