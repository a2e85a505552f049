// The lifecycle of a Firebird statement: prepare and describe, execute (with the
// statements the attachment's transaction answers itself: COMMIT, ROLLBACK), read
// rows and close the cursor so that a result read to the end holds no
// transaction open. How values cross to and from the engine's types is in
// FirebirdValues.cpp.
#include <string>
#include <vector>

#include "dataaccess/FirebirdInternal.h"

namespace stratum {

using fbdriver::StatusError;

TFirebirdStatement::TFirebirdStatement(TFirebirdConnection& conn, const std::string& sql)
    : conn_(&conn) {
    auto& s = *conn.s_;
    ISC_STATUS_ARRAY status;
    if (isc_dsql_allocate_statement(status, &s.db, &stmt_)) throw StatusError(status);
    try {
        Describe(s.codec->ToWire(sql));
    } catch (...) {
        isc_dsql_free_statement(status, &stmt_, DSQL_drop);
        stmt_ = 0;
        // The transaction started for the prepare holds nothing; it is not left
        // running behind a statement that does not exist.
        if (!s.explicitTransaction && s.openCursors == 0) {
            try {
                s.End(true);
            } catch (const EDbError&) {
            }
        }
        throw;
    }
    s.statements.insert(this);
}

TFirebirdStatement::~TFirebirdStatement() { Release(); }

void TFirebirdStatement::Release() {
    if (conn_ == nullptr) return;
    auto& s = *conn_->s_;
    if (stmt_ != 0 && s.db != 0) {
        if (cursorOpen_) {
            try {
                CloseCursorInternal(true);
            } catch (const std::exception&) {
                // A statement going away cannot report; the connection's next
                // commit or rollback settles the transaction.
            }
        }
        ISC_STATUS_ARRAY status;
        isc_dsql_free_statement(status, &stmt_, DSQL_drop);
    }
    stmt_ = 0;
    cursorOpen_ = false;
    s.statements.erase(this);
    conn_ = nullptr;
}

void TFirebirdStatement::Describe(const std::string& sqlText) {
    auto& s = *conn_->s_;
    ISC_STATUS_ARRAY status;
    out_.Resize(16);
    if (isc_dsql_prepare(status, s.Transaction(), &stmt_, 0, sqlText.c_str(),
                         static_cast<unsigned short>(s.dialect), out_.Get()))
        throw StatusError(status);
    if (out_.Get()->sqld > out_.Get()->sqln) {
        out_.Resize(out_.Get()->sqld);
        if (isc_dsql_describe(status, &stmt_, 1, out_.Get())) throw StatusError(status);
    }

    const char items[] = {isc_info_sql_stmt_type};
    char buf[16];
    if (isc_dsql_sql_info(status, &stmt_, sizeof items, items, sizeof buf, buf))
        throw StatusError(status);
    if (buf[0] == isc_info_sql_stmt_type) {
        const short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
        type_ = static_cast<int>(isc_vax_integer(buf + 3, len));
    }

    in_.Resize(8);
    if (isc_dsql_describe_bind(status, &stmt_, 1, in_.Get())) throw StatusError(status);
    if (in_.Get()->sqld > in_.Get()->sqln) {
        in_.Resize(in_.Get()->sqld);
        if (isc_dsql_describe_bind(status, &stmt_, 1, in_.Get())) throw StatusError(status);
    }
    const int nIn = in_.Count();
    inBuf_.assign(nIn, {});
    inInd_.assign(nIn, 0);
    inBlobs_.assign(nIn, ISC_QUAD{});
    inDesc_.clear();
    for (int i = 0; i < nIn; ++i) {
        const XSQLVAR& v = in_.Var(i);
        inDesc_.push_back({static_cast<short>(v.sqltype & ~1), v.sqlsubtype, v.sqlscale, v.sqllen});
    }
    params_.assign(nIn, TDbValue());

    SetUpOutput();
}

void TFirebirdStatement::BindParam(int index, const TDbValue& value) {
    if (index < 0 || index >= static_cast<int>(params_.size()))
        throw EDbError("Parameter index " + std::to_string(index) + " out of range (the statement has " +
                       std::to_string(params_.size()) + " parameters)");
    params_[index] = value;
}

void TFirebirdStatement::ClearParams() {
    for (auto& p : params_) p.SetNull();
}

bool TFirebirdStatement::Execute() {
    State();
    return conn_->RunCancellable([&] { return ExecuteNow(); });
}

bool TFirebirdStatement::ExecuteNow() {
    auto& s = State();
    if (cursorOpen_ || singletonPending_) CloseCursorInternal(false);
    rowsAffected_ = -1;

    ISC_STATUS_ARRAY status;
    switch (type_) {
        case isc_info_sql_stmt_commit:
            // A COMMIT written in the SQL ends the attachment's transaction like Commit.
            if (s.explicitTransaction) conn_->Commit();
            else s.AutoCommit();
            ++conn_->counters_.statementsExecuted;
            return false;
        case isc_info_sql_stmt_rollback:
            if (s.explicitTransaction) conn_->Rollback();
            else s.End(false);
            ++conn_->counters_.statementsExecuted;
            return false;
        case isc_info_sql_stmt_start_trans:
            throw EDbError("SET TRANSACTION is not available: the connection manages its transaction");
        default:
            break;
    }

    isc_tr_handle* tr = s.Transaction();
    XSQLDA* in = nullptr;
    if (in_.Count() > 0) {
        FillParams(s);
        in = in_.Get();
    }
    const bool select = type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd;
    if (select) {
        if (isc_dsql_execute(status, tr, &stmt_, 1, in)) throw StatusError(status);
        ++conn_->counters_.statementsExecuted;
        cursorOpen_ = true;
        ++s.openCursors;
        return !columns_.empty();
    }
    const bool singleton = out_.Count() > 0;
    if (isc_dsql_execute2(status, tr, &stmt_, 1, in, singleton ? out_.Get() : nullptr)) {
        const EDbError error = StatusError(status);
        // A failed statement changes nothing; outside StartTransaction the
        // transaction it ran in is settled so that it holds nothing open.
        if (!s.explicitTransaction && s.openCursors == 0) {
            try {
                s.End(false);
            } catch (const EDbError&) {
            }
        }
        throw error;
    }
    ++conn_->counters_.statementsExecuted;
    if (singleton) {
        // EXECUTE PROCEDURE and INSERT ... RETURNING hand back one row; its blobs
        // are read before the transaction may end.
        ReadRow(s, singletonRow_);
        singletonPending_ = true;
    }
    rowsAffected_ = RecordCount();
    s.AutoCommit();
    return singleton;
}

long long TFirebirdStatement::RecordCount() {
    const char items[] = {isc_info_sql_records};
    char buf[64];
    ISC_STATUS_ARRAY status;
    if (isc_dsql_sql_info(status, &stmt_, sizeof items, items, sizeof buf, buf)) return -1;
    if (buf[0] != isc_info_sql_records) return -1;
    long long total = 0;
    const char* p = buf + 3;
    const char* end = buf + sizeof buf;
    while (p < end && *p != isc_info_end) {
        const char item = *p++;
        const short len = static_cast<short>(isc_vax_integer(p, 2));
        p += 2;
        const long long value = isc_vax_integer(p, len);
        p += len;
        switch (item) {
            case isc_info_req_insert_count:
                if (type_ == isc_info_sql_stmt_insert || type_ == isc_info_sql_stmt_exec_procedure) total += value;
                break;
            case isc_info_req_update_count:
                if (type_ == isc_info_sql_stmt_update || type_ == isc_info_sql_stmt_exec_procedure) total += value;
                break;
            case isc_info_req_delete_count:
                if (type_ == isc_info_sql_stmt_delete || type_ == isc_info_sql_stmt_exec_procedure) total += value;
                break;
            default:
                break;
        }
    }
    if (type_ == isc_info_sql_stmt_ddl) return 0;
    return total;
}

bool TFirebirdStatement::Fetch(std::vector<TDbValue>& row) {
    if (conn_ != nullptr) conn_->CheckCancel();
    if (singletonPending_) {
        singletonPending_ = false;
        row = singletonRow_;
        return true;
    }
    if (!cursorOpen_) return false;
    auto& s = State();
    return conn_->RunCancellable([&] {
        ISC_STATUS_ARRAY status;
        const ISC_STATUS rc = isc_dsql_fetch(status, &stmt_, 1, out_.Get());
        if (rc == 100) {
            // At the end the cursor is closed at once, so that a result set read to
            // the end holds no transaction open.
            CloseCursorInternal(true);
            return false;
        }
        if (rc) throw StatusError(status);
        ReadRow(s, row);
        return true;
    });
}

void TFirebirdStatement::CloseCursorInternal(bool finish) {
    singletonPending_ = false;
    if (!cursorOpen_) return;
    cursorOpen_ = false;
    auto& s = *conn_->s_;
    ISC_STATUS_ARRAY status;
    const ISC_STATUS rc = isc_dsql_free_statement(status, &stmt_, DSQL_close);
    s.CursorClosed(finish);
    if (rc) throw StatusError(status);
}

void TFirebirdStatement::CloseCursor() {
    if (conn_ == nullptr) return;
    CloseCursorInternal(true);
}

}  // namespace stratum
