// The lifecycle of a PostgreSQL statement: send (as text, or prepared on the server
// when it has parameters, prepared again only when the parameters' types change),
// step over results without columns to the first result set, read its rows one by
// one as they arrive, take the rest into memory when the connection is wanted for
// another command, and read whatever follows the result set so the connection is
// free again.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/PgInternal.h"

namespace stratum::pgdriver {

TPgStatement::TPgStatement(TPgConnection& conn, std::string sql) : conn_(&conn), sql_(std::move(sql)) {
    conn.Register(this);
}

TPgStatement::~TPgStatement() {
    if (!conn_) return;
    try {
        if (streaming_) DropRest();
    } catch (const std::exception&) {
    }
    conn_->Unregister(this, preparedName_);
}

void TPgStatement::BindParam(int index, const TDbValue& value) {
    if (index < 0) throw EDbError("Parameter index out of range");
    if (static_cast<size_t>(index) >= params_.size()) params_.resize(static_cast<size_t>(index) + 1);
    params_[static_cast<size_t>(index)] = value;
}

int TPgStatement::ParamCount() {
    TPgConnection& c = Conn();
    c.BeforeStatement(timeout_);
    PGconn* pg = c.Handle();
    // The unnamed statement: the server counts the markers without keeping anything.
    TResult prepared(PQprepare(pg, "", sql_.c_str(), 0, nullptr));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        EDbError error = prepared ? ResultError(prepared.get()) : ConnectionError(pg, "Preparing a statement");
        c.AfterFailure();
        throw error;
    }
    TResult described(PQdescribePrepared(pg, ""));
    if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
        EDbError error = described ? ResultError(described.get()) : ConnectionError(pg, "Describing a statement");
        c.AfterFailure();
        throw error;
    }
    return PQnparams(described.get());
}

bool TPgStatement::Execute() {
    TPgConnection& c = Conn();
    CloseCursor();
    rowsAffected_ = -1;
    c.CountExecution();
    return c.RunCancellable([&] { return Run(); });
}

bool TPgStatement::Run() {
    TPgConnection& c = *conn_;
    c.BeforeStatement(timeout_);
    PGconn* pg = c.Handle();
    try {
        Send(pg);
    } catch (const EDbError&) {
        c.AfterFailure();
        throw;
    }
    return Advance(pg);
}

void TPgStatement::Send(PGconn* pg) {
    if (params_.empty()) {
        // Prepared first when it can be, for the description of its columns; a
        // text of several statements runs as plain text.
        if (!severalStatements_ && PrepareUnnamed(pg)) {
            if (!PQsendQueryPrepared(pg, "", 0, nullptr, nullptr, nullptr, 0))
                throw ConnectionError(pg, "Sending a statement");
        } else {
            notNull_.clear();
            if (!PQsendQuery(pg, sql_.c_str())) throw ConnectionError(pg, "Sending a statement");
        }
    } else {
        const size_t n = params_.size();
        wire_.resize(n);
        std::vector<Oid> types(n);
        for (size_t i = 0; i < n; ++i) {
            ToParam(params_[i], wire_[i]);
            types[i] = wire_[i].type;
        }
        // A NULL fits whatever type the statement was prepared with.
        bool same = !preparedName_.empty() && preparedTypes_.size() == n;
        for (size_t i = 0; same && i < n; ++i)
            if (types[i] != preparedTypes_[i] && !(wire_[i].data == nullptr)) same = false;
        if (!same) {
            conn_->FreePrepared(preparedName_);
            preparedName_.clear();
            const std::string name = conn_->NextStatementName();
            TResult r(PQprepare(pg, name.c_str(), sql_.c_str(), static_cast<int>(n), types.data()));
            if (!r) throw ConnectionError(pg, "Preparing a statement");
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw ResultError(r.get());
            preparedName_ = name;
            preparedTypes_ = types;
            TResult described(PQdescribePrepared(pg, name.c_str()));
            if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK)
                throw described ? ResultError(described.get()) : ConnectionError(pg, "Describing a statement");
            notNull_ = conn_->NotNullColumns(described.get());
        }
        std::vector<const char*> values(n);
        std::vector<int> lengths(n), formats(n);
        for (size_t i = 0; i < n; ++i) {
            values[i] = wire_[i].data;
            lengths[i] = wire_[i].length;
            formats[i] = wire_[i].format;
        }
        if (!PQsendQueryPrepared(pg, preparedName_.c_str(), static_cast<int>(n), values.data(), lengths.data(),
                                 formats.data(), 0))
            throw ConnectionError(pg, "Sending a statement");
    }
    // Rows one at a time as they arrive, never the whole result at once.
    PQsetSingleRowMode(pg);
}

