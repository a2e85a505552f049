// The identifier functions of the query function table: ENCRYPTVAMPID and
// ENCRYPTID (an identifier encrypted with the key set's cipher, then numbered by
// the suite database's identifier lookup), RJENCRYPTIDTOSTR and RJDECRYPTSTR.
//
// The lookup gives each encrypted identifier of a key set one number, the same
// on every run; the suite database holds the numbers (VKENCRYPTIDS) and hands
// out a new one for an identifier it has not seen. The statement that asks is
// the one of the suite database's own type (the database it runs on), whatever
// host database the function's statement reads.
#include <unordered_map>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/QueryFunc.h"
#include "dataaccess/QueryFuncClasses.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

// Distinct identifiers remembered per function; beyond this the memory starts again.
constexpr size_t kLookupMemo = 200000;

// A key-set identifier below 0: the query's key set is not in the settings.
void RequireKeySet(const TQueryFunc& f, const TQueryFuncContext& c) {
    if (c.KeySetID() < 0)
        throw EStratumError("Function " + f.Name() + ": no key set named \"" + c.KeySetName() +
                            "\" is in the runner settings ([KeySets])");
}

// The lookup of an encrypted identifier on the suite database: an optional
// command that makes sure the identifier has its number, then the select that
// gives it. ":param1" is the encrypted text in both.
struct TLookupSQL {
    std::vector<std::string> command;
    std::vector<std::string> select;
};

TLookupSQL LookupSQL(const THostDataBase& suite, int keySetID) {
    const std::string id = std::to_string(keySetID);
    TLookupSQL sql;
    if (suite.Interface() == TDbInterface::Sqlite) {
        // SQLite has no stored procedures: the two halves of the procedure.
        sql.command = {"INSERT OR IGNORE INTO VKENCRYPTIDS (LICENSEID, ENCRYPTSTR)", "VALUES (" + id + ", :param1)"};
        sql.select = {"SELECT ENCRYPTID FROM VKENCRYPTIDS", "WHERE LICENSEID = " + id + " AND ENCRYPTSTR = :param1"};
        return sql;
    }
    switch (suite.DbType()) {
        case TDbType::Firebird:
            sql.select = {"select encryptid", "from lookup_encryptid(:param1, " + id + " )"};
            break;
        case TDbType::SqlServer:
        case TDbType::SqlServerBritish:
            sql.select = {"DECLARE @encid INT",
                          "EXECUTE LOOKUP_ENCRYPTID @encryptstr = :param1, @licenseid = " + id +
                              ", @encryptid = @encid OUTPUT",
                          "select ENCRYPTID = @encid"};
            break;
        case TDbType::PostgreSql:
            sql.select = {"select lookup_encryptid", "from stratum.lookup_encryptid(:param1, " + id + " )"};
            break;
        default:
            break;
    }
    return sql;
}

// ENCRYPTVAMPID and ENCRYPTID: the number of the encrypted identifier.
class TCryptLookupFunc : public TQueryFunc {
public:
    TCryptLookupFunc(TQueryFuncContext& c, const std::string& text, bool vamp) : TQueryFunc(c, text), vamp_(vamp) {
        SetErrorText(vamp ? "Error performing VAMP entity encryption" : "Error performing ID encryption");
        RequireKeySet(*this, c);
        cipher_ = &c.IdCipher(Name());
        THostDataBase* suite = c.Services().suiteDatabase;
        if (!suite) Fail(" needs the suite database for its identifier lookup");
        sql_ = LookupSQL(*suite, c.KeySetID());
        if (sql_.select.empty())
            Fail(" has no identifier lookup on a suite database of type " + std::to_string(suite->IntDBType()));
        lookup_ = std::make_unique<TVkQuery>(*suite);
        if (!sql_.command.empty()) {
            command_ = std::make_unique<TVkQuery>(*suite);
            command_->SetParamSQL(sql_.command);
        }
        lookup_->SetParamSQL(sql_.select);
        SetOutput(TFieldType::Integer, 0, "ENCRYPTID");
    }

protected:
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        const TField& in = Input(ds);
        const std::string plain = vamp_ ? std::to_string(Base64ToInteger(in.AsString())) : in.AsString();
        const std::string encrypted = cipher_->EncryptString(plain);
        // Rows repeat identifiers (a patient's many events): one round trip each.
        if (const auto found = memo_.find(encrypted); found != memo_.end()) {
            value = found->second;
            return;
        }
        const TDbValue number = Lookup(encrypted);
        if (memo_.size() >= kLookupMemo) memo_.clear();
        memo_.emplace(encrypted, number);
        value = number;
    }

