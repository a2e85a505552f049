// The Firebird attachment: attaching and creating databases, the one transaction
// the attachment keeps (see FirebirdDriver.h for when it commits), cancelling and
// detaching. Statements reach the transaction through TState, so the rules for
// starting and ending it are written once, here.
#include <memory>
#include <string>

#include "dataaccess/FirebirdInternal.h"
#include "functions/StringFuncs.h"

namespace stratum {

using fbdriver::StatusError;
using fbdriver::TTextCodec;

namespace {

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

}  // namespace

// ---------------------------------------------------------------------------
// The attachment's transaction

isc_tr_handle* TFirebirdConnection::TState::Transaction() {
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

void TFirebirdConnection::TState::End(bool commit) {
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

void TFirebirdConnection::TState::AutoCommit() {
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

void TFirebirdConnection::TState::CursorClosed(bool finish) {
    if (openCursors > 0) --openCursors;
    if (finish && openCursors == 0 && !explicitTransaction && tr != 0) AutoCommit();
}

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
    const std::string charSet = Trim(options.charSet);
    const bool noCharSet = charSet.empty() || AsciiUpperCase(charSet) == "NONE";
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

std::unique_ptr<IDbConnection> OpenFirebirdConnection(const TFirebirdConnectOptions& options) {
    return std::make_unique<TFirebirdConnection>(options);
}

}  // namespace stratum
