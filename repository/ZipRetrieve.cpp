/*
 * Downloads a zip archive over https into a private scratch folder and unpacks it into a target
 * folder. Plain http is used only when the settings allow it. RetrieveZipFile makes a TScratchDir
 * and has Download stream the body into download.zip through WriteToFile. It then has Unpack check
 * every entry's name, type and declared size before TUnpackJob writes anything. TUnpackJob writes
 * each file under a temporary name beside its final one and moves them into place only in Commit;
 * on destruction it removes what it made and did not commit. Every failure becomes a sentence in
 * message.
 */
#include "repository/ZipRetrieve.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace stratum {

namespace {

// An owned file descriptor; every open of this unit goes through one so an
// early return cannot leak it.
class TFd {
public:
    // Takes ownership of fd. Any negative value means empty, and Valid, Close and the destructor
    // all treat it as nothing to close.
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Closes the descriptor held now before taking the other's, which is left at -1 so its
    // destructor does nothing. The self-check keeps x = std::move(x) from closing the descriptor
    // it would keep.
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close worked: a failed close of a file
    // just written can mean its data never reached the disk.
    bool Close() {
        // An empty holder counts as a successful close. The descriptor is cleared before close
        // runs, so it is never closed twice even when close fails; on failure errno is left for
        // the caller's message.
        if (fd_ < 0) return true;
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0;
    }

private:
    void Reset() {
        // The destructor's close ignores the result; callers that must know about a failed
        // write-back call Close first.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    int fd_;
};

// The private folder the download lands in, removed with its content
// whatever way the retrieval ends.
class TScratchDir {
public:
    ~TScratchDir() {
        // Nothing to remove when Make never succeeded.
        if (path_.empty()) return;
        // The error_code overload keeps remove_all from throwing inside a destructor; a failed
        // removal is left as it is.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Next to the target when its parent exists (same disk, and not the
    // shared temp folder), else in the system's temp folder. mkdtemp makes
    // it 0700 under a name nobody else can predict.
    bool Make(const std::string& localDirectory) {
        std::vector<std::string> candidates;
        // For "/srv/data/repo" the first pattern is "/srv/data/.stratum-zip-XXXXXX"; a bare name
        // such as "repo" has an empty parent, so only the temp-folder pattern is tried.
        const std::filesystem::path parent = std::filesystem::path(localDirectory).parent_path();
        if (!parent.empty()) candidates.push_back((parent / ".stratum-zip-XXXXXX").string());
        std::error_code ec;
        const auto tmp = std::filesystem::temp_directory_path(ec);
        // When the temp folder cannot be determined, /tmp is used instead.
        candidates.push_back(((ec ? std::filesystem::path("/tmp") : tmp) / "stratum-zip-XXXXXX").string());
        for (std::string& pattern : candidates) {
            // mkdtemp fills in the XXXXXX in place, which is why pattern is a mutable copy and
            // path_ receives the real name. A failure falls through to the next candidate and
            // leaves errno for the caller's message.
            if (::mkdtemp(pattern.data())) {
                path_ = pattern;
                return true;
            }
        }
        return false;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string ErrnoText(int err) { return std::strerror(err); }

std::string Lower(std::string s) {
    // The cast to unsigned char keeps tolower defined for bytes above 0x7f.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The URL as it may appear in a message: a user name and password given in
// it do not belong in a log or on screen.
std::string UrlForMessage(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto hostStart = scheme + 3;
    const auto hostEnd = url.find_first_of("/?#", hostStart);
    const auto at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
    // An "@" found before the host start lies in the scheme part, so the URL carries no
    // credentials and stays as it is.
    if (at == std::string::npos || at < hostStart) return url;
    return url.substr(0, hostStart) + "***@" + url.substr(at + 1);
}

// curl_global_init is not thread-safe and must run once before any handle;
// a function-local static gives exactly that without a mutable global.
bool CurlReady() {
    // Computed on the first call only; a failed init stays failed for the life of the process.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    return rc == CURLE_OK;
}

// State shared with WriteToFile through CURLOPT_WRITEDATA: the open file, the bytes written so
// far, the cap, and why the callback stopped, which Download reads after curl_easy_perform to
// choose its message.
struct TDownloadSink {
    int fd = -1;
    std::uint64_t written = 0;
    std::uint64_t limit = 0;
    bool tooLarge = false;
    int writeError = 0;
};

// The size check here catches a server that sends no Content-Length or lies
// about it; CURLOPT_MAXFILESIZE_LARGE only catches the honest ones early.
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<TDownloadSink*>(user);
    const size_t length = size * count;
    // Compares with the room left, limit minus written clamped at zero, so no sum can overflow.
    // With limit 100 and written 90, a chunk of 20 exceeds the room of 10 and is refused.
    // Returning fewer bytes than were given makes libcurl stop the transfer with a write error.
    if (length > sink->limit - std::min(sink->written, sink->limit)) {
        sink->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    // write may store fewer bytes than asked or be interrupted by a signal; the loop retries on
    // EINTR and carries on after a partial write until the whole chunk is on disk.
    while (done < length) {
        const ssize_t n = ::write(sink->fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            sink->writeError = errno;
            return 0;
        }
        done += size_t(n);
    }
    // Counted only once the whole chunk is written, so written never exceeds limit.
    sink->written += length;
    return length;
}

std::string LimitText(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

// --- unpacking -------------------------------------------------------------

struct TEntry {
    zip_uint64_t index = 0;
    std::string name;
    // The name split at "/", with no empty, "." or ".." part; never empty for an accepted entry.
    std::vector<std::string> parts;
    bool isDir = false;
    // Declared uncompressed size, 0 for folders; WriteFile refuses an entry whose data runs past
    // it.
    zip_uint64_t size = 0;
};

// Why the name is unsafe, or empty when it is a plain relative path. Every
// component is checked, not the whole string: "a/../../b" looks relative.
std::string CheckEntryName(const std::string& name, std::vector<std::string>& parts, bool& isDir) {
    // On refusal parts may hold the components checked so far, so it must not be used.
    parts.clear();
    isDir = false;
    if (name.empty()) return "it has no name";
    if (name.front() == '/') return "it is an absolute path";
    std::string body = name;
    // A trailing "/" marks a folder and is dropped before splitting: "a/" gives isDir and parts
    // {"a"}, while "a//" leaves "a/" and fails on its empty last component.
    if (body.back() == '/') {
        isDir = true;
        body.pop_back();
    }
    size_t start = 0;
    // Splits at each "/", and substr with npos takes the rest, so "a/b/c" gives "a", "b", "c". A
    // doubled slash yields an empty part and is refused.
    while (true) {
        const size_t slash = body.find('/', start);
        const std::string part = body.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty()) return "it holds an empty path component";
        if (part == ".") return "it holds a \".\" component";
        if (part == "..") return "it leads out of the folder (\"..\")";
        for (unsigned char c : part) {
            if (c == '\\') return "it holds a backslash";
            // Bytes below 0x20 and DEL are refused; bytes above 0x7f, as in UTF-8 names, pass.
            if (c < 0x20 || c == 0x7f) return "it holds a control character";
        }
        parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return {};
}

// Joins the first count parts with "/": {"a","b","c"} with 2 gives "a/b". Count 0 gives "", the
// key TUnpackJob uses for the target folder itself.
std::string Join(const std::vector<std::string>& parts, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        if (i) s += '/';
        s += parts[i];
    }
    return s;
}

// A name as it may be quoted in a message: control characters shown as "?"
// so a hostile name cannot forge lines in a log.
std::string Printable(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return s;
}

struct TZipCloser {
    // zip_discard closes the archive without writing anything back, which suits one opened
    // read-only.
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct TZipFileCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

// The writes of one unpack. Files go to temporary names first and are only
// renamed into place once every entry has been read and checked, so a damaged
// archive (bad CRC, a size that lies) leaves the target as it was. Whatever
// was made and not committed is removed on destruction.
class TUnpackJob {
public:
    TUnpackJob(std::string root, std::uint64_t maxBytes) : root_(std::move(root)), maxBytes_(maxBytes) {}
    // After a successful Commit everything made stays. Otherwise temp files go first, then created
    // folders, newest first so children go before parents. unlinkat with AT_REMOVEDIR removes only
    // empty folders, so one still holding other content stays. dirs_ serves those unlinkat calls
    // and is cleared only before OpenRoot's folders are removed, deepest first.
    ~TUnpackJob() {
        if (committed_) return;
        for (const auto& p : pending_) ::unlinkat(Dir(p.dir).Get(), p.temp.c_str(), 0);
        for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it)
            ::unlinkat(Dir(it->first).Get(), it->second.c_str(), AT_REMOVEDIR);
        dirs_.clear();
        for (auto it = createdRoots_.rbegin(); it != createdRoots_.rend(); ++it) ::rmdir(it->c_str());
    }

    // The target folder and any missing parents, owner-only.
    bool OpenRoot(std::string& error) {
        std::filesystem::path built;
        // Walks the path one component at a time: "/srv/a" gives "/", "srv", "a", and the root and
        // the empty part that a trailing slash yields are skipped. Only folders this call made go
        // in createdRoots_, so cleanup never removes one that was already there.
        for (const auto& part : std::filesystem::path(root_)) {
            built /= part;
            if (part == "/" || part.empty()) continue;
            if (::mkdir(built.c_str(), 0700) == 0) {
                createdRoots_.push_back(built.string());
            } else if (errno != EEXIST) {
                error = "the folder \"" + built.string() + "\" could not be created: " + ErrnoText(errno);
                return false;
            }
        }
        TFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.Valid()) {
            error = "the folder \"" + root_ + "\" could not be opened: " + ErrnoText(errno);
            return false;
        }
        // The target folder is stored under the empty path, the parent every MakeDir walk starts
        // from. OpenRoot must succeed before MakeDir or WriteFile, or Dir throws from map::at.
        dirs_.emplace("", std::move(fd));
        return true;
    }

    // The folder of the first count parts, made as needed. O_NOFOLLOW on
    // every step: a link already sitting in the target must not carry the
    // archive's files somewhere else.
    bool MakeDir(const std::vector<std::string>& parts, size_t count, std::string& error) {
        // For parts {"a","b","c.txt"} and count 2 this makes and opens "a", then "a/b", each
        // relative to its parent's descriptor, so no path is resolved from the target's name
        // again. Folders already open are skipped.
        for (size_t i = 0; i < count; ++i) {
            const std::string path = Join(parts, i + 1);
            if (dirs_.count(path)) continue;
            const std::string parentPath = Join(parts, i);
            const int parent = Dir(parentPath).Get();
            // A folder that already exists is reused and not recorded as created, so cleanup
            // leaves it.
            if (::mkdirat(parent, parts[i].c_str(), 0700) == 0) {
                createdDirs_.emplace_back(parentPath, parts[i]);
            } else if (errno != EEXIST) {
                error = "the folder \"" + Printable(path) + "\" could not be created: " + ErrnoText(errno);
                return false;
            }
            TFd fd(::openat(parent, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.Valid()) {
                error = "the folder \"" + Printable(path) + "\" could not be opened: " + ErrnoText(errno);
                return false;
            }
            dirs_.emplace(path, std::move(fd));
        }
        return true;
    }

    bool WriteFile(zip_t* za, const TEntry& entry, std::string& error) {
        // An accepted name has at least one part, so size() - 1 is the number of parent folders.
        if (!MakeDir(entry.parts, entry.parts.size() - 1, error)) return false;
        const std::string dirPath = Join(entry.parts, entry.parts.size() - 1);
        const int dir = Dir(dirPath).Get();
        TFd out;
        std::string temp;
        // The temp name holds the process id and a per-job counter. O_EXCL with O_NOFOLLOW refuses
        // any existing name or link; only EEXIST leads to another try, up to 100 tries in all.
        for (int attempt = 0; attempt < 100 && !out.Valid(); ++attempt) {
            temp = ".stratum-unzip-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
            out = TFd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!out.Valid() && errno != EEXIST) break;
        }
        if (!out.Valid()) {
            error = "\"" + Printable(entry.name) + "\" could not be written: " + ErrnoText(errno);
            return false;
        }
        // Recorded before any data is read, so a failure below still leaves the temp file to the
        // destructor's cleanup.
        pending_.push_back({dirPath, temp, entry.parts.back()});

        std::unique_ptr<zip_file_t, TZipFileCloser> in(zip_fopen_index(za, entry.index, 0));
        if (!in) {
            error = "the entry \"" + Printable(entry.name) + "\" cannot be read: " + zip_strerror(za);
            return false;
        }
        std::vector<char> buffer(64 * 1024);
        std::uint64_t entryBytes = 0;
        while (true) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                // libzip checks each entry's CRC and size as it reads.
                error = "the entry \"" + Printable(entry.name) + "\" is damaged: " + zip_file_strerror(in.get());
                return false;
            }
            if (n == 0) break;
            // written_ counts across all entries, so archives whose stated sizes understate their
            // data are still stopped at maxBytes_; entryBytes stops one entry reading past the
            // size Unpack checked. Both tests run before the chunk is written.
            entryBytes += std::uint64_t(n);
            written_ += std::uint64_t(n);
            if (written_ > maxBytes_) {
                error = "it unpacks to more than the limit of " + LimitText(maxBytes_);
                return false;
            }
            if (entryBytes > entry.size) {
                error = "the entry \"" + Printable(entry.name) + "\" is larger than its stated size";
                return false;
            }
            size_t done = 0;
            // The same partial-write and EINTR loop as in WriteToFile.
            while (done < size_t(n)) {
                const ssize_t w = ::write(out.Get(), buffer.data() + done, size_t(n) - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    error = "\"" + Printable(entry.name) + "\" could not be written: " + ErrnoText(errno);
                    return false;
                }
                done += size_t(w);
            }
        }
        // A failed close can mean the data did not reach the disk; errno then holds close's error.
        if (!out.Close()) {
            error = "\"" + Printable(entry.name) + "\" could not be written: " + ErrnoText(errno);
            return false;
        }
        return true;
    }

    // Every file into place. A file of the same name is replaced by the
    // rename, never written through (it may be a link).
    bool Commit(std::string& error) {
        for (size_t i = 0; i < pending_.size(); ++i) {
            const auto& p = pending_[i];
            const int dir = Dir(p.dir).Get();
            // Temp and final names share one folder descriptor, so each rename stays inside one
            // folder. Renames run in entry order, so of two entries with the same name the later
            // one stays.
            if (::renameat(dir, p.temp.c_str(), dir, p.final.c_str()) != 0) {
                error = "\"" + Printable(p.dir.empty() ? p.final : p.dir + "/" + p.final) +
                        "\" could not be put in place: " + ErrnoText(errno);
                // What is renamed already stays; the rest is removed.
                pending_.erase(pending_.begin(), pending_.begin() + long(i));
                return false;
            }
        }
        committed_ = true;
        return true;
    }

private:
    struct TPending {
        std::string dir, temp, final;
    };
    // Throws std::out_of_range for a folder not opened yet; callers ask only for folders that
    // OpenRoot or MakeDir opened.
    const TFd& Dir(const std::string& path) const { return dirs_.at(path); }

    std::string root_;
    std::uint64_t maxBytes_;
    // Bytes read from all entries so far, checked against maxBytes_.
    std::uint64_t written_ = 0;
    // Suffix for temp names; it keeps growing across entries and retries, so names within one job
    // differ.
    unsigned counter_ = 0;
    bool committed_ = false;
    // Open folder descriptors keyed by path relative to the target, "" for the target itself.
    std::map<std::string, TFd> dirs_;
    std::vector<std::pair<std::string, std::string>> createdDirs_;  // (parent, name)
    // The target folder and its missing ancestors made by OpenRoot, shallowest first.
    std::vector<std::string> createdRoots_;
    // Files written under temp names, in entry order, waiting for Commit.
    std::vector<TPending> pending_;
};

}  // namespace

TZipRetrieve::TZipRetrieve(TZipRetrieveSettings settings) : settings_(std::move(settings)) {}

bool TZipRetrieve::RetrieveZipFile(const std::string& url, const std::string& localDirectory,
                                   std::string& message) {
    // Cleared first so success leaves it empty.
    message.clear();
    try {
        if (localDirectory.empty()) {
            message = "The repository could not be retrieved: no local folder was given";
            return false;
        }
        // Declared before the download, so its destructor removes the folder and download.zip on
        // every return, including after Unpack and after an exception.
        TScratchDir scratch;
        if (!scratch.Make(localDirectory)) {
            message = "The repository could not be downloaded from " + UrlForMessage(url) +
                      ": no temporary folder could be made (" + ErrnoText(errno) + ")";
            return false;
        }
        const std::string zipPath = scratch.Path() + "/download.zip";
        if (!Download(url, zipPath, message)) return false;
        return Unpack(zipPath, localDirectory, message);
    } catch (const std::exception& e) {
        message = "The repository could not be retrieved from " + UrlForMessage(url) + ": " + e.what();
    } catch (...) {
        message = "The repository could not be retrieved from " + UrlForMessage(url);
    }
    return false;
}

bool TZipRetrieve::Download(const std::string& url, const std::string& zipPath, std::string& message) const {
    const std::string prefix = "The repository could not be downloaded from " + UrlForMessage(url) + ": ";
    // Checked here as well as by curl so the user reads why, not curl's
    // "unsupported protocol".
    const auto schemeEnd = url.find("://");
    const std::string scheme = schemeEnd == std::string::npos ? std::string() : Lower(url.substr(0, schemeEnd));
    if (scheme != "https" && !(scheme == "http" && settings_.allowPlainHttp)) {
        message = prefix + (scheme == "http" ? "plain http is not allowed, the repository must be served over https"
                                             : "only https addresses are allowed");
        return false;
    }
    if (!CurlReady()) {
        message = prefix + "the download library could not be started";
        return false;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        message = prefix + "the download library could not be started";
        return false;
    }
    TFd out(::open(zipPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid()) {
        message = prefix + "the temporary file could not be made (" + ErrnoText(errno) + ")";
        return false;
    }
    TDownloadSink sink;
    sink.fd = out.Get();
    sink.limit = settings_.maxDownloadBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The same list limits the first request and every redirect, so a redirect from https to http
    // is refused unless plain http is allowed.
    const char* protocols = settings_.allowPlainHttp ? "http,https" : "https";

    CURL* h = curl.get();
    bool setupOk = true;
    // Once an option fails, setupOk stays false; later options are still tried, but the download
    // is not started. CURLOPT_ERRORBUFFER goes first so any later failure can leave its text in
    // errorBuffer.
    auto set = [&](CURLcode rc) { setupOk = setupOk && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // Without caFile libcurl's default CA store is used. The options that follow turn an HTTP
    // status of 400 or more into CURLE_HTTP_RETURNED_ERROR, and clamp the size cap to INT64_MAX
    // because curl_off_t is a signed 64-bit count.
    if (!settings_.caFile.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, settings_.caFile.c_str()));
    set(curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::min<std::uint64_t>(
                                                           settings_.maxDownloadBytes, std::uint64_t(INT64_MAX)))));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings_.connectTimeoutSeconds));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT, settings_.transferTimeoutSeconds));
    // Timeouts through signals are not safe in a threaded server.
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.userAgent.c_str()));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteToFile));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
    if (!setupOk) {
        message = prefix + "the download could not be set up";
        return false;
    }

    const CURLcode rc = curl_easy_perform(h);
    // libcurl's specific text when it wrote one, else the generic text for rc.
    const std::string detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    if (rc != CURLE_OK || sink.tooLarge || sink.writeError) {
        std::string cause;
        // Size and write errors come first: WriteToFile stops a transfer by returning 0, which
        // libcurl reports as a generic write error, so rc alone would hide the real cause.
        if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            cause = "the file is larger than the limit of " + LimitText(settings_.maxDownloadBytes);
        } else if (sink.writeError) {
            cause = "the downloaded file could not be written (" + ErrnoText(sink.writeError) + ")";
        } else if (rc == CURLE_HTTP_RETURNED_ERROR) {
            // status stays 0 if getinfo fails.
            long status = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            cause = "the server answered with HTTP status " + std::to_string(status);
        } else if (rc == CURLE_PEER_FAILED_VERIFICATION) {
            cause = "the server's certificate could not be verified (" + detail + ")";
        } else if (rc == CURLE_SSL_CACERT_BADFILE) {
            cause = "the certificate authority file could not be read (" + detail + ")";
        } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
            cause = "the address, or an address the server redirected to, uses a protocol that is not allowed (" +
                    detail + ")";
        } else if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
                   rc == CURLE_COULDNT_RESOLVE_PROXY) {
            cause = "the server could not be reached (" + detail + ")";
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            cause = "the server did not answer in time (" + detail + ")";
        } else {
            cause = detail;
        }
        message = prefix + cause;
        return false;
    }
    // The file stays in the scratch folder for Unpack; a failed close is reported like a failed
    // write.
    if (!out.Close()) {
        message = prefix + "the downloaded file could not be written (" + ErrnoText(errno) + ")";
        return false;
    }
    return true;
}

