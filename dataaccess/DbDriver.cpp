#include "dataaccess/DbDriver.h"
#include "functions/StringFuncs.h"

#include <strings.h>

#include <algorithm>

namespace stratum {

bool IsCancelledError(const std::exception& error) {
    return dynamic_cast<const EDbCancelled*>(&error) != nullptr;
}

// ---------------------------------------------------------------------------
// The cancel switch

bool TDbCancelSwitch::Cancel(std::string* failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cancels_;
    cancelled_.store(true);
    bool ok = true;
    for (IDbConnection* c : connections_) {
        bool interrupt = true;
        switch (c->InterruptWhen()) {
            case IDbConnection::TInterruptWhen::Marked: interrupt = c->runDepth_ > 0; break;
            case IDbConnection::TInterruptWhen::Counted: interrupt = c->callDepth_.load() > 0; break;
            case IDbConnection::TInterruptWhen::Always: break;
        }
        if (!interrupt) continue;
        std::string why;
        try {
            why = c->InterruptRun(c->running_);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
            why = "The engine could not be asked to stop the statement";
        }
        if (why.empty()) continue;
        ok = false;
        if (failure) {
            if (!failure->empty()) *failure += "\n";
            *failure += why;
        }
    }
    return ok;
}

void TDbCancelSwitch::Reset() {
    // After a Cancel still at work: what it asked an engine to stop is then asked
    // before the new run starts, not in the middle of it.
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(false);
}

TDbRun::TDbRun(IDbConnection& conn, void* running) : conn_(conn), switch_(conn.cancel_.get()) {
    std::lock_guard<std::mutex> lock(switch_->mutex_);
    if (switch_->Cancelled()) return;
    previous_ = conn_.running_;
    conn_.running_ = running;
    ++conn_.runDepth_;
    marked_ = true;
}

TDbRun::~TDbRun() { End(); }

void TDbRun::End() {
    if (!marked_) return;
    std::lock_guard<std::mutex> lock(switch_->mutex_);
    --conn_.runDepth_;
    conn_.running_ = previous_;
    marked_ = false;
}

// ---------------------------------------------------------------------------
// Connection

IDbConnection::IDbConnection() : id_(NextId()), cancel_(std::make_shared<TDbCancelSwitch>()) {
    // A fresh switch nobody else holds yet: no other thread can be inside it.
    cancel_->connections_.push_back(this);
    attached_ = true;
}

IDbConnection::~IDbConnection() {
    // Drivers leave in their Disconnect already; this covers one that does not.
    LeaveCancelSwitch();
}

bool IDbConnection::IsEngine(const char* name) const {
    return SameAsciiText(EngineName(), name);
}

// ---------------------------------------------------------------------------
// Bulk insert: the row-by-row form

std::string BulkInsertSql(const IDbConnection& conn, const TDbBulkTarget& target) {
    std::string sql = "INSERT INTO " + target.table;
    if (!target.columns.empty()) {
        sql += " (";
        for (size_t i = 0; i < target.columns.size(); ++i) sql += (i ? ", " : "") + target.columns[i];
        sql += ")";
    }
    sql += " VALUES (";
    for (size_t i = 0; i < target.valueCount; ++i) sql += (i ? ", " : "") + conn.ParamMarker(static_cast<int>(i));
    sql += ")";
    return sql;
}

namespace {

class TRowByRowInsert final : public IDbBulkInsert {
public:
    TRowByRowInsert(IDbConnection& conn, const TDbBulkTarget& target)
        : st_(conn.Prepare(target.insertSql.empty() ? BulkInsertSql(conn, target) : target.insertSql)),
          count_(target.valueCount) {
        if (target.timeoutSeconds > 0) st_->SetTimeout(target.timeoutSeconds);
    }

    void AddRow(const TDbValue* values, size_t n) override {
        CheckBulkRowSize(n, count_);
        for (size_t i = 0; i < n; ++i) st_->BindParam(static_cast<int>(i), values[i]);
        try {
            if (st_->Execute()) {
                std::vector<TDbValue> row;
                while (st_->Fetch(row)) {
                }
            }
        } catch (...) {
            st_->CloseCursor();
            throw;
        }
        st_->CloseCursor();
        ++rows_;
    }
    void Flush() override {}
    long long RowsInserted() const override { return rows_; }

private:
    std::unique_ptr<IDbStatement> st_;
    size_t count_;
    long long rows_ = 0;
};

}  // namespace

void CheckBulkRowSize(size_t given, size_t expected) {
    if (given != expected)
        throw EDbError("A bulk insert row has " + std::to_string(given) + " values, the target takes " +
                       std::to_string(expected));
}

std::unique_ptr<IDbBulkInsert> IDbConnection::OpenBulkInsert(const TDbBulkTarget& target) {
    if (target.valueCount == 0) throw EDbError("A bulk insert needs at least one value per row");
    if (!target.columns.empty() && target.columns.size() != target.valueCount)
        throw EDbError("A bulk insert names " + std::to_string(target.columns.size()) + " columns for " +
                       std::to_string(target.valueCount) + " values");
    return std::make_unique<TRowByRowInsert>(*this, target);
}

long long IDbConnection::ExecuteDirect(const std::string& sql) {
    auto st = Prepare(sql);
    if (st->Execute()) {
        // Rows nobody asked for are read to the end, so that engines which only
        // finish a statement when its rows are consumed (SQLite) finish it.
        std::vector<TDbValue> row;
        while (st->Fetch(row)) {
        }
    }
    const long long n = st->RowsAffected();
    st->CloseCursor();
    return n;
}

bool IDbConnection::Cancel(std::string* failure) {
    std::shared_ptr<TDbCancelSwitch> s;
    {
        std::lock_guard<std::mutex> lock(cancelMutex_);
        s = cancel_;
    }
    return s->Cancel(failure);
}

void IDbConnection::ResetCancel() {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    cancel_->Reset();
}

bool IDbConnection::Cancelled() const {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    return cancel_->Cancelled();
}

void IDbConnection::CheckCancel() {
    if (cancel_->Cancelled()) RaiseCancelled();
}

void IDbConnection::ShareCancelSwitch(const std::shared_ptr<TDbCancelSwitch>& cancelSwitch) {
    if (!cancelSwitch || cancelSwitch == cancel_) return;
    // Never in the middle of an engine call, whose mark lives on the current
    // switch: the change waits for the next time the owner hands the switch over.
    if (runDepth_ > 0 || callDepth_.load() > 0) return;
    Detach();
    {
        std::lock_guard<std::mutex> lock(cancelMutex_);
        cancel_ = cancelSwitch;
    }
    // A closed connection has no handle left to interrupt: it only reads the flag.
    if (left_) return;
    std::lock_guard<std::mutex> lock(cancel_->mutex_);
    cancel_->connections_.push_back(this);
    attached_ = true;
}

void IDbConnection::LeaveCancelSwitch() {
    left_ = true;
    Detach();
}

void IDbConnection::Detach() {
    if (!attached_) return;
    std::lock_guard<std::mutex> lock(cancel_->mutex_);
    auto& list = cancel_->connections_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    attached_ = false;
}

void IDbConnection::AfterCancel() {
    try {
        if (InTransaction()) Rollback();
    } catch (const std::exception&) {
        // The cancel is what the caller hears of; a connection whose rollback
        // failed says so at its next statement.
    }
}

void IDbConnection::RaiseCancelled() {
    AfterCancel();
    throw EDbCancelled();
}

}  // namespace stratum
