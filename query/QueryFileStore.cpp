#include "query/QueryFileStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "functions/FileFuncs.h"
#include "functions/RegularFile.h"
#include "functions/StratumError.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& text) { return ReadRegularFileIfExists(path, text); }

bool RenameNoReplace(const std::string& from, const std::string& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // File systems without RENAME_NOREPLACE: a hard link fails when the
        // target exists, so link then unlink has the same guarantee.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        err = errno;
    }
    if (err == EEXIST)
        error = "Unable to rename " + from + " to " + to + ": a file of that name already exists";
    else
        error = "Unable to rename " + from + " to " + to + ": " + ErrnoText(err);
    return false;
}

bool TFolderFileStore::Read(const std::string& fileName, std::string& text) {
    return ReadWholeFile(JoinPath(folder_, fileName), text);
}

bool TFolderFileStore::Store(const std::string& fileName, const std::string& text, std::string& error) {
    // A new document is private to its owner whatever the umask (its SQL and
    // parameters can name patients); one that is replaced keeps the
    // permissions the site gave it.
    return WriteFileReplacing(JoinPath(folder_, fileName), text, TFileMode{PrivateFileMode(groupRead_), true}, error);
}

IQueryFileStore& ChooseFileStore(bool inDatabase, IQueryFileStore* database, const std::string& folder,
                                 bool groupRead, std::unique_ptr<IQueryFileStore>& folderStore) {
    if (inDatabase) {
        if (!database) throw EStratumError("The suite database file store is not available");
        return *database;
    }
    folderStore = std::make_unique<TFolderFileStore>(folder, groupRead);
    return *folderStore;
}

}  // namespace stratum
