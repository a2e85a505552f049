#include "dataaccess/FirebirdDriver.h"

#include <ibase.h>
#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "dataaccess/DateCodec.h"
#include "functions/TextEncoding.h"

namespace stratum {

namespace {

// ISC_DATE counts days from 17 November 1858; the platform's day 0 is 30 December
// 1899, day 15018 of that count. ISC_TIME counts 1/10000 seconds.
constexpr long kPlatformDay0 = 15018;
constexpr double kTimeUnitsPerDay = 864000000.0;

// Character set ids of the engine that matter here.
constexpr int kCsOctets = 1;
// The attachment's own character set, resolved by the engine.
constexpr int kCsDynamic = 127;

// Most character sets use one byte per character; the multi-byte ones report
// their column widths in bytes, which are turned back into characters.
int BytesPerCharacter(int charsetId) {
    switch (charsetId) {
        case 3: return 3;   // UNICODE_FSS
        case 4: return 4;   // UTF8
        case 5: case 6: case 44: case 56: case 57: case 67: case 68: return 2;
        case 69: return 4;  // GB18030
        default: return 1;
    }
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// The failure reported in a status vector, as one EDbError: the engine's message
// lines joined by CR LF (as the platform's client components showed them), the
// SQLSTATE, the most specific error code, and whether a table was missing.
EDbError StatusError(const ISC_STATUS* status, const std::string& prefix = {}) {
    std::string message = prefix;
    char line[1024];
    const ISC_STATUS* pv = status;
    while (fb_interpret(line, sizeof line, &pv) > 0) {
        if (!message.empty()) message += "\r\n";
        message += line;
    }
    // Names inside the message come in the attachment's character set; the
    // program's texts are UTF-8.
    if (!IsValidUtf8(message)) message = Windows1252ToUtf8(message);
    char state[6] = {0};
    fb_sqlstate(state, status);
    std::string sqlState(state, strnlen(state, 5));

    // The vector is a run of (kind, value) pairs; the generic wrappers "Dynamic
    // SQL Error" and "SQL error code" say nothing about the cause, the code after
    // them does.
    long code = 0;
    bool missing = sqlState == "42S02";
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        const ISC_STATUS value = *p++;
        if (kind == isc_arg_cstring) ++p;  // length, then the pointer
        if (kind != isc_arg_gds) continue;
        if (value == isc_dsql_relation_err || value == isc_dsql_table_not_found ||
            value == isc_dyn_table_not_found)
            missing = true;
        if (code == 0 && value != isc_dsql_error && value != isc_sqlerr) code = value;
    }
    if (code == 0) code = status[1];
    return EDbError(message, sqlState, code, missing);
}

// Parameter blocks: a version byte followed by (tag, length, bytes) items.
class TParamBlock {
public:
    explicit TParamBlock(char version) : bytes_(1, version) {}
    void AddString(char tag, const std::string& value) {
        if (value.size() > 255) throw EDbError("Connection parameter too long");
        bytes_ += tag;
        bytes_ += static_cast<char>(value.size());
        bytes_ += value;
    }
    void AddInt(char tag, int value) {
        bytes_ += tag;
        bytes_ += static_cast<char>(4);
        for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    void AddByte(char tag, char value) {
        bytes_ += tag;
        bytes_ += static_cast<char>(1);
        bytes_ += value;
    }
    void AddTag(char tag) { bytes_ += tag; }
    const char* Data() const { return bytes_.data(); }
    short Size() const { return static_cast<short>(bytes_.size()); }

private:
    std::string bytes_;
};

// Converts texts between the program (UTF-8) and the attachment's character set.
class TTextCodec {
public:
    explicit TTextCodec(const std::string& charSet) {
        const std::string cs = Upper(Trimmed(charSet));
        if (cs.empty() || cs == "NONE" || cs == "OCTETS") {
            mode_ = Mode::Legacy;
            return;
        }
        if (cs == "UTF8" || cs == "UTF-8" || cs == "UNICODE_FSS" || cs == "ASCII") {
            mode_ = Mode::Identity;
            return;
        }
        if (cs == "WIN1252") win1252_ = true;
        std::string name = cs;
        if (cs.rfind("WIN", 0) == 0) name = "CP" + cs.substr(3);
        else if (cs.rfind("DOS", 0) == 0) name = "CP" + cs.substr(3);
        else if (cs.rfind("ISO8859_", 0) == 0) name = "ISO-8859-" + cs.substr(8);
        else if (cs == "KOI8R") name = "KOI8-R";
        else if (cs == "KOI8U") name = "KOI8-U";
        toWire_ = iconv_open(name.c_str(), "UTF-8");
        fromWire_ = iconv_open("UTF-8", name.c_str());
        if (toWire_ == reinterpret_cast<iconv_t>(-1) || fromWire_ == reinterpret_cast<iconv_t>(-1)) {
            Close();
            throw EDbError("Character set " + charSet + " is not supported by this client");
        }
        mode_ = Mode::Iconv;
    }
    ~TTextCodec() { Close(); }
    TTextCodec(const TTextCodec&) = delete;
    TTextCodec& operator=(const TTextCodec&) = delete;