private:
    TDbValue Lookup(const std::string& encrypted) {
        lookup_->Close();
        lookup_->StartTransaction();
        TDbValue number;
        try {
            number = SelectNumber(encrypted);
            // The insert runs only for an identifier the suite has not numbered:
            // one that is ignored still takes a number of the AUTOINCREMENT
            // sequence, and nightly runs over the same people would use it up.
            if (number.IsNull() && command_) {
                command_->Params().SetParamValue(0, TDbValue::Text(encrypted));
                command_->ExecNoCommit();
                number = SelectNumber(encrypted);
            }
            lookup_->Commit();
        } catch (...) {
            lookup_->Close();
            lookup_->Rollback();
            throw;
        }
        return number;
    }

    TDbValue SelectNumber(const std::string& encrypted) {
        TDbValue number;
        lookup_->Params().SetParamValue(0, TDbValue::Text(encrypted));
        lookup_->Open();
        TDataSet& rows = lookup_->GetDataset();
        if (!rows.Eof() && rows.FieldCount() > 0 && !rows.Fields(0).IsNull())
            number.SetInt(rows.Fields(0).AsLargeInt());
        lookup_->Close();
        return number;
    }

    bool vamp_;
    const IIdCipher* cipher_ = nullptr;
    TLookupSQL sql_;
    std::unique_ptr<TVkQuery> command_;
    std::unique_ptr<TVkQuery> lookup_;
    std::unordered_map<std::string, TDbValue> memo_;
};

// RJENCRYPTIDTOSTR and RJDECRYPTSTR: the cipher's text operations. Argument 1
// that is no field of the data set is the value itself (quotes removed).
class TRijndaelFunc : public TQueryFunc {
public:
    TRijndaelFunc(TQueryFuncContext& c, const std::string& text, bool decrypt)
        : TQueryFunc(c, text), decrypt_(decrypt) {
        SetErrorText(decrypt ? "Error performing ID Rijndael Decryption" : "Error performing ID Rijndael encryption");
        RequireKeySet(*this, c);
        cipher_ = &c.IdCipher(Name());
        literal_ = ReplaceAll(InputField(), "'", "");
        SetOutput(TFieldType::String, 60, decrypt ? "DECRYPTID" : "ENCRYPTID");
    }

protected:
    // Argument 1 may be a value rather than a field.
    bool NullInputGivesNull() const override { return false; }
    void Evaluate(TDataSet& ds, TDbValue& value) override {
        std::string text;
        if (const TField* in = FindField(inputRef_, InputField(), ds)) {
            if (in->IsNull()) {
                value.SetNull();
                return;
            }
            text = in->AsString();
        } else {
            // A constant: the same result on every row.
            if (!literalDone_) {
                literalResult_ = Apply(literal_);
                literalDone_ = true;
            }
            value.SetText(literalResult_);
            return;
        }
        value.SetText(Apply(text));
    }

private:
    std::string Apply(const std::string& text) const {
        return decrypt_ ? cipher_->DecryptString(Trim(text)) : cipher_->EncryptString(text);
    }

    bool decrypt_;
    const IIdCipher* cipher_ = nullptr;
    std::string literal_;
    bool literalDone_ = false;
    std::string literalResult_;
    TFieldRef inputRef_;
};

class TCryptVAMPIDFunc : public TCryptLookupFunc {
public:
    TCryptVAMPIDFunc(TQueryFuncContext& c, const std::string& text) : TCryptLookupFunc(c, text, true) {}
};

class TCryptIDFunc : public TCryptLookupFunc {
public:
    TCryptIDFunc(TQueryFuncContext& c, const std::string& text) : TCryptLookupFunc(c, text, false) {}
};

class TRijndaelDecryptFunc : public TRijndaelFunc {
public:
    TRijndaelDecryptFunc(TQueryFuncContext& c, const std::string& text) : TRijndaelFunc(c, text, true) {}
};

class TRijndaelIDFunc : public TRijndaelFunc {
public:
    TRijndaelIDFunc(TQueryFuncContext& c, const std::string& text) : TRijndaelFunc(c, text, false) {}
};

}  // namespace

std::span<const TQueryFuncEntry> IdQueryFuncs() {
    static const TQueryFuncEntry entries[] = {
        {"ENCRYPTVAMPID", MakeQueryFunc<TCryptVAMPIDFunc>},
        {"ENCRYPTID", MakeQueryFunc<TCryptIDFunc>},
        {"RJDECRYPTSTR", MakeQueryFunc<TRijndaelDecryptFunc>},
        {"RJENCRYPTIDTOSTR", MakeQueryFunc<TRijndaelIDFunc>},
    };
    return entries;
}

}  // namespace stratum
