// The Helix integration binding against the sample component
// (tools/samples/helix) on a private session bus: what reaches the component,
// the failed results and what the log says of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "functions/VantorLog.h"
#include "providers/HelixIntegrationDLL.h"
#include "session/RunnerSettings.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

namespace stratum {

namespace {

// Both the bus name the sample is installed under and the class the settings allow and name for
// Helix.
const std::string kHelix = "Stratum.Test.Helix";
// The sample reads the Polls attribute; with 1 the statuses run 0 then 1, as the first test
// expects.
const std::string kRequest = "<Helix Polls=\"1\">\r\n<Flow Name=\"Recall\"/>\r\n</Helix>";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text as the sample's record (JSON) holds it.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// The process's log, in a folder of its own; another test of the process may
// have opened it first, and its file is then the one read.
std::string LogPath() {
    // The static folder outlives every test in the process, so the log file stays valid after this
    // test ends.
    static TTempDir logDir;
    if (!VantorLog().Initialised())
        VantorLog().Init("test", logDir.File("Errorlog.log"), "", "", logDir.File("Audit.log"), false, "", 0, 0, true);
    return VantorLog().ErrorLogPath();
}

}  // namespace

class HelixBinding : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is opened first, then its current level is saved for TearDown to restore.
        logPath_ = LogPath();
        levelBefore_ = VantorLog().Level();
        settings_.allowedClasses = {kHelix, "Stratum.Test.NotInstalled"};
        settings_.helixClass = kHelix;
        helix_.SetSettings(&settings_);
    }
    void TearDown() override {
        // Disconnecting here keeps a test from leaving the component connected to the next one.
        helix_.HelixDisconnect();
        VantorLog().SetLevel(levelBefore_);
    }

    void Install(const std::string& busName = kHelix) {
        bus_.InstallSample(busName, "helix/helix_service.py", {"--bus-name", busName, "--record", record_});
    }
    // What the log gained while f ran, with only errors written: a text found
    // there was logged as an error.
    template <class F>
    std::string ErrorsLoggedBy(F&& f) {
        VantorLog().SetLevel(lsError);
        // The offset is taken after the level change, so only what f writes is returned.
        const size_t before = ReadAll(logPath_).size();
        f();
        VantorLog().SetLevel(levelBefore_);
        return ReadAll(logPath_).substr(before);
    }
    std::string Record() { return ReadAll(record_); }

    TTempDir dir_;
    TPrivateSessionBus bus_{dir_.Path()};
    std::string record_ = dir_.File("record.jsonl");
    std::string logPath_;
    int levelBefore_ = 0;
    TRunnerSettings settings_;
    THelixIntegrationDLL helix_;
};

