// The bulk insert of PostgreSQL: COPY ... FROM STDIN in the text format.
//
// Rows are written into one buffer in COPY's text form as they are added and
// streamed to the server while the COPY is open. A COPY is ended (and the server's
// answer read) at Flush, or once it holds kRowsPerCopy rows or kBytesPerCopy bytes,
// so the rows of one COPY are all still at hand when it fails: a COPY stops at its
// first bad row and takes all its rows with it, while a caller of the bulk insert
// is promised every row before the failing one. After a failed COPY the rows are
// sent again one COPY each (behind the connection's statement savepoint), up to and
// including the failing one, whose own failure is raised.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "dataaccess/DateCodec.h"
#include "dataaccess/PgInternal.h"

namespace stratum::pgdriver {

namespace {

constexpr size_t kRowsPerCopy = 10000;
constexpr size_t kBytesPerCopy = 8u << 20;
// Data is handed to libpq in pieces of about this size while a COPY is open.
constexpr size_t kSendChunk = 16u << 10;

// A text in COPY's text format: the delimiter (tab), the row end and the escape
// character itself are escaped; everything else goes as it is (UTF-8).
void AppendCopyText(std::string& out, const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '\\' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        out.append(run, static_cast<size_t>(p - run));
        if (p == end) break;
        switch (*p) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
        }
        ++p;
    }
}

// bytea in its hex form; the backslash that starts it is escaped for COPY.
void AppendCopyBytea(std::string& out, const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\\\x";
    const size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    char* w = out.data() + at;
    for (unsigned char b : bytes) {
        *w++ = kHex[b >> 4];
        *w++ = kHex[b & 15];
    }
}

// A value in COPY's text form. COPY reads the text with the column's own input
// routine, where the row-by-row insert's typed parameter is cast to the column's
// type: a float into an integer column is rounded by the cast (to the nearest,
// halves to even), but "2.7" is no integer to the input routine. Such a value is
// therefore written rounded as the cast would round it; out of range it goes as it
// is, and the server refuses it as it refuses the cast.
void AppendCopyValue(std::string& out, const TDbValue& v, bool integerColumn) {
    char buf[64];
    switch (v.Kind()) {
        case TDbValueKind::Null: out += "\\N"; return;
        case TDbValueKind::Integer: {
            const auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt64());
            out.append(buf, r.ptr);
            return;
        }
        case TDbValueKind::Float: {
            const double d = v.AsFloat();
            if (std::isnan(d)) {
                out += "NaN";
            } else if (std::isinf(d)) {
                out += d > 0 ? "Infinity" : "-Infinity";
            } else {
                const double whole = integerColumn ? std::nearbyint(d) : d;
                const bool asInteger = integerColumn && whole >= -9223372036854775808.0 && whole < 9223372036854775808.0;
                const auto r = asInteger ? std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(whole))
                                         : std::to_chars(buf, buf + sizeof buf, d);
                out.append(buf, r.ptr);
            }
            return;
        }
        // As the typed insert gave it: a boolean into a text column reads "true".
        case TDbValueKind::Boolean: out += v.AsBoolean() ? "true" : "false"; return;
        case TDbValueKind::DateTime: {
            // ISO, as a timestamp parameter of the row-by-row path is written;
            // milliseconds only when there are any.
            char iso[dbdate::kIsoTextRoom];
            out.append(iso, dbdate::WriteIsoText(v.AsDateTime(), iso, true));
            return;
        }
        case TDbValueKind::Text: AppendCopyText(out, v.Bytes()); return;
        case TDbValueKind::Blob: AppendCopyBytea(out, v.Bytes()); return;
    }
}

std::string QuotedIdentifier(PGconn* pg, const std::string& name) {
    char* q = PQescapeIdentifier(pg, name.data(), name.size());
    if (!q) throw ConnectionError(pg, "Quoting a column name");
    std::string result(q);
    PQfreemem(q);
    return result;
}

class TPgBulkInsert final : public IDbBulkInsert {
public:
    TPgBulkInsert(TPgConnection& conn, const TDbBulkTarget& target)
        : conn_(conn), count_(target.valueCount), timeout_(std::max(0, target.timeoutSeconds)) {
        // The target's columns as the server describes them: their names when the
        // rows fill the table's first columns, and which of them take integers.
        std::string described = "select ";
        if (target.columns.empty()) {
            described += "*";
        } else {
            for (size_t i = 0; i < target.columns.size(); ++i) described += (i ? ", " : "") + target.columns[i];
        }
        auto st = conn.Prepare(described + " from " + target.table + " where 1 = 0");
        st->Execute();
        const std::vector<TDbColumn> columns = st->Columns();
        st->CloseCursor();
        if (columns.size() < count_)
            throw EDbError("The table " + target.table + " has " + std::to_string(columns.size()) +
                           " columns, fewer than the " + std::to_string(count_) + " values of a row");
        copySql_ = "COPY " + target.table + " (";
        for (size_t i = 0; i < count_; ++i) {
            // Values without column names fill the table's first columns, as in
            // "INSERT INTO T VALUES (...)"; COPY without a list would want them all.
            copySql_ += (i ? ", " : "") + (target.columns.empty() ? QuotedIdentifier(conn.Handle(), columns[i].name)
                                                                  : target.columns[i]);
            integerColumn_.push_back(IsIntegerType(columns[i].type));
        }
        copySql_ += ") FROM STDIN";
        buffer_.reserve(kBytesPerCopy + kSendChunk);
        ++conn_.openBulkInserts;
    }