bool TZipRetrieve::Unpack(const std::string& zipPath, const std::string& localDirectory,
                          std::string& message) const {
    int zipError = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks of the archive's structure on open.
    std::unique_ptr<zip_t, TZipCloser> za(zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zipError));
    if (!za) {
        zip_error_t error;
        // zip_open gives only an error code; it is wrapped in a zip_error_t to get its text, then
        // released.
        zip_error_init_with_code(&error, zipError);
        message = std::string("The repository's zip file could not be opened: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return false;
    }

    // Every entry is judged before anything is written: a refused entry must
    // not leave the good ones behind half an import.
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    // zip_get_num_entries returns -1 on failure; the loop then runs zero times and only the target
    // folder is made.
    std::vector<TEntry> entries;
    std::set<std::string> files, folders;
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        TEntry entry;
        entry.index = zip_uint64_t(i);
        const char* name = zip_get_name(za.get(), entry.index, 0);
        if (!name) {
            message = std::string("The repository's zip file could not be read: ") + zip_strerror(za.get());
            return false;
        }
        entry.name = name;
        const std::string why = CheckEntryName(entry.name, entry.parts, entry.isDir);
        if (!why.empty()) {
            message = "The repository's zip file holds an unsafe entry \"" + Printable(entry.name) + "\": " + why;
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix the high 16 bits of the external attributes hold the file mode.
        // Entries from other systems, or whose attributes cannot be read, skip the type checks.
        if (zip_file_get_external_attributes(za.get(), entry.index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            const mode_t type = mode_t(attributes >> 16) & S_IFMT;
            if (type == S_IFLNK) {
                message = "The repository's zip file holds an unsafe entry \"" + Printable(entry.name) +
                          "\": it is a symbolic link";
                return false;
            }
            // A type of 0 means none was recorded, and the name alone decides whether the entry is
            // a file or a folder.
            if (type != 0 && type != S_IFREG && type != S_IFDIR) {
                message = "The repository's zip file holds an unsafe entry \"" + Printable(entry.name) +
                          "\": it is a device, pipe or socket";
                return false;
            }
            // A folder mode marks the entry as a folder even without a trailing "/".
            if (type == S_IFDIR) entry.isDir = true;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry without a known uncompressed size is refused, since the limit checks rely on
        // it.
        if (zip_stat_index(za.get(), entry.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            message = "The repository's zip file could not be read: entry \"" + Printable(entry.name) + "\": " +
                      zip_strerror(za.get());
            return false;
        }
        entry.size = entry.isDir ? 0 : st.size;
        declared += entry.size;
        // declared was at most the limit before this entry, so only a huge single size can wrap
        // the sum round to a small number; the second test catches exactly that.
        if (declared > settings_.maxUnpackedBytes || entry.size > settings_.maxUnpackedBytes) {
            message = "The repository's zip file unpacks to more than the limit of " +
                      LimitText(settings_.maxUnpackedBytes);
            return false;
        }
        // Every proper prefix is a folder: "a/b/c" adds "a" and "a/b"; isDir decides whether the
        // full path goes to folders or files.
        for (size_t k = 1; k < entry.parts.size(); ++k) folders.insert(Join(entry.parts, k));
        if (entry.isDir)
            folders.insert(Join(entry.parts, entry.parts.size()));
        else
            files.insert(Join(entry.parts, entry.parts.size()));
        entries.push_back(std::move(entry));
    }
    // A name that is a file in one entry and a folder in another, such as "a" beside "a/b", is
    // refused. Two file entries with the same name pass this check.
    for (const auto& f : files) {
        if (folders.count(f)) {
            message = "The repository's zip file holds an unsafe entry \"" + Printable(f) +
                      "\": it is both a file and a folder";
            return false;
        }
    }

    // The loop stops at the first failure, and Commit runs only when every entry was written; on
    // any failure job's destructor removes what was made.
    TUnpackJob job(localDirectory, settings_.maxUnpackedBytes);
    std::string error;
    bool ok = job.OpenRoot(error);
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const TEntry& entry = entries[i];
        ok = entry.isDir ? job.MakeDir(entry.parts, entry.parts.size(), error) : job.WriteFile(za.get(), entry, error);
    }
    if (ok) ok = job.Commit(error);
    if (!ok) {
        // localDirectory goes into the message as given.
        message = "The repository's zip file could not be unpacked into " + localDirectory + ": " + error;
        return false;
    }
    return true;
}

}  // namespace stratum
