// Fetching a web repository's zip file and unpacking it into a folder: the
// index, query and help archives a practice imports from a published
// repository on a web server.
//
// The archive comes from a server we do not control, so both halves are
// defensive. The download is https only (certificates checked against the
// system's CA store), size-limited and time-limited, and lands in a private
// folder first. The unpack refuses any entry that could reach outside the
// target folder (absolute names, "..", links, devices) before a single byte is
// written, so a bad archive leaves the target exactly as it was.
#pragma once

#include <cstdint>
#include <string>

namespace stratum {

struct TZipRetrieveSettings {
    // Plain http only for a repository the administrator knowingly serves
    // without TLS; redirects may then also go to http.
    bool allowPlainHttp = false;
    // A CA bundle to trust instead of the system's store (a private
    // repository server with its own certificate authority). Empty: the
    // system's store.
    std::string caFile;
    // A repository archive is a few megabytes; the limits only stop a broken
    // or hostile server from filling the disk.
    std::uint64_t maxDownloadBytes = 256ull * 1024 * 1024;
    std::uint64_t maxUnpackedBytes = 1024ull * 1024 * 1024;
    long connectTimeoutSeconds = 30;
    long transferTimeoutSeconds = 10 * 60;
    std::string userAgent = "Stratum repository import";
};

// One job: fetch a zip file from a URL and unpack it into a folder.
class TZipRetrieve {
public:
    explicit TZipRetrieve(TZipRetrieveSettings settings = {});

    // Downloads url and unpacks the zip file into localDirectory (created
    // owner-only when missing). True with an empty message on success; false
    // with a message a user can act on otherwise. Never raises. When it fails
    // nothing of the archive is left in localDirectory.
    bool RetrieveZipFile(const std::string& url, const std::string& localDirectory, std::string& message);

    const TZipRetrieveSettings& Settings() const { return settings_; }

private:
    bool Download(const std::string& url, const std::string& zipPath, std::string& message) const;
    bool Unpack(const std::string& zipPath, const std::string& localDirectory, std::string& message) const;

    TZipRetrieveSettings settings_;
};

}  // namespace stratum
