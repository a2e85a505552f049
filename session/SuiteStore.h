// TSuiteStore: the suite database's own tables as the session uses them: the
// PARAMS table, the file tables (VKINPUTFILES, VKOUTPUTFILES), the users'
// permissions and stored passwords, and the numbers of temporary tables; and
// one-line SQL on the suite database.
//
// Table and column names follow the suite database's form: quoted, and for
// tables in the stratum schema, on PostgreSQL (type 7); plain otherwise.
//
// Owns nothing: it works on the session's suite database, which outlives it.
#pragma once

#include <functional>
#include <string>

#include "dataaccess/DbValue.h"
#include "dataaccess/HostDataBase.h"

namespace stratum {

class TPermissions;

class TSuiteStore {
public:
    // passphrase: the key of the stored user passwords (a runner setting).
    // showError: how a failure that must not stop the caller is reported.
    TSuiteStore(THostDataBase& suite, std::string passphrase,
                std::function<void(const std::string& message, int number)> showError);
    TSuiteStore(const TSuiteStore&) = delete;
    TSuiteStore& operator=(const TSuiteStore&) = delete;

    THostDataBase& Database() const { return suite_; }

    bool ExecSQL(const std::string& sql);
    bool TableExists(const std::string& name);
    long long SelectInt(const std::string& sql);
    TDbValue SelectValue(const std::string& sql);
    // "VKTT" + a number the suite database hands out once.
    std::string NewTempTableName();

    // The PARAMS table.
    std::string GetParam(const std::string& section, const std::string& name, const std::string& def);
    int GetParamInt(const std::string& section, const std::string& name, int def);
    void SetParam(const std::string& section, const std::string& name, const std::string& value);
    void SetParamInt(const std::string& section, const std::string& name, int value);

    // File storage in the suite database.
    bool StoreInputFile(const std::string& fileName, const std::string& text);
    bool ReadInputFile(const std::string& fileName, std::string& text);
    bool StoreOutputFile(const std::string& fileName, const std::string& localPath);
    bool ReadOutputFile(const std::string& fileName, const std::string& localPath);
    bool StoreScriptFile(const std::string& fileName, const std::string& localPath);

    // A user's permission rows from VKSQLPERMISSIONS.
    bool LoadPermissions(TPermissions& permissions, int userID, std::string& message);
    // Whether the password given is the user's stored password. Any failure,
    // a missing row or an empty stored value is a "no".
    bool CheckStoredPassword(int userID, const std::string& password);
    // Writes the user's stored password (the admin tool sets up installations with it).
    void StorePassword(int userID, const std::string& password);

private:
    bool Quoted() const;  // the suite database keeps its tables in the quoted stratum schema
    std::string ParamsWhere(const std::string& section, const std::string& name) const;
    TDbValue ParamValue(const std::string& section, const std::string& name);
    // A suite table or column name in the form of the suite database.
    std::string SuiteName(const char* name, bool withSchema = true) const;

    THostDataBase& suite_;
    std::string passphrase_;
    std::function<void(const std::string& message, int number)> showError_;
};

}  // namespace stratum
