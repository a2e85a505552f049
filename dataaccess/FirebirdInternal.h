// What the source files of the Firebird driver share: the statement class, the
// attachment's state, the character set codec and the SQLDA buffers, with the
// failure report all of them raise. Private to the driver: it brings in ibase.h,
// whose SQL_* names collide with the ODBC headers, so no other unit includes it.
#pragma once

#include <ibase.h>
#include <iconv.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/FirebirdDriver.h"

namespace stratum {

namespace fbdriver {

// The failure reported in a status vector, as one EDbError: the engine's message
// lines joined by CR LF (as the platform's client components showed them), the
// SQLSTATE, the most specific error code, and whether a table was missing.
EDbError StatusError(const ISC_STATUS* status, const std::string& prefix = {});

// Converts texts between the program (UTF-8) and the attachment's character set.
class TTextCodec {
public:
    explicit TTextCodec(const std::string& charSet);
    ~TTextCodec();
    TTextCodec(const TTextCodec&) = delete;
    TTextCodec& operator=(const TTextCodec&) = delete;

    bool IsIdentity() const { return mode_ != Mode::Iconv; }

    std::string ToWire(std::string_view utf8) const;
    void FromWire(const char* data, size_t size, std::string& out) const;

private:
    enum class Mode { Identity, Legacy, Iconv };

    void Close();

    // Returns false on a character the target cannot hold; with lenient, such a
    // byte becomes U+FFFD instead.
    static bool Convert(iconv_t cd, std::string_view in, std::string& out, bool lenient);

    Mode mode_ = Mode::Identity;
    bool win1252_ = false;
    iconv_t toWire_ = reinterpret_cast<iconv_t>(-1);
    iconv_t fromWire_ = reinterpret_cast<iconv_t>(-1);
};

// An XSQLDA with room for n variables.
class TSqlda {
public:
    TSqlda() { Resize(1); }
    void Resize(int n) {
        if (n < 1) n = 1;
        mem_.assign(XSQLDA_LENGTH(n), 0);
        Get()->version = SQLDA_VERSION1;
        Get()->sqln = static_cast<ISC_SHORT>(n);
    }
    XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(mem_.data()); }
    int Count() { return Get()->sqld; }
    XSQLVAR& Var(int i) { return Get()->sqlvar[i]; }

private:
    std::vector<char> mem_;
};

}  // namespace fbdriver

struct TFirebirdConnection::TState {
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    int dialect = 1;
    bool explicitTransaction = false;
    int openCursors = 0;
    std::unique_ptr<fbdriver::TTextCodec> codec;
    std::set<TFirebirdStatement*> statements;

    void Check() const {
        if (db == 0) throw EDbError("Database not connected");
    }

    // The attachment's transaction, started when none is running.
    isc_tr_handle* Transaction();

    // Ends the physical transaction; while a result set is open its context is
    // kept (retaining), which keeps the result set readable.
    void End(bool commit);

    // Outside StartTransaction a statement's work is committed at once; when the
    // commit fails (a deferred metadata change, a lock conflict) the work is rolled
    // back, so that no later statement commits it by accident.
    void AutoCommit();

    void CursorClosed(bool finish);
};

// The statement's lifecycle (prepare, execute, fetch, close) is in
// FirebirdStatement.cpp; how its parameters and columns are converted to and from
// the engine's types is in FirebirdValues.cpp.
class TFirebirdStatement final : public IDbStatement {
public:
    TFirebirdStatement(TFirebirdConnection& conn, const std::string& sql);
    ~TFirebirdStatement() override;

    void BindParam(int index, const TDbValue& value) override;
    void ClearParams() override;
    int ParamCount() override { return in_.Count(); }
    bool Execute() override;
    const std::vector<TDbColumn>& Columns() const override { return columns_; }
    bool Fetch(std::vector<TDbValue>& row) override;
    long long RowsAffected() const override { return rowsAffected_; }
    void CloseCursor() override;
    void SetTimeout(int) override {}  // no statement timeouts before Firebird 4

    // Called by the connection before it detaches.
    void Release();

private:
    TFirebirdConnection::TState& State() {
        if (conn_ == nullptr || stmt_ == 0) throw EDbError("Database not connected");
        return *conn_->s_;
    }
    bool ExecuteNow();
    void Describe(const std::string& sqlText);
    void SetUpOutput();
    void FillParams(TFirebirdConnection::TState& s);
    void ReadRow(TFirebirdConnection::TState& s, std::vector<TDbValue>& row);
    void ReadBlob(TFirebirdConnection::TState& s, ISC_QUAD& id, TDbValue& value, bool text);
    ISC_QUAD WriteBlob(TFirebirdConnection::TState& s, std::string_view bytes);
    long long RecordCount();
    void CloseCursorInternal(bool finish);

    TFirebirdConnection* conn_;
    isc_stmt_handle stmt_ = 0;
    int type_ = 0;
    fbdriver::TSqlda in_, out_;
    std::vector<std::vector<char>> inBuf_, outBuf_;
    std::vector<short> inInd_, outInd_;
    std::vector<ISC_QUAD> inBlobs_;
    // What the engine described for each parameter; the variables themselves are
    // rewritten for every execution with the type of the value bound.
    struct TParamDesc {
        short type, subtype, scale, len;
    };
    std::vector<TParamDesc> inDesc_;
    std::vector<TDbValue> params_;
    std::vector<TDbColumn> columns_;
    std::vector<int> textCharset_;  // per column: character set of a text column, -1 otherwise
    bool cursorOpen_ = false;
    bool singletonPending_ = false;
    std::vector<TDbValue> singletonRow_;
    long long rowsAffected_ = -1;
};

}  // namespace stratum