    bool IsIdentity() const { return mode_ != Mode::Iconv; }

    std::string ToWire(std::string_view utf8) const {
        if (mode_ != Mode::Iconv) return std::string(utf8);
        std::string out;
        if (!Convert(toWire_, utf8, out, false))
            throw EDbError("Cannot transliterate character between character sets");
        return out;
    }

    void FromWire(const char* data, size_t size, std::string& out) const {
        const std::string_view in(data, size);
        switch (mode_) {
            case Mode::Identity:
                out.assign(data, size);
                return;
            case Mode::Legacy:
                if (IsValidUtf8(in)) out.assign(data, size);
                else out = Windows1252ToUtf8(in);
                return;
            case Mode::Iconv:
                if (win1252_) {  // the shared decoder also maps the bytes iconv leaves undefined
                    out = Windows1252ToUtf8(in);
                    return;
                }
                Convert(fromWire_, in, out, true);
                return;
        }
    }

private:
    enum class Mode { Identity, Legacy, Iconv };

    void Close() {
        if (toWire_ != reinterpret_cast<iconv_t>(-1)) iconv_close(toWire_);
        if (fromWire_ != reinterpret_cast<iconv_t>(-1)) iconv_close(fromWire_);
        toWire_ = fromWire_ = reinterpret_cast<iconv_t>(-1);
    }

    // Returns false on a character the target cannot hold; with lenient, such a
    // byte becomes U+FFFD instead.
    static bool Convert(iconv_t cd, std::string_view in, std::string& out, bool lenient) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.clear();
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buf[4096];
        while (srcLeft > 0) {
            char* dst = buf;
            size_t dstLeft = sizeof buf;
            const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, static_cast<size_t>(dst - buf));
            if (r == static_cast<size_t>(-1)) {
                if (errno == E2BIG) continue;
                if (!lenient) return false;
                out += "\xEF\xBF\xBD";
                ++src;
                --srcLeft;
            }
        }
        return true;
    }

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

double DayNumber(ISC_DATE date, ISC_TIME time) {
    const double whole = static_cast<double>(static_cast<long>(date) - kPlatformDay0);
    const double frac = time / kTimeUnitsPerDay;
    // Before day 0 the time of day is a positive fraction after the negative day.
    return whole >= 0 ? whole + frac : whole - frac;
}

void SplitDayNumber(double days, ISC_DATE& date, ISC_TIME& time) {
    double whole = std::trunc(days);
    long long units = std::llround(std::fabs(days - whole) * kTimeUnitsPerDay);
    if (units >= static_cast<long long>(kTimeUnitsPerDay)) {
        units -= static_cast<long long>(kTimeUnitsPerDay);
        whole += days >= 0 ? 1 : -1;
    }
    date = static_cast<ISC_DATE>(static_cast<long>(whole) + kPlatformDay0);
    time = static_cast<ISC_TIME>(units);
}

const double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                               1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

double Scaled(long long v, int scale) {
    const int s = -scale;
    if (s <= 0) return static_cast<double>(v);
    return static_cast<double>(v) / (s < 19 ? kPowersOfTen[s] : std::pow(10.0, s));
}

}  // namespace

struct TFirebirdConnection::TState {
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    int dialect = 1;
    bool explicitTransaction = false;
    int openCursors = 0;
    std::unique_ptr<TTextCodec> codec;
    std::set<TFirebirdStatement*> statements;