TEST_F(HelixBinding, AJobRunsToItsEndWithWhatTheComponentIsGiven) {
    Install();
    // With the log at lsInfo before connecting, the record is expected to show loggingLevel 3.
    VantorLog().SetLevel(lsInfo);
    ASSERT_TRUE(helix_.HelixConnect());
    EXPECT_TRUE(helix_.Connected());
    // Connecting again keeps the object.
    EXPECT_TRUE(helix_.HelixConnect());
    int job = 0;
    ASSERT_TRUE(helix_.HelixInit(kRequest, "<Header Query=\"Recall\"/>", "Y99999", job));
    EXPECT_EQ(job, 1);
    std::vector<int> statuses;
    std::string text;
    // Polls until status 1, giving up after five statuses.
    for (int status = 0; status != 1 && statuses.size() < 5;) {
        ASSERT_TRUE(helix_.HelixStatus(job, text, status));
        statuses.push_back(status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(text, "Finished");
    helix_.HelixDisconnect();
    EXPECT_FALSE(helix_.Connected());
    const std::string record = Record();
    // The request holds CR LF and quotes, so values are searched for in their Json-escaped form.
    for (const std::string& expected : std::vector<std::string>{
             "\"request\": " + Json(kRequest), "\"organisationCode\": \"Y99999\"",
          "\"dataSet\": " + Json("<Header Query=\"Recall\"/>"), std::string("\"loggingLevel\": 3")})
        EXPECT_NE(record.find(expected), std::string::npos) << expected << "\n" << record;
}

TEST_F(HelixBinding, ACancelledJobEndsAsFailed) {
    Install();
    ASSERT_TRUE(helix_.HelixConnect());
    int job = 0;
    ASSERT_TRUE(helix_.HelixInit("<Helix Polls=\"50\"/>", "", "Y99999", job));
    // Cancelled right after starting while fifty polls remain; the next status is 3 with the
    // sample's cancel text.
    EXPECT_TRUE(helix_.HelixCancel(job));
    std::string text;
    int status = 0;
    ASSERT_TRUE(helix_.HelixStatus(job, text, status));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(text, "Job 1 cancelled");
    EXPECT_NE(Record().find("{\"call\": \"Cancel\", \"job\": 1}"), std::string::npos) << Record();
}

// Without an object every call but the disconnect fails and logs why.
TEST_F(HelixBinding, CallsWithoutTheComponentFailAndSayWhy) {
    Install();
    ASSERT_TRUE(helix_.HelixConnect());
    // Connecting then disconnecting leaves the binding without an object, which every case below
    // runs against.
    helix_.HelixDisconnect();
    struct Case {
        const char* call;
        std::function<bool(THelixIntegrationDLL&)> run;
    } cases[] = {
        {"Init", [](THelixIntegrationDLL& h) { int job = 0; return h.HelixInit(kRequest, "", "Y99999", job); }},
        {"Status", [](THelixIntegrationDLL& h) { std::string t; int s = 0; return h.HelixStatus(1, t, s); }},
        {"Cancel", [](THelixIntegrationDLL& h) { return h.HelixCancel(1); }},
    };
    for (const auto& c : cases) {
        bool result = true;
        // Each call must return false, log the reason as an error and keep it as LastFailure.
        const std::string logged = ErrorsLoggedBy([&] { result = c.run(helix_); });
        EXPECT_FALSE(result) << c.call;
        EXPECT_NE(logged.find("Helix Integration DLL not connected"), std::string::npos) << c.call << ": " << logged;
        EXPECT_EQ(helix_.LastFailure(), "Helix Integration DLL not connected") << c.call;
    }
    // Disconnecting twice is harmless.
    helix_.HelixDisconnect();
    EXPECT_FALSE(helix_.Connected());
}

TEST_F(HelixBinding, AComponentThatCannotBeCreatedFailsTheConnect) {
    // Only Elsewhere is installed, so the Helix class itself has no service file in these cases.
    Install("Stratum.Test.Elsewhere");
    struct Case {
        const char* what;
        std::string helixClass;
        bool settings;
        std::string logged;  // after the line break
    } cases[] = {
        {"not installed", "Stratum.Test.NotInstalled", true,
         "The name Stratum.Test.NotInstalled was not provided by any .service files"},
        {"installed, not allowed", "Stratum.Test.Elsewhere", true,
         "The class \"Stratum.Test.Elsewhere\" is not one the runner may start"},
        {"no class name", "", true, "\"\" is not a class name"},
        {"no settings", kHelix, false, "The runner's settings allow no outside classes"},
    };
    for (const auto& c : cases) {
        settings_.helixClass = c.helixClass;
        // A null settings pointer makes the connect fail before any class is looked at.
        helix_.SetSettings(c.settings ? &settings_ : nullptr);
        bool result = true;
        const std::string logged = ErrorsLoggedBy([&] { result = helix_.HelixConnect(); });
        EXPECT_FALSE(result) << c.what;
        EXPECT_FALSE(helix_.Connected()) << c.what;
        // The log holds a line break before the reason, while LastFailure contains the reason
        // itself.
        EXPECT_NE(logged.find("\r\n" + c.logged), std::string::npos) << c.what << ": " << logged;
        EXPECT_NE(helix_.LastFailure().find(c.logged), std::string::npos) << c.what;
    }
    // Refusing a class never starts it.
    EXPECT_FALSE(bus_.NameHasOwner("Stratum.Test.Elsewhere"));
}

TEST_F(HelixBinding, TheComponentsOwnFailuresAreLoggedAndKept) {
    Install();
    ASSERT_TRUE(helix_.HelixConnect());
    int job = 0;
    std::string logged = ErrorsLoggedBy([&] {
        // The Refuse attribute makes the sample fail the init with that text; the log prefixes it,
        // LastFailure keeps only the component's words.
        EXPECT_FALSE(helix_.HelixInit("<Helix Refuse=\"No licence for Recall\"/>", "", "Y99999", job));
    });
    EXPECT_NE(logged.find("Helix Init failed: No licence for Recall"), std::string::npos) << logged;
    EXPECT_EQ(helix_.LastFailure(), "No licence for Recall");
    std::string text;
    int status = 0;
    // Job 77 was never started, so the component's own status failure is logged.
    logged = ErrorsLoggedBy([&] { EXPECT_FALSE(helix_.HelixStatus(77, text, status)); });
    EXPECT_NE(logged.find("Helix Status failed: There is no job 77"), std::string::npos) << logged;
}

}  // namespace stratum