bool TPgStatement::PrepareUnnamed(PGconn* pg) {
    TResult r(PQprepare(pg, "", sql_.c_str(), 0, nullptr));
    if (!r) throw ConnectionError(pg, "Preparing a statement");
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        EDbError error = ResultError(r.get());
        // A text of several statements cannot be prepared (42601, as a syntax
        // error is, whatever the server's language): it runs as plain text, which
        // raises a real syntax error again.
        if (error.SqlState() == "42601") {
            severalStatements_ = true;
            conn_->AfterFailure();
            return false;
        }
        throw error;
    }
    TResult described(PQdescribePrepared(pg, ""));
    if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK)
        throw described ? ResultError(described.get()) : ConnectionError(pg, "Describing a statement");
    notNull_ = conn_->NotNullColumns(described.get());
    return true;
}

// Steps over results without columns (row counts of a text of statements) to the
// first result set. Results after a failure are read to the end (the connection
// is free only then) and the failure raised.
bool TPgStatement::Advance(PGconn* pg) {
    std::optional<EDbError> failure;
    for (;;) {
        TResult r(conn_->NextResult());
        if (!r) break;
        switch (PQresultStatus(r.get())) {
            case PGRES_COMMAND_OK: {
                if (failure) break;
                const char* count = PQcmdTuples(r.get());
                rowsAffected_ = count && *count ? std::atoll(count) : -1;
                break;
            }
            case PGRES_SINGLE_TUPLE:
                if (failure) break;
                Describe(r.get());
                first_ = std::move(r);
                open_ = true;
                streaming_ = true;
                conn_->SetStreaming(this);
                return true;
            case PGRES_TUPLES_OK:
                // A result set without rows (or, had single-row mode been refused,
                // with all of them).
                if (failure || PQnfields(r.get()) == 0) break;
                Describe(r.get());
                for (int i = 0, rows = PQntuples(r.get()); i < rows; ++i) {
                    buffered_.emplace_back();
                    ReadRow(r.get(), i, buffered_.back());
                }
                open_ = true;
                Finish();
                return true;
            case PGRES_FATAL_ERROR:
                if (!failure) failure = ResultError(r.get());
                break;
            case PGRES_COPY_OUT:
            case PGRES_COPY_BOTH:
            case PGRES_COPY_IN:
                if (!failure) failure = EDbError("COPY to or from the client is not supported here");
                if (auto rest = conn_->Drain(); rest && !failure) failure = rest;
                break;
            default: break;
        }
        if (PQstatus(pg) == CONNECTION_BAD) {
            if (!failure) failure = ConnectionError(pg, "Reading a result");
            break;
        }
    }
    if (failure) {
        conn_->AfterFailure();
        throw *failure;
    }
    return false;
}

void TPgStatement::Describe(const PGresult* r) {
    const int n = PQnfields(r);
    columns_.assign(static_cast<size_t>(n), TDbColumn());
    getAs_.assign(static_cast<size_t>(n), TPgGetAs::Text);
    for (int i = 0; i < n; ++i) {
        TDbColumn& c = columns_[static_cast<size_t>(i)];
        c.name = PQfname(r, i);
        DescribeColumn(PQftype(r, i), PQfmod(r, i), c, getAs_[static_cast<size_t>(i)]);
        if (notNull_.size() == static_cast<size_t>(n)) c.nullable = !notNull_[static_cast<size_t>(i)];
    }
}