    void Check() const {
        if (db == 0) throw EDbError("Database not connected");
    }

    isc_tr_handle* Transaction() {
        Check();
        if (tr == 0) {
            TParamBlock tpb(isc_tpb_version3);
            tpb.AddTag(isc_tpb_write);
            tpb.AddTag(isc_tpb_read_committed);
            tpb.AddTag(isc_tpb_rec_version);
            tpb.AddTag(isc_tpb_nowait);
            ISC_STATUS_ARRAY status;
            if (isc_start_transaction(status, &tr, 1, &db, static_cast<unsigned short>(tpb.Size()),
                                      tpb.Data()))
                throw StatusError(status);
        }
        return &tr;
    }

    // Ends the physical transaction; while a result set is open its context is
    // kept (retaining), which keeps the result set readable.
    void End(bool commit) {
        if (tr == 0) return;
        ISC_STATUS_ARRAY status;
        if (openCursors > 0) {
            if (commit ? isc_commit_retaining(status, &tr) : isc_rollback_retaining(status, &tr))
                throw StatusError(status);
        } else {
            if (commit ? isc_commit_transaction(status, &tr) : isc_rollback_transaction(status, &tr))
                throw StatusError(status);
            tr = 0;
        }
    }

    // Outside StartTransaction a statement's work is committed at once; when the
    // commit fails (a deferred metadata change, a lock conflict) the work is rolled
    // back, so that no later statement commits it by accident.
    void AutoCommit() {
        if (explicitTransaction) return;
        try {
            End(true);
        } catch (const EDbError&) {
            try {
                End(false);
            } catch (const EDbError&) {
            }
            throw;
        }
    }

