// The bulk insert of MariaDB: multi-row INSERT statements ("VALUES (?, ?), (?, ?),
// ..."), prepared once per row count and fed through the binary protocol, so values
// are never written into SQL text. Rows wait in the bulk insert until a statement's
// worth of them has come, or until Flush.
//
// A failing multi-row INSERT is undone as a whole by the server (a statement is
// atomic on transactional tables), while a caller of the bulk insert is promised
// every row before the failing one: the rows of a failed statement are then
// inserted again one by one, up to and including the failing one, whose own
// failure is raised. On a table whose engine keeps the rows of a failed
// statement (MyISAM and the like) that would insert them twice, so rows go one
// statement each there.
#include <algorithm>
#include <cctype>
#include <map>

#include "dataaccess/MariaDbInternal.h"

namespace stratum::mariadbdriver {

namespace {

// Rows per statement: as many as fit under the protocol's 65,535 markers, at
// most this many (a statement of this size already makes the round trip small
// against the work the server does per row).
constexpr size_t kRowsPerStatement = 250;
constexpr size_t kMaxMarkers = 65535;
// A statement travels in one packet, which the server refuses (and drops the
// connection) beyond its max_allowed_packet: 16 MB by default, as little as 1 MB
// on some servers. The rows waiting are therefore sent before a row that would
// take their texts and binary values over this size; a row larger than it alone
// goes in a statement of its own, as the one-row INSERT would send it.
constexpr size_t kBytesPerStatement = 768u << 10;

class TMariaDbBulkInsert final : public IDbBulkInsert {
public:
    TMariaDbBulkInsert(TMariaDbConnection& conn, const TDbBulkTarget& target, bool atomicStatements)
        : conn_(conn), count_(target.valueCount),
          rowsPerStatement_(atomicStatements
                                ? std::max<size_t>(1, std::min(kRowsPerStatement, kMaxMarkers / target.valueCount))
                                : 1),
          timeout_(target.timeoutSeconds) {
        head_ = "INSERT INTO " + target.table;
        if (!target.columns.empty()) {
            head_ += " (";
            for (size_t i = 0; i < target.columns.size(); ++i) head_ += (i ? ", " : "") + target.columns[i];
            head_ += ")";
        }
        head_ += " VALUES ";
        single_ = target.insertSql;
        pending_.resize(rowsPerStatement_ * count_);
    }

    void AddRow(const TDbValue* values, size_t n) override {
        CheckBulkRowSize(n, count_);
        size_t rowBytes = 0;
        for (size_t i = 0; i < n; ++i) rowBytes += values[i].Bytes().size();
        if (rows_ > 0 && pendingBytes_ + rowBytes > kBytesPerStatement) Flush();
        TDbValue* slot = pending_.data() + rows_ * count_;
        for (size_t i = 0; i < n; ++i) slot[i].Refill(values[i]);
        pendingBytes_ += rowBytes;
        if (++rows_ == rowsPerStatement_) Flush();
    }

    void Flush() override {
        if (rows_ == 0) return;
        const size_t rows = rows_;
        rows_ = 0;
        pendingBytes_ = 0;
        IDbStatement& st = Statement(rows);
        for (size_t i = 0; i < rows * count_; ++i) st.BindParam(static_cast<int>(i), pending_[i]);
        try {
            Run(st);
            inserted_ += static_cast<long long>(rows);
            return;
        } catch (const EDbError& e) {
            if (rows == 1 || IsCancelledError(e) || !conn_.Connected()) throw;
        }
        // The rows one by one: those before the failing row go in, its failure is raised.
        IDbStatement& one = Statement(1);
        for (size_t r = 0; r < rows; ++r) {
            for (size_t i = 0; i < count_; ++i) one.BindParam(static_cast<int>(i), pending_[r * count_ + i]);
            Run(one);
            ++inserted_;
        }
    }

    long long RowsInserted() const override { return inserted_; }

private:
    IDbStatement& Statement(size_t rows) {
        // Short statements of odd sizes are not kept piling up on the server.
        if (statements_.size() > 8 && !statements_.count(rows))
            std::erase_if(statements_, [&](const auto& s) { return s.first != rowsPerStatement_ && s.first != 1; });
        std::unique_ptr<IDbStatement>& st = statements_[rows];
        if (!st) {
            std::string sql;
            if (rows == 1 && !single_.empty()) {
                sql = single_;
            } else {
                std::string group = "(";
                for (size_t i = 0; i < count_; ++i) group += i ? ", ?" : "?";
                group += ")";
                sql.reserve(head_.size() + rows * (group.size() + 2));
                sql = head_;
                for (size_t r = 0; r < rows; ++r) {
                    if (r) sql += ", ";
                    sql += group;
                }
            }
            st = conn_.Prepare(sql);
            if (timeout_ > 0) st->SetTimeout(timeout_);
        }
        return *st;
    }

    static void Run(IDbStatement& st) {
        try {
            st.Execute();
        } catch (...) {
            st.CloseCursor();
            throw;
        }
        st.CloseCursor();
    }

    TMariaDbConnection& conn_;
    size_t count_;
    size_t rowsPerStatement_;
    int timeout_;  // seconds a statement may run, 0 none
    std::string head_;    // "INSERT INTO T (A, B) VALUES "
    std::string single_;  // the caller's own one-row INSERT, if any
    // The rows waiting, row after row; their values keep their buffers between rows.
    std::vector<TDbValue> pending_;
    size_t rows_ = 0;
    size_t pendingBytes_ = 0;  // texts and binary values of the rows waiting
    long long inserted_ = 0;
    // Prepared statements by row count: the full one and the shorter ones of Flush.
    std::map<size_t, std::unique_ptr<IDbStatement>> statements_;
};

}  // namespace

std::unique_ptr<IDbBulkInsert> TMariaDbConnection::OpenBulkInsert(const TDbBulkTarget& target) {
    Handle();
    if (target.valueCount == 0 || (!target.columns.empty() && target.columns.size() != target.valueCount))
        return IDbConnection::OpenBulkInsert(target);  // raises its own message
    return std::make_unique<TMariaDbBulkInsert>(*this, target, TransactionalTable(target.table));
}

// Whether the table's engine undoes a failed statement as a whole (InnoDB); a
// table it cannot find out about is taken as not, which only costs speed.
bool TMariaDbConnection::TransactionalTable(const std::string& table) {
    std::string schema, name = table;
    const size_t dot = table.rfind('.');
    if (dot != std::string::npos) {
        schema = table.substr(0, dot);
        name = table.substr(dot + 1);
    }
    auto unquote = [](std::string& s) {
        if (s.size() >= 2 && (s.front() == '`' || s.front() == '"') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
    };
    unquote(schema);
    unquote(name);
    try {
        auto st = Prepare(schema.empty()
                              ? "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?"
                              : "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?");
        int i = 0;
        if (!schema.empty()) st->BindParam(i++, TDbValue::Text(schema));
        st->BindParam(i, TDbValue::Text(name));
        bool transactional = false;
        if (st->Execute()) {
            std::vector<TDbValue> row;
            if (st->Fetch(row) && !row.empty() && !row[0].IsNull()) {
                std::string engine = row[0].AsString();
                for (char& c : engine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                transactional = engine == "innodb";
            }
        }
        st->CloseCursor();
        return transactional;
    } catch (const EDbError&) {
        return false;
    }
}

}  // namespace stratum::mariadbdriver
