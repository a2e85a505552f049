// The few file routines of the string-functions unit. Their masks are file
// masks: MatchesMask with TMaskRules::FileName (functions/StringFuncs.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace stratum {

// Every file (not folder) of dir matching mask becomes writable by its owner
// again (the Windows "normal" attribute: not read-only). Always true.
bool ClearFileAttributes(const std::string& dir, std::string_view mask);
// Every file of src matching mask is copied into dst, overwriting, and made
// writable by its owner. The success of the last copy (in name order); true
// when no file matched.
bool CopyFiles(const std::string& src, const std::string& dst, std::string_view mask);

bool DirectoryExists(const std::string& path);
// Creates the folder with its missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// Names that become file names (queries, outputs, help items, system names).
// Empty when the name can be used as a single path component; otherwise the reason it cannot
// ("it is empty", "it contains \"/\"", ...).
std::string FileNameProblem(std::string_view name);
// Raises EStratumError "<what> \"<name>\" cannot be used as a file name: <reason>"
// when FileNameProblem finds one.
void CheckFileNameComponent(std::string_view name, std::string_view what);

// folder + "/" + name (no second "/" when the folder ends with one; the name
// alone when the folder is empty).
std::string JoinPath(std::string_view folder, std::string_view name);

// ---- private files ------------------------------------------------------------------
//
// Files that hold patient data, secrets or logs get their permissions from
// here, never from the umask: a runner started by a desktop session or a
// service manager may have any umask, 0 included.

// The process's umask, read without changing it. umask() can only be read by
// setting it, and for that moment every thread of the process creates files
// with the wrong mask.
mode_t CurrentUmask();

// Databases, logs, query and output files: 0600, or 0640 at a site that lets
// the owner's group read them. Settings and key files are always 0600.
mode_t PrivateFileMode(bool groupRead);
// Folders of such files: 0700, or 0750.
mode_t PrivateFolderMode(bool groupRead);

// The permissions a file written by ReplaceFile gets.
struct TFileMode {
    mode_t mode = 0600;  // of a new file
    // True: a file that is replaced keeps its own permissions (the site may
    // have set them). False: the file always ends with mode.
    bool keepExisting = true;
};

// Writes a file through a temporary file in the same folder and a rename, so
// that a reader sees the old content or the new, never a part, and a failed
// write leaves the old file where it was. fill writes the new content to the
// temporary file, given by its descriptor and its path (it may also replace
// the file at that path by means of its own); it returns false with error set,
// or raises, to abandon the write. False with error set when the file was not
// replaced; the temporary file is gone then.
bool ReplaceFile(const std::string& path, TFileMode mode,
                 const std::function<bool(int fd, const std::string& tempPath, std::string& error)>& fill,
                 std::string& error);
// ReplaceFile with the whole text as the new content.
bool WriteFileReplacing(const std::string& path, std::string_view text, TFileMode mode, std::string& error);

}  // namespace stratum
