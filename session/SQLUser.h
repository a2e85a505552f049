// Suite users (TSQLUser, TSQLUserList) and the host system's searches used for
// hit lists (TSearch, TSearchList).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/Permissions.h"

namespace stratum {

class IHostInterface;
class IHostSearch;

class TSQLUser {
public:
    std::string forenames;
    bool administrator = false;
    std::string loginName;
    TPermissions permissions;
    std::string surname;
    std::string title;
    std::string userFunction;
    int userID = 0;
    bool noPasswordHistory = false;
    bool passwordExpired = false;

    void SetDetails(int id, const std::string& title, const std::string& loginName, const std::string& surname,
                    const std::string& forenames);
    // Title, forenames, surname empty, ID 0, not administrator; login name and user function stay.
    void Clear();
    bool HasPermission(int objectKey) const;
    int DefaultPermission() const;
    int SpecialPermission() const { return permissions.FlagOf(-9); }
};

class TSQLUserList {
public:
    TSQLUser& AddNew();
    int Count() const { return static_cast<int>(items_.size()); }
    TSQLUser& Items(int i) { return *items_.at(static_cast<size_t>(i)); }
    const TSQLUser& Items(int i) const { return *items_.at(static_cast<size_t>(i)); }
    void Clear();
    // Searches from the last user; empty when none has that ID.
    std::string UserFunctionOfID(int userID) const;
    // By user function, then surname, then forenames, each ignoring case.
    void Sort();
    bool filled = false;

private:
    std::vector<std::unique_ptr<TSQLUser>> items_;
};

class TSearch {
public:
    std::shared_ptr<IHostSearch> search;
    std::string name;

    bool ClearHitlist();
    bool ApplyLock(std::string& reason);
    bool UnLock();
    void Assign(const TSearch& other);
};

// Error reports of the list go to the session's error report (message numbers 19, 22).
class TSearchList {
public:
    explicit TSearchList(std::function<IHostInterface*()> hostInterface) : host_(std::move(hostInterface)) {}
    void LoadAll();
    // LoadAll has been called (whatever it found).
    bool Loaded() const { return loaded_; }
    bool AddExternal(const std::string& definition);
    TSearch* FindByName(const std::string& name);
    int Count() const { return static_cast<int>(items_.size()); }
    TSearch& Items(int i) { return *items_.at(static_cast<size_t>(i)); }
    void Clear() {
        items_.clear();
        loaded_ = false;
    }

private:
    IHostInterface* Host() const { return host_ ? host_() : nullptr; }
    bool loaded_ = false;
    std::function<IHostInterface*()> host_;
    std::vector<std::unique_ptr<TSearch>> items_;
};

}  // namespace stratum
