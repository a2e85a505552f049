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