    void CursorClosed(bool finish) {
        if (openCursors > 0) --openCursors;
        if (finish && openCursors == 0 && !explicitTransaction && tr != 0) AutoCommit();
    }
};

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
    TSqlda in_, out_;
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

// ---------------------------------------------------------------------------
// Connection

TFirebirdConnection::TFirebirdConnection() : s_(std::make_unique<TState>()) {}

TFirebirdConnection::TFirebirdConnection(const TFirebirdConnectOptions& options)
    : s_(std::make_unique<TState>()) {
    Attach(options, false, {});
}

std::unique_ptr<TFirebirdConnection> TFirebirdConnection::CreateDatabase(
    const TFirebirdConnectOptions& options, const TFirebirdCreateOptions& create) {
    std::unique_ptr<TFirebirdConnection> conn(new TFirebirdConnection());
    conn->Attach(options, true, create);
    return conn;
}

void TFirebirdConnection::Attach(const TFirebirdConnectOptions& options, bool create,
                                 const TFirebirdCreateOptions& createOptions) {
    if (options.sqlDialect != 1 && options.sqlDialect != 3)
        throw EDbError("SQL dialect " + std::to_string(options.sqlDialect) + " is not supported");
    const std::string charSet = Trimmed(options.charSet);
    const bool noCharSet = charSet.empty() || Upper(charSet) == "NONE";
    s_->codec = std::make_unique<TTextCodec>(noCharSet ? std::string("NONE") : charSet);
    s_->dialect = options.sqlDialect;

    TParamBlock dpb(isc_dpb_version1);
    if (!options.user.empty()) dpb.AddString(isc_dpb_user_name, options.user);
    if (!options.password.empty()) dpb.AddString(isc_dpb_password, options.password);
    if (!noCharSet) dpb.AddString(isc_dpb_lc_ctype, charSet);
    dpb.AddInt(isc_dpb_sql_dialect, options.sqlDialect);
    if (create) {
        dpb.AddInt(isc_dpb_page_size, createOptions.pageSize);
        if (!createOptions.defaultCharSet.empty())
            dpb.AddString(isc_dpb_set_db_charset, createOptions.defaultCharSet);
        dpb.AddInt(isc_dpb_force_write, createOptions.forcedWrites ? 1 : 0);
    }

    ISC_STATUS_ARRAY status;
    const std::string path = s_->codec->ToWire(options.database);
    if (create) {
        if (isc_create_database(status, 0, path.c_str(), &s_->db, dpb.Size(), dpb.Data(), 0))
            throw StatusError(status);
    } else {
        if (isc_attach_database(status, 0, path.c_str(), &s_->db, dpb.Size(), dpb.Data()))
            throw StatusError(status);
    }
}

TFirebirdConnection::~TFirebirdConnection() {
    try {
        Disconnect();
    } catch (const std::exception&) {
        // Nothing more can be done for a connection that fails while closing.
    }
}

bool TFirebirdConnection::Connected() const { return s_->db != 0; }
bool TFirebirdConnection::InTransaction() const { return s_->explicitTransaction; }
int TFirebirdConnection::SqlDialect() const { return s_->dialect; }

void TFirebirdConnection::Disconnect() {
    if (s_->db == 0) return;
    // Off the cancel switch before the attachment handle goes.
    LeaveCancelSwitch();
    const auto statements = s_->statements;
    for (TFirebirdStatement* st : statements) st->Release();
    s_->statements.clear();
    s_->openCursors = 0;
    ISC_STATUS_ARRAY status;
    if (s_->tr != 0) {
        // Work of an unfinished StartTransaction is dropped, as for any client
        // that goes away; outside one, everything is committed already.
        isc_rollback_transaction(status, &s_->tr);
        s_->tr = 0;
    }
    s_->explicitTransaction = false;
    const ISC_STATUS rc = isc_detach_database(status, &s_->db);
    s_->db = 0;
    if (rc) throw StatusError(status);
}

int TFirebirdConnection::DatabaseDialect() {
    s_->Check();
    const char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char buf[64];
    ISC_STATUS_ARRAY status;
    if (isc_database_info(status, &s_->db, sizeof items, items, sizeof buf, buf))
        throw StatusError(status);
    if (buf[0] != isc_info_db_sql_dialect) return 1;
    const short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
    return static_cast<int>(isc_vax_integer(buf + 3, len));
}

void TFirebirdConnection::DropDatabase() {
    s_->Check();
    LeaveCancelSwitch();
    const auto statements = s_->statements;
    for (TFirebirdStatement* st : statements) st->Release();
    s_->statements.clear();
    s_->openCursors = 0;
    ISC_STATUS_ARRAY status;
    if (s_->tr != 0) {
        isc_rollback_transaction(status, &s_->tr);
        s_->tr = 0;
    }
    s_->explicitTransaction = false;
    if (isc_drop_database(status, &s_->db)) throw StatusError(status);
    s_->db = 0;
}

std::string TFirebirdConnection::InterruptRun(void*) {
    // The engine takes a cancel of the attachment's current request from any
    // thread; the handle stays valid until Disconnect has left the switch.
    isc_db_handle db = s_->db;
    if (db == 0) return {};
    ISC_STATUS_ARRAY status;
    if (fb_cancel_operation(status, &db, fb_cancel_raise) == 0) return {};
    // The request ended just before the cancel arrived.
    if (status[1] == isc_nothing_to_cancel) return {};
    return StatusError(status, "Could not cancel the statement:").what();
}

std::unique_ptr<IDbStatement> TFirebirdConnection::Prepare(const std::string& sql) {
    s_->Check();
    return std::make_unique<TFirebirdStatement>(*this, sql);
}

void TFirebirdConnection::StartTransaction() {
    s_->Check();
    if (s_->explicitTransaction) throw EDbError("A transaction is already active");
    // The attachment's transaction may already be running for an open result set;
    // it holds nothing uncommitted (outside StartTransaction every change is
    // committed at once), so the group simply continues in it.
    s_->Transaction();
    s_->explicitTransaction = true;
    ++counters_.transactionsStarted;
}

void TFirebirdConnection::Commit() {
    if (!s_->explicitTransaction) return;
    s_->End(true);  // on failure the transaction stays open for the caller's Rollback
    s_->explicitTransaction = false;
    ++counters_.commits;
}

void TFirebirdConnection::Rollback() {
    if (!s_->explicitTransaction) return;
    s_->End(false);
    s_->explicitTransaction = false;
    ++counters_.rollbacks;
}

// ---------------------------------------------------------------------------
// Statement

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

void TFirebirdStatement::SetUpOutput() {
    const int n = out_.Count();
    outBuf_.assign(n, {});
    outInd_.assign(n, 0);
    columns_.clear();
    columns_.reserve(n);
    textCharset_.assign(n, -1);
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = out_.Var(i);
        const int type = v.sqltype & ~1;
        size_t size = v.sqllen;
        if (type == SQL_VARYING) size += sizeof(short);
        if (size == 0) size = 1;
        outBuf_[i].assign(size + 8, 0);  // + room for alignment of numeric types
        v.sqldata = outBuf_[i].data();
        v.sqlind = &outInd_[i];

        TDbColumn c;
        conn_->s_->codec->FromWire(v.aliasname, static_cast<size_t>(v.aliasname_length), c.name);
        if (c.name.empty())
            conn_->s_->codec->FromWire(v.sqlname, static_cast<size_t>(v.sqlname_length), c.name);
        c.nullable = (v.sqltype & 1) != 0;
        const int scale = v.sqlscale;
        auto numeric = [&](int precision, const char* intName) {
            if (scale < 0) {
                c.type = TFieldType::BCD;
                c.precision = precision;
                c.scale = -scale;
                c.declaredType = "NUMERIC(" + std::to_string(precision) + "," +
                                 std::to_string(-scale) + ")";
            } else {
                c.declaredType = intName;
            }
        };
        switch (type) {
            case SQL_TEXT:
            case SQL_VARYING: {
                const int cs = v.sqlsubtype & 0xFF;
                const int chars = v.sqllen / BytesPerCharacter(cs);
                const char* name = type == SQL_TEXT ? "CHAR(" : "VARCHAR(";
                if (cs == kCsOctets) {
                    c.type = type == SQL_TEXT ? TFieldType::Bytes : TFieldType::VarBytes;
                    c.size = v.sqllen;
                    c.declaredType = std::string(name) + std::to_string(v.sqllen) +
                                     ") CHARACTER SET OCTETS";
                } else {
                    c.type = TFieldType::String;
                    c.size = chars;
                    c.declaredType = std::string(name) + std::to_string(chars) + ")";
                    textCharset_[i] = cs;
                }
                break;
            }
            case SQL_SHORT:
                c.type = TFieldType::SmallInt;
                numeric(4, "SMALLINT");
                break;
            case SQL_LONG:
                c.type = TFieldType::Integer;
                numeric(9, "INTEGER");
                break;
            case SQL_INT64:
                c.type = TFieldType::LargeInt;
                numeric(18, "BIGINT");
                break;
            case SQL_FLOAT:
                c.type = TFieldType::Float;
                c.declaredType = "FLOAT";
                break;
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                c.type = TFieldType::Float;
                c.declaredType = "DOUBLE PRECISION";
                break;
            case SQL_TIMESTAMP:
                c.type = TFieldType::DateTime;
                // In dialect 1 a DATE holds a time of day and is this type.
                c.declaredType = conn_->s_->dialect == 1 ? "DATE" : "TIMESTAMP";
                break;
            case SQL_TYPE_DATE:
                c.type = TFieldType::Date;
                c.declaredType = "DATE";
                break;
            case SQL_TYPE_TIME:
                c.type = TFieldType::Time;
                c.declaredType = "TIME";
                break;
            case SQL_BOOLEAN:
                c.type = TFieldType::Boolean;
                c.declaredType = "BOOLEAN";
                break;
            case SQL_BLOB:
                if (v.sqlsubtype == 1) {
                    c.type = TFieldType::Memo;
                    c.declaredType = "BLOB SUB_TYPE TEXT";
                } else {
                    c.type = TFieldType::Blob;
                    c.declaredType = "BLOB SUB_TYPE " + std::to_string(v.sqlsubtype);
                }
                break;
            case SQL_ARRAY:
                c.type = TFieldType::Unknown;
                c.declaredType = "ARRAY";
                break;
            default:
                c.type = TFieldType::Unknown;
                c.declaredType = "TYPE " + std::to_string(type);
                break;
        }
        columns_.push_back(std::move(c));
    }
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

ISC_QUAD TFirebirdStatement::WriteBlob(TFirebirdConnection::TState& s, std::string_view bytes) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    if (isc_create_blob2(status, &s.db, s.Transaction(), &blob, &id, 0, nullptr))
        throw StatusError(status);
    constexpr size_t kSegment = 32768;
    for (size_t pos = 0; pos < bytes.size(); pos += kSegment) {
        const size_t n = std::min(kSegment, bytes.size() - pos);
        if (isc_put_segment(status, &blob, static_cast<unsigned short>(n), bytes.data() + pos)) {
            ISC_STATUS_ARRAY ignored;
            isc_cancel_blob(ignored, &blob);
            throw StatusError(status);
        }
    }
    if (isc_close_blob(status, &blob)) throw StatusError(status);
    return id;
}

