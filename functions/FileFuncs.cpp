#include "functions/FileFuncs.h"

#include "functions/StratumError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "functions/StringFuncs.h"

namespace stratum {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> MatchingFiles(const std::string& dir, std::string_view mask) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (MatchesMask(it->path().filename().string(), mask, TMaskRules::FileName)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void MakeOwnerWritable(const fs::path& p) {
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace

bool ClearFileAttributes(const std::string& dir, std::string_view mask) {
    for (const auto& f : MatchingFiles(dir, mask)) MakeOwnerWritable(f);
    return true;
}

bool CopyFiles(const std::string& src, const std::string& dst, std::string_view mask) {
    bool ok = true;
    for (const auto& f : MatchingFiles(src, mask)) {
        const fs::path target = fs::path(dst) / f.filename();
        std::error_code ec;
        // A read-only file of ours in the way is overwritten all the same: it
        // cannot be opened for writing until it is writable again.
        if (fs::symlink_status(target, ec).type() == fs::file_type::regular) MakeOwnerWritable(target);
        fs::copy_file(f, target, fs::copy_options::overwrite_existing, ec);
        ok = !ec;
        if (ok) MakeOwnerWritable(target);
    }
    return ok;
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return DirectoryExists(path);
}

// ---- file names ---------------------------------------------------------------------

std::string FileNameProblem(std::string_view name) {
    if (name.empty()) return "it is empty";
    if (name == "." || name == "..") return "it is \"" + std::string(name) + "\"";
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '/') return "it contains \"/\"";
        if (ch == '\\') return "it contains \"\\\"";
        if (c < 0x20 || c == 0x7F) return "it contains a control character";
    }
    return {};
}

void CheckFileNameComponent(std::string_view name, std::string_view what) {
    const std::string problem = FileNameProblem(name);
    if (problem.empty()) return;
    // The name goes into a message that is logged; control characters are
    // shown as "?" so that they cannot break the log's lines.
    std::string shown;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        shown += (c < 0x20 || c == 0x7F) ? '?' : ch;
    }
    throw EStratumError(std::string(what) + " \"" + shown + "\" cannot be used as a file name: " + problem);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out(folder);
    if (out.back() != '/') out += '/';
    out.append(name);
    return out;
}

// ---- private files ------------------------------------------------------------------

mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

mode_t PrivateFileMode(bool groupRead) { return groupRead ? 0640 : 0600; }
mode_t PrivateFolderMode(bool groupRead) { return groupRead ? 0750 : 0700; }

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

std::string FolderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes a descriptor when it goes out of scope.
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports the result: close can report a failed write.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

bool ReplaceFile(const std::string& path, TFileMode mode,
                 const std::function<bool(int fd, const std::string& tempPath, std::string& error)>& fill,
                 std::string& error) {
    const std::string folder = FolderPart(path);
    std::string temp = JoinPath(folder, "." + NamePart(path) + ".tmp-XXXXXX");
    // mkostemp creates the file 0600 whatever the umask, under a name no other
    // writer (thread or process) can have.
    TFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        error = "Unable to create a temporary file in " + folder + ": " + ErrnoText(errno);
        return false;
    }
    auto fail = [&](const std::string& what, int err) {
        error = what + " " + path + ": " + ErrnoText(err);
        ::unlink(temp.c_str());
        return false;
    };
    // The final permissions are set before any content is there, on the
    // descriptor: nobody the mode leaves out can open the file in between.
    mode_t target = mode.mode & 07777;
    struct stat st{};
    if (mode.keepExisting && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) target = st.st_mode & 07777;
    if (::fchmod(fd.Get(), target) != 0) return fail("Unable to set the permissions of", errno);

    bool filled = false;
    try {
        filled = fill(fd.Get(), temp, error);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (!filled) {
        ::unlink(temp.c_str());
        return false;
    }

    // A filler that replaced the temporary file by a file of its own (written
    // and renamed there) left that file with the permissions its umask gave:
    // the file now at the temporary path gets the mode, and is the one made durable.
    struct stat ours{}, now{};
    if (::fstat(fd.Get(), &ours) != 0) return fail("Unable to write", errno);
    if (::lstat(temp.c_str(), &now) != 0) return fail("Unable to write", errno);
    if (now.st_dev != ours.st_dev || now.st_ino != ours.st_ino) {
        if (!S_ISREG(now.st_mode)) return fail("Unable to write", EINVAL);
        TFd replaced(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (replaced.Get() < 0) return fail("Unable to write", errno);
        if (::fchmod(replaced.Get(), target) != 0) return fail("Unable to set the permissions of", errno);
        if (::fsync(replaced.Get()) != 0) return fail("Unable to write", errno);
    } else if (::fsync(fd.Get()) != 0) {
        return fail("Unable to write", errno);
    }
    if (!fd.Close()) return fail("Unable to write", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("Unable to replace", errno);
    // Make the rename itself durable; a failure here leaves a complete file
    // in place, so it is not reported.
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
    return true;
}

bool WriteFileReplacing(const std::string& path, std::string_view text, TFileMode mode, std::string& error) {
    return ReplaceFile(
        path, mode,
        [&](int fd, const std::string&, std::string& err) {
            size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    err = "Unable to write " + path + ": " + ErrnoText(errno);
                    return false;
                }
                done += static_cast<size_t>(n);
            }
            return true;
        },
        error);
}

}  // namespace stratum
