// A throw-away web repository for the repository tests: https_server.py as a
// child process on 127.0.0.1, stopped by its pid, and zip files built with
// libzip exactly as given (hostile names included).
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace stratum {

namespace fs = std::filesystem;

inline std::string ServerScript() {
    if (const char* src = std::getenv("STRATUM_SOURCE_DIR"); src && *src)
        return std::string(src) + "/tests/repository/https_server.py";
    return (fs::path(__FILE__).parent_path() / "https_server.py").string();
}

// One python server as a child process, stopped by its pid.
class TTestServer {
public:
    ~TTestServer() { Stop(); }

    // Empty string on success, else what went wrong.
    std::string Start(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return "pipe failed";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<std::string> all = {"python3", ServerScript()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return "python3 could not be started";
        }
        // The server prints its port once it listens; the poll only keeps a
        // broken start from hanging the run.
        std::string line;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) return "the test server did not report a port";
        return {};
    }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

struct TZipItem {
    std::string name;
    std::string data;
    enum { File, Dir, Symlink, Fifo } kind = File;
};

// A zip file holding exactly the given entries, names stored as given (libzip
// does not clean them, which is what lets us build hostile archives).
inline void MakeZip(const std::string& path, const std::vector<TZipItem>& items, bool store = false) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr) << "zip_open " << path << " error " << error;
    for (const auto& item : items) {
        zip_int64_t index;
        if (item.kind == TZipItem::Dir) {
            index = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
            ASSERT_NE(src, nullptr);
            index = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(index, 0) << item.name << ": " << zip_strerror(za);
        if (store) zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0);
        if (item.kind == TZipItem::Symlink || item.kind == TZipItem::Fifo) {
            const zip_uint32_t mode = (item.kind == TZipItem::Symlink ? S_IFLNK : S_IFIFO) | 0777;
            ASSERT_EQ(zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16), 0);
        }
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

}  // namespace stratum