void TFirebirdStatement::FillParams(TFirebirdConnection::TState& s) {
    const int n = in_.Count();
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = in_.Var(i);
        const TParamDesc& d = inDesc_[i];
        const TDbValue& p = params_[i];
        std::vector<char>& buf = inBuf_[i];
        short& ind = inInd_[i];
        v.sqlind = &ind;
        const int described = d.type;
        ind = 0;
        auto put = [&](short type, const void* data, size_t size, short subtype = 0, short scale = 0) {
            buf.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
            if (buf.empty()) buf.push_back(0);
            v.sqltype = static_cast<ISC_SHORT>(type | 1);
            v.sqldata = buf.data();
            v.sqllen = static_cast<ISC_SHORT>(size);
            v.sqlsubtype = subtype;
            v.sqlscale = scale;
        };
        auto putText = [&](const std::string& wire, short charset) {
            if (wire.size() > 32767)
                throw EDbError("Parameter " + std::to_string(i + 1) +
                               ": a text of more than 32767 bytes needs a blob column");
            put(SQL_TEXT, wire.data(), wire.size(), charset);
        };
        auto putTimestamp = [&](double days) {
            ISC_DATE date;
            ISC_TIME time;
            SplitDayNumber(days, date, time);
            if (described == SQL_TYPE_DATE) {
                put(SQL_TYPE_DATE, &date, sizeof date);
            } else if (described == SQL_TYPE_TIME) {
                put(SQL_TYPE_TIME, &time, sizeof time);
            } else {
                ISC_TIMESTAMP ts{date, time};
                put(SQL_TIMESTAMP, &ts, sizeof ts);
            }
        };

        if (p.IsNull()) {
            // A null keeps the described type; the engine does not read the data.
            const size_t size = static_cast<size_t>(d.len) + (described == SQL_VARYING ? 2 : 0);
            const std::vector<char> zeros(size + 8, 0);
            put(static_cast<short>(described), zeros.data(), size, d.subtype, d.scale);
            v.sqllen = d.len;
            ind = -1;
            continue;
        }
        if (described == SQL_BLOB) {
            const std::string bytes =
                p.Kind() == TDbValueKind::Blob ? p.Bytes()
                : p.Kind() == TDbValueKind::Text ? s.codec->ToWire(p.Bytes())
                                                 : s.codec->ToWire(p.AsString());
            inBlobs_[i] = WriteBlob(s, bytes);
            put(SQL_BLOB, &inBlobs_[i], sizeof(ISC_QUAD), d.subtype);
            continue;
        }
        const bool describedText = described == SQL_TEXT || described == SQL_VARYING;
        const short textCharset = describedText ? d.subtype : static_cast<short>(kCsDynamic);
        switch (p.Kind()) {
            case TDbValueKind::Null:
                break;
            case TDbValueKind::Integer: {
                const ISC_INT64 x = p.AsInt64();
                if (described == SQL_BOOLEAN) {
                    const FB_BOOLEAN b = x != 0 ? FB_TRUE : FB_FALSE;
                    put(SQL_BOOLEAN, &b, sizeof b);
                } else {
                    put(SQL_INT64, &x, sizeof x);
                }
                break;
            }
            case TDbValueKind::Float: {
                const double x = p.AsFloat();
                put(SQL_DOUBLE, &x, sizeof x);
                break;
            }
            case TDbValueKind::Boolean: {
                if (described == SQL_BOOLEAN) {
                    const FB_BOOLEAN b = p.AsBoolean() ? FB_TRUE : FB_FALSE;
                    put(SQL_BOOLEAN, &b, sizeof b);
                } else {
                    const short x = p.AsBoolean() ? 1 : 0;
                    put(SQL_SHORT, &x, sizeof x);
                }
                break;
            }
            case TDbValueKind::DateTime:
                if (describedText) putText(s.codec->ToWire(dbdate::ToIsoText(p.AsDateTime())), textCharset);
                else putTimestamp(p.AsDateTime());
                break;
            case TDbValueKind::Text:
                // Dates come in the program's own forms (dd/mm/yyyy, ISO); the engine
                // would read dd/mm/yyyy as month first, so they are converted here.
                if (described == SQL_TIMESTAMP || described == SQL_TYPE_DATE || described == SQL_TYPE_TIME)
                    putTimestamp(p.AsDateTime());
                else
                    putText(s.codec->ToWire(p.Bytes()), textCharset);
                break;
            case TDbValueKind::Blob:
                if (p.Bytes().size() > 32767)
                    throw EDbError("Parameter " + std::to_string(i + 1) +
                                   ": a binary value of more than 32767 bytes needs a blob column");
                put(SQL_TEXT, p.Bytes().data(), p.Bytes().size(),
                    describedText ? d.subtype : static_cast<short>(kCsOctets));
                break;
        }
    }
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

