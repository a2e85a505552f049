// Where query documents live. With the suite setting StoreFilesInDB off they
// are files in the query folder; with it on they are rows of VKINPUTFILES,
// read and written through the session data module. Both are reached through
// IQueryFileStore, so a query reads and saves its document the same way in
// either mode.
#pragma once

#include <memory>
#include <string>

namespace stratum {

class IQueryFileStore {
public:
    virtual ~IQueryFileStore() = default;
    // The stored text of a file. False when the file is absent: in the query
    // folder when no such file exists, in the database when the stored text is
    // empty or there is no row. Raises EStratumError naming the file when it is
    // there but cannot be read (in the folder: anything but a regular file,
    // such as a FIFO, which would otherwise block the reader for good).
    virtual bool Read(const std::string& fileName, std::string& text) = 0;
    // Stores the text under the file name, replacing what was there. False
    // when it could not be stored; error then says why, or stays empty when
    // the store has reported the failure itself (the session's store does).
    virtual bool Store(const std::string& fileName, const std::string& text, std::string& error) = 0;
};

// The query folder. A file is written to a temporary file beside it and
// renamed into place, so a failed save never leaves a half-written document
// where the last good one was. A new file is readable by its owner only, or
// also by the owner's group when the site grants that (groupRead); a file
// that is replaced keeps its permissions.
class TFolderFileStore : public IQueryFileStore {
public:
    explicit TFolderFileStore(std::string folder, bool groupRead = false)
        : folder_(std::move(folder)), groupRead_(groupRead) {}
    const std::string& Folder() const { return folder_; }

    bool Read(const std::string& fileName, std::string& text) override;
    bool Store(const std::string& fileName, const std::string& text, std::string& error) override;

private:
    std::string folder_;
    bool groupRead_;
};

// The store of a kind of document: the suite database's (database, not owned)
// when the suite keeps its files there, else a folder store made in
// folderStore. Raises "The suite database file store is not available" when
// the database is asked for and there is none.
IQueryFileStore& ChooseFileStore(bool inDatabase, IQueryFileStore* database, const std::string& folder,
                                 bool groupRead, std::unique_ptr<IQueryFileStore>& folderStore);

// Reads a whole file; false when nothing exists under the path. Raises
// EStratumError naming the path when something does but is not a regular file
// or cannot be read.
bool ReadWholeFile(const std::string& path, std::string& text);
// Renames a file only when nothing exists under the new name: an existing
// file is never replaced. False with error set when the rename did not happen.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string& error);

}  // namespace stratum