    ~TPgBulkInsert() override {
        --conn_.openBulkInserts;
        // A COPY still open (the caller gave up after a failure elsewhere) is
        // abandoned, so the connection is free for the rollback that follows.
        if (open_ && conn_.Connected()) {
            try {
                PGconn* pg = conn_.Handle();
                PQputCopyEnd(pg, "The bulk insert was abandoned");
                conn_.Drain();
                conn_.AfterFailure();
            } catch (const std::exception&) {
            }
        }
    }

    void AddRow(const TDbValue* values, size_t n) override {
        CheckBulkRowSize(n, count_);
        const size_t start = buffer_.size();
        for (size_t i = 0; i < n; ++i) {
            if (i) buffer_ += '\t';
            AppendCopyValue(buffer_, values[i], integerColumn_[i]);
        }
        buffer_ += '\n';
        lineStarts_.push_back(start);
        try {
            conn_.RunCancellable([&] {
                if (!open_) Open();
                if (buffer_.size() - sent_ >= kSendChunk) Send();
                return 0;
            });
        } catch (...) {
            Clear();
            throw;
        }
        if (lineStarts_.size() >= kRowsPerCopy || buffer_.size() >= kBytesPerCopy) Flush();
    }

    void Flush() override {
        if (lineStarts_.empty() && !open_) return;
        try {
            conn_.RunCancellable([&] {
                if (!open_) Open();
                Send();
                std::optional<EDbError> failure = End();
                if (!failure) {
                    rows_ += static_cast<long long>(lineStarts_.size());
                } else {
                    conn_.AfterFailure();
                    if (conn_.Cancelled()) throw *failure;
                    // The COPY as a whole was refused: the rows go one by one.
                    Replay();
                }
                return 0;
            });
        } catch (...) {
            Clear();
            throw;
        }
        Clear();
    }

    long long RowsInserted() const override { return rows_; }

private:
    void Open() {
        conn_.BeforeStatement(timeout_);
        conn_.CountExecution();
        PGconn* pg = conn_.Handle();
        TResult r(PQexec(pg, copySql_.c_str()));
        if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) {
            EDbError error = r ? ResultError(r.get()) : ConnectionError(pg, "Starting a COPY");
            conn_.Drain();
            conn_.AfterFailure();
            throw error;
        }
        open_ = true;
        sent_ = 0;
    }

    void Put(const char* data, size_t length) {
        PGconn* pg = conn_.Handle();
        while (length > 0) {
            const int piece = static_cast<int>(std::min<size_t>(length, 1u << 30));
            if (PQputCopyData(pg, data, piece) != 1) throw ConnectionError(pg, "Sending COPY data");
            data += piece;
            length -= static_cast<size_t>(piece);
        }
    }

    void Send() {
        Put(buffer_.data() + sent_, buffer_.size() - sent_);
        sent_ = buffer_.size();
    }

    // Ends the open COPY; the server's failure of it, if any.
    std::optional<EDbError> End() {
        open_ = false;
        PGconn* pg = conn_.Handle();
        if (PQputCopyEnd(pg, nullptr) != 1) throw ConnectionError(pg, "Ending a COPY");
        std::optional<EDbError> failure;
        bool answered = false;
        while (TResult r{conn_.NextResult()}) {
            answered = true;
            const ExecStatusType status = PQresultStatus(r.get());
            if (status != PGRES_COMMAND_OK && !failure) failure = ResultError(r.get());
        }
        if (!answered && !failure) failure = ConnectionError(pg, "Ending a COPY");
        return failure;
    }

    // The rows of a failed COPY, one COPY each, until one fails again.
    void Replay() {
        const size_t lines = lineStarts_.size();
        for (size_t i = 0; i < lines; ++i) {
            const size_t from = lineStarts_[i];
            const size_t to = i + 1 < lines ? lineStarts_[i + 1] : buffer_.size();
            Open();
            Put(buffer_.data() + from, to - from);
            if (std::optional<EDbError> again = End()) {
                conn_.AfterFailure();
                throw *again;
            }
            ++rows_;
        }
    }

    void Clear() {
        buffer_.clear();
        lineStarts_.clear();
        sent_ = 0;
    }

    TPgConnection& conn_;
    size_t count_;
    int timeout_;  // seconds a COPY may run, 0 none
    std::string copySql_;
    std::vector<bool> integerColumn_;  // per value: its column takes integers
    std::string buffer_;              // the rows of the current COPY, in COPY text
    std::vector<size_t> lineStarts_;  // where each row starts in buffer_
    size_t sent_ = 0;                 // bytes of buffer_ handed to libpq
    bool open_ = false;               // a COPY is in progress on the connection
    long long rows_ = 0;
};

}  // namespace

std::unique_ptr<IDbBulkInsert> TPgConnection::OpenBulkInsert(const TDbBulkTarget& target) {
    Handle();
    if (target.valueCount == 0 || (!target.columns.empty() && target.columns.size() != target.valueCount))
        return IDbConnection::OpenBulkInsert(target);  // raises its own message
    return std::make_unique<TPgBulkInsert>(*this, target);
}

}  // namespace stratum::pgdriver