void TFirebirdStatement::ReadBlob(TFirebirdConnection::TState& s, ISC_QUAD& id, TDbValue& value,
                                  bool text) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    if (isc_open_blob2(status, &s.db, s.Transaction(), &blob, &id, 0, nullptr)) throw StatusError(status);
    std::string bytes;
    char chunk[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof chunk, chunk);
        if (rc == 0 || rc == isc_segment) {
            bytes.append(chunk, got);
            continue;
        }
        if (rc == isc_segstr_eof) break;
        ISC_STATUS_ARRAY ignored;
        isc_close_blob(ignored, &blob);
        throw StatusError(status);
    }
    if (isc_close_blob(status, &blob)) throw StatusError(status);
    if (text) {
        s.codec->FromWire(bytes.data(), bytes.size(), value.Buffer());
        value.SetTextKind();
    } else {
        value.Buffer().swap(bytes);
        value.SetBlobKind();
    }
}

void TFirebirdStatement::ReadRow(TFirebirdConnection::TState& s, std::vector<TDbValue>& row) {
    const int n = out_.Count();
    row.resize(n);
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = out_.Var(i);
        TDbValue& value = row[i];
        if ((v.sqltype & 1) && outInd_[i] < 0) {
            value.SetNull();
            continue;
        }
        const char* data = v.sqldata;
        switch (v.sqltype & ~1) {
            case SQL_TEXT:
            case SQL_VARYING: {
                size_t len = static_cast<size_t>(v.sqllen);
                if ((v.sqltype & ~1) == SQL_VARYING) {
                    short l;
                    std::memcpy(&l, data, sizeof l);
                    len = static_cast<size_t>(l);
                    data += sizeof(short);
                }
                if (textCharset_[i] < 0) {
                    value.Buffer().assign(data, len);
                    value.SetBlobKind();
                } else {
                    std::string& text = value.Buffer();
                    s.codec->FromWire(data, len, text);
                    if ((v.sqltype & ~1) == SQL_TEXT && BytesPerCharacter(textCharset_[i]) > 1) {
                        // A CHAR(n) of a multi-byte set comes padded to n times the
                        // widest character; its value is n characters.
                        size_t chars = 0;
                        for (char ch : text)
                            if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
                        const size_t width = static_cast<size_t>(columns_[i].size);
                        while (chars > width && !text.empty() && text.back() == ' ') {
                            text.pop_back();
                            --chars;
                        }
                    }
                    value.SetTextKind();
                }
                break;
            }
            case SQL_SHORT: {
                ISC_SHORT x;
                std::memcpy(&x, data, sizeof x);
                if (v.sqlscale < 0) value.SetFloat(Scaled(x, v.sqlscale));
                else value.SetInt(x);
                break;
            }
            case SQL_LONG: {
                ISC_LONG x;
                std::memcpy(&x, data, sizeof x);
                if (v.sqlscale < 0) value.SetFloat(Scaled(x, v.sqlscale));
                else value.SetInt(x);
                break;
            }
            case SQL_INT64: {
                ISC_INT64 x;
                std::memcpy(&x, data, sizeof x);
                if (v.sqlscale < 0) value.SetFloat(Scaled(x, v.sqlscale));
                else value.SetInt(x);
                break;
            }
            case SQL_FLOAT: {
                float x;
                std::memcpy(&x, data, sizeof x);
                value.SetFloat(x);
                break;
            }
            case SQL_DOUBLE:
            case SQL_D_FLOAT: {
                double x;
                std::memcpy(&x, data, sizeof x);
                value.SetFloat(x);
                break;
            }
            case SQL_TIMESTAMP: {
                ISC_TIMESTAMP ts;
                std::memcpy(&ts, data, sizeof ts);
                value.SetDateTime(DayNumber(ts.timestamp_date, ts.timestamp_time));
                break;
            }
            case SQL_TYPE_DATE: {
                ISC_DATE d;
                std::memcpy(&d, data, sizeof d);
                value.SetDateTime(DayNumber(d, 0));
                break;
            }
            case SQL_TYPE_TIME: {
                ISC_TIME t;
                std::memcpy(&t, data, sizeof t);
                value.SetDateTime(t / kTimeUnitsPerDay);
                break;
            }
            case SQL_BOOLEAN:
                value.SetBool(*reinterpret_cast<const unsigned char*>(data) != 0);
                break;
            case SQL_BLOB: {
                ISC_QUAD id;
                std::memcpy(&id, data, sizeof id);
                ReadBlob(s, id, value, v.sqlsubtype == 1);
                break;
            }
            case SQL_NULL:
                value.SetNull();
                break;
            default:
                throw EDbError("Column " + columns_[i].name + ": the type " + columns_[i].declaredType +
                               " cannot be read");
        }
    }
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