void TPgStatement::ReadRow(const PGresult* r, int index, std::vector<TDbValue>& row) {
    const size_t n = getAs_.size();
    if (row.size() != n) row.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const int col = static_cast<int>(i);
        if (PQgetisnull(r, index, col)) row[i].SetNull();
        else SetFromText(getAs_[i], PQgetvalue(r, index, col), PQgetlength(r, index, col), row[i]);
    }
}

void TPgStatement::Finish() {
    streaming_ = false;
    if (conn_->IsStreaming(this)) conn_->SetStreaming(nullptr);
    if (auto failure = conn_->Drain()) {
        conn_->AfterFailure();
        throw *failure;
    }
}

void TPgStatement::Fail(EDbError error) {
    streaming_ = false;
    if (conn_->IsStreaming(this)) conn_->SetStreaming(nullptr);
    conn_->Drain();
    conn_->AfterFailure();
    throw error;
}

bool TPgStatement::FetchStreamed(std::vector<TDbValue>& row) {
    TResult r = first_ ? std::move(first_) : TResult(conn_->NextResult());
    if (!r) {
        Finish();
        return false;
    }
    switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE:
            ReadRow(r.get(), 0, row);
            return true;
        case PGRES_TUPLES_OK:  // the end of the result set
            r.reset();
            Finish();
            return false;
        case PGRES_FATAL_ERROR: Fail(ResultError(r.get()));
        default: Fail(EDbError("Unexpected result while reading rows"));
    }
}

bool TPgStatement::Fetch(std::vector<TDbValue>& row) {
    if (!open_) return false;
    TPgConnection& c = Conn();
    if (!buffered_.empty()) {
        // A cancel stops the reading here, at the next row, as for streamed rows.
        c.CheckCancel();
        row.swap(buffered_.front());
        buffered_.pop_front();
        return true;
    }
    if (!streaming_) {
        if (deferred_) {
            c.CheckCancel();
            EDbError error = std::move(*deferred_);
            deferred_.reset();
            throw error;
        }
        return false;
    }
    return c.RunCancellable([&] { return FetchStreamed(row); });
}

void TPgStatement::BufferRest() {
    if (!conn_) return;
    PGconn* pg = conn_->Handle();
    if (first_) {
        buffered_.emplace_back();
        ReadRow(first_.get(), 0, buffered_.back());
        first_.reset();
    }
    while (streaming_) {
        TResult r(PQgetResult(pg));
        if (!r) break;
        const ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_SINGLE_TUPLE) {
            buffered_.emplace_back();
            ReadRow(r.get(), 0, buffered_.back());
            continue;
        }
        if (status == PGRES_FATAL_ERROR) deferred_ = ResultError(r.get());
        break;
    }
    streaming_ = false;
    if (conn_->IsStreaming(this)) conn_->SetStreaming(nullptr);
    if (auto failure = conn_->Drain(); failure && !deferred_) deferred_ = std::move(failure);
    if (deferred_) conn_->AfterFailure();
}

void TPgStatement::DropRest() {
    first_.reset();
    buffered_.clear();
    const bool wasStreaming = streaming_;
    streaming_ = false;
    if (!conn_) return;
    if (conn_->IsStreaming(this)) conn_->SetStreaming(nullptr);
    if (wasStreaming && conn_->Drain()) conn_->AfterFailure();
}

void TPgStatement::CloseCursor() {
    if (streaming_) DropRest();
    first_.reset();
    buffered_.clear();
    deferred_.reset();
    columns_.clear();
    getAs_.clear();
    open_ = false;
    streaming_ = false;
}

}  // namespace stratum::pgdriver
