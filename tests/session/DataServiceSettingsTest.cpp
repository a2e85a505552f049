// Where a kind-3 host database's login finds the data service library: the
// runner's settings file ([DataService] Library, DefaultFolder, PollMilliseconds)
// as read, and as the session hands it to the process-wide binding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "dataaccess/DataServiceLibrary.h"
#include "dataaccess/HostDataBase.h"
#include "session/DataModuleSQL.h"
#include "session/RunnerSettings.h"
#include "session/StratumParams.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

void WriteSettings(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
}

TEST(DataServiceSettings, KeysAreReadWithTheirDefaults) {
    TTempDir dir;
    const struct {
        const char* name;
        const char* file;
        const char* library;
        const char* folder;
        int pollMs;
    } cases[] = {
        {"no section", "", "", "/opt/vantorsoft/stratum", 5000},
        {"every key", "[DataService]\nLibrary=/srv/qvn/libservice.so\nDefaultFolder=/srv/qvn\nPollMilliseconds=250\n",
         "/srv/qvn/libservice.so", "/srv/qvn", 250},
        {"names in any case, values trimmed",
         "[dataservice]\nlibrary = /srv/a b/lib.so \nDEFAULTFOLDER=/srv/a b\npollmilliseconds= 40\n",
         "/srv/a b/lib.so", "/srv/a b", 40},
        {"only the library", "[DataService]\nLibrary=/srv/lib.so\n", "/srv/lib.so", "/opt/vantorsoft/stratum", 5000},
        {"a wait that is no number", "[DataService]\nPollMilliseconds=soon\n", "", "/opt/vantorsoft/stratum", 5000},
        {"another section's keys", "[Other]\nLibrary=/srv/lib.so\nPollMilliseconds=1\n", "",
         "/opt/vantorsoft/stratum", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("RunnerSettings.ini");
        WriteSettings(path, c.file);
        const TRunnerSettings s = TRunnerSettings::Load(path);
        EXPECT_EQ(s.dataServiceLibrary, c.library);
        EXPECT_EQ(s.dataServiceFolder, c.folder);
        EXPECT_EQ(s.dataServicePollMs, c.pollMs);
    }
    // The built-in default folder is the one the binding itself falls back to.
    EXPECT_EQ(TRunnerSettings{}.dataServiceFolder, kDataServiceDefaultFolder);
}

// The session hands the settings to the process-wide binding: the wait between
// two status polls, and the two places a kind-3 login tries, both named in the
// message when neither holds a library.
TEST(DataServiceSettings, TheSessionConfiguresTheBinding) {
    TTempDir dir;
    const std::string home = dir.Path() + "/";
    const std::string library = dir.File("configured/libmissing.so");
    const std::string folder = dir.File("suite-folder");
    WriteSettings(dir.File("RunnerSettings.ini"), "[DataService]\nLibrary=" + library + "\nDefaultFolder=" + folder +
                                                      "\nPollMilliseconds=125\n");
    ::setenv("QVNRUNNER_HOME", home.c_str(), 1);
    {
        TStratumParams params;
        TDataModuleSQL dm(params, nullptr);
        TDataServiceLibrary& lib = TDataServiceLibrary::Instance();
        ASSERT_FALSE(lib.Loaded());
        EXPECT_EQ(lib.PollIntervalMs(), 125);

        THostDataBase db;
        db.SetDBInterface(3);
        db.SetRemoteURL("postgresql://nobody@127.0.0.1:1/none");
        std::string message;
        try {
            db.Login("", "");
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message.rfind("QVNServiceIF.dll library can not be loaded or not found. ", 0), 0u) << message;
        EXPECT_NE(message.find(library), std::string::npos) << message;
        EXPECT_NE(message.find(folder + "/" + kDataServiceLibraryFile), std::string::npos) << message;
        EXPECT_FALSE(lib.Loaded());
        EXPECT_FALSE(db.Connected());
    }
    ::unsetenv("QVNRUNNER_HOME");
}

}  // namespace
}  // namespace stratum