std::vector<std::string> SplitFirebirdScript(const std::string& s) {
    std::vector<std::string> out;
    std::string terminator = ";";
    std::string cur;
    auto flush = [&] {
        const std::string statement = Trimmed(cur);
        cur.clear();
        if (statement.empty()) return;
        // SET TERM <new>: the rest of the script ends its statements with <new>.
        const std::string upper = Upper(statement);
        if (upper.rfind("SET", 0) == 0) {
            size_t p = 3;
            const size_t afterSet = p;
            while (p < upper.size() && static_cast<unsigned char>(upper[p]) <= ' ') ++p;
            if (p > afterSet && upper.compare(p, 4, "TERM") == 0) {
                size_t q = p + 4;
                const size_t afterTerm = q;
                while (q < statement.size() && static_cast<unsigned char>(statement[q]) <= ' ') ++q;
                if (q > afterTerm && q < statement.size()) {
                    size_t e = q;
                    while (e < statement.size() && static_cast<unsigned char>(statement[e]) > ' ') ++e;
                    terminator = statement.substr(q, e - q);
                    return;
                }
            }
        }
        out.push_back(statement);
    };
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            size_t e = s.find(c, i + 1);
            e = e == std::string::npos ? n : e + 1;  // '' inside a text closes and reopens: same result
            cur.append(s, i, e - i);
            i = e;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            const size_t e = s.find('\n', i);
            i = e == std::string::npos ? n : e + 1;
            cur += '\n';
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string::npos ? n : e + 2;
            cur += ' ';
        } else if (s.compare(i, terminator.size(), terminator) == 0) {
            i += terminator.size();
            flush();
        } else {
            cur += c;
            ++i;
        }
    }
    flush();
    return out;
}

std::unique_ptr<IDbConnection> OpenFirebirdConnection(const TFirebirdConnectOptions& options) {
    return std::make_unique<TFirebirdConnection>(options);
}

}  // namespace stratum
