// A Helix Integration statement's request run as a job of the sample Helix
// component (tools/samples/helix) on a private session bus.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/HelixStep.h"
#include "functions/StratumError.h"
#include "functions/VantorLog.h"
#include "providers/HelixIntegrationDLL.h"
#include "session/RunnerSettings.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

namespace stratum {

namespace {

// Drives RunHelixRequest against the sample Helix component on a private session bus. The
// component is started with a record path and writes each call it receives into that JSON-lines
// file. SetUp limits the runner settings to the one class kHelix. It also fills a THelixRequest
// whose dataSetText callback counts how often it is built. Run returns the EStratumError text, or
// an empty string on success. Each case then checks the error text, counts the Init, Status and
// Cancel entries in the record, and checks the component was disconnected.
const std::string kHelix = "Stratum.Test.HelixStep";

// A file that cannot be opened yields an empty string, because the stream gives no characters.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search restarts one character past each match, so overlapping matches count: "aaa" holds
    // "aa" twice.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

class HelixStep : public ::testing::Test {
protected:
    void SetUp() override {
        // Connect refuses any class outside allowedClasses, which produces the "not one the runner
        // may start" case below.
        settings_.allowedClasses = {kHelix};
        settings_.helixClass = kHelix;
        helix_.SetSettings(&settings_);
        bus_.InstallSample(kHelix, "helix/helix_service.py", {"--bus-name", kHelix, "--record", record_});
        request_.helix = &helix_;
        request_.log = &VantorLog();
        request_.organisationCode = "Y99999";
        // The builder counts its calls. A started job builds the data set once, and a request
        // refused before starting builds it zero times.
        request_.dataSetText = [this] {
            ++dataSetBuilt_;
            return std::string("<Header Query=\"Recall\"/>");
        };
        // A zero poll interval keeps the fifty-poll cancel case from waiting between Status calls.
        request_.pollIntervalMs = 0;
    }

    std::string Run(const std::string& text) {
        try {
            RunHelixRequest(text, request_);
        } catch (const EStratumError& e) {
            return e.what();
        }
        return {};
    }

    TTempDir dir_;
    // dir_ is declared first, so it exists before bus_ and record_ use its path.
    TPrivateSessionBus bus_{dir_.Path()};
    std::string record_ = dir_.File("record.jsonl");
    TRunnerSettings settings_;
    THelixIntegrationDLL helix_;
    THelixRequest request_;
    int dataSetBuilt_ = 0;
};

TEST_F(HelixStep, JobsEndAsTheComponentSays) {
    struct Case {
        const char* what;
        std::string text;
        bool cancel;           // the run is cancelled while the job runs
        std::string error;     // empty: the statement completes
        // The number of Status entries the record must hold, for example 3 for the case with
        // Polls="2".
        size_t statusCalls;
    } cases[] = {
        {"finishes", "<Helix Polls=\"2\"><Flow/></Helix>", false, "", 3},
        {"fails", "<Helix Polls=\"1\" Fail=\"Recall list is locked\"/>", false,
         "Error calling Helix :\r\nRecall list is locked\r\n<Helix Polls=\"1\" Fail=\"Recall list is locked\"/>", 2},
        {"refused at the start", "<Helix Refuse=\"No licence\"/>", false,
         "Error calling Helix :\r\nThe Helix integration component's Init call failed: No licence\r\n"
         "<Helix Refuse=\"No licence\"/>",
         0},
        // The component runs on between statements: its third job.
        {"cancelled", "<Helix Polls=\"50\"/>", true,
         "Error calling Helix :\r\nJob 3 cancelled\r\n<Helix Polls=\"50\"/>", 1},
        // The component ends while the run waits for its answer.
        {"component gone", "<Helix Vanish=\"yes\"/>", false,
         "Error calling Helix :\r\nHelix Status Error: The Helix integration component's Status call failed: ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is deleted so each case counts only its own calls. The component itself keeps
        // running, which is why the cancelled case's job is number 3.
        std::filesystem::remove(record_);
        dataSetBuilt_ = 0;
        // The lambda captures the current case by reference, and it is read only during this
        // iteration's Run.
        request_.cancelRequested = [&c] { return c.cancel; };
        const std::string error = Run(c.text);
        // The bus's own words for a component that went end the message.
        if (std::string(c.what) == "component gone") EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        else EXPECT_EQ(error, c.error);
        const std::string record = ReadAll(record_);
        // Init must appear exactly once per case, even for the request the component refuses.
        EXPECT_EQ(Occurrences(record, "\"call\": \"Init\""), 1u) << record;
        EXPECT_EQ(Occurrences(record, "\"call\": \"Status\""), c.statusCalls) << record;
        // A cancel is asked for once, and the job is then waited for.
        EXPECT_EQ(Occurrences(record, "\"call\": \"Cancel\""), c.cancel ? 1u : 0u) << record;
        EXPECT_NE(record.find("\"organisationCode\": \"Y99999\""), std::string::npos) << record;
        // The quotes inside the data set appear backslash-escaped in the JSON record.
        EXPECT_NE(record.find("\"dataSet\": \"<Header Query=\\\"Recall\\\"/>\""), std::string::npos) << record;
        EXPECT_EQ(dataSetBuilt_, 1);
        // The component is released whichever way the statement ended.
        EXPECT_FALSE(helix_.Connected());
    }
}

TEST_F(HelixStep, NothingStartsWithoutAWellFormedRequestOrAComponent) {
    struct Case {
        const char* what;
        std::string text;
        std::string helixClass;
        std::string error;
    } cases[] = {
        {"not XML", "<Helix><Flow></Helix>", kHelix, "Invalid Helix XML \r\n<Helix><Flow></Helix>"},
        {"empty", "", kHelix, "Invalid Helix XML \r\n"},
        {"component not installed", "<Helix/>", "Stratum.Test.Missing",
         "The Helix integration component's Connect call failed: The class \"Stratum.Test.Missing\" is not one the "
         "runner may start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings_.helixClass = c.helixClass;
        const std::string error = Run(c.text);
        // A prefix comparison, so any text following the expected message does not fail the case.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        // None of these cases builds the data set.
        EXPECT_EQ(dataSetBuilt_, 0);
        EXPECT_FALSE(helix_.Connected());
    }
    // No case reached the component, so the record file was never created.
    EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace stratum
