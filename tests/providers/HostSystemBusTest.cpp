// The host system adapter against the sample host system of
// tools/samples/host-system, activated on a private session bus: every call of
// the host interface and its searches, the by-reference arguments, the name
// the runner's settings do not list (nothing started), a host system that is
// not installed, and the way the session creates it by class name. What the
// sample holds is read back from its state file by Python's json module.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "functions/StratumError.h"
#include "providers/HostSystemBus.h"
#include "session/HostInterface.h"
#include "session/RunnerSettings.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Raised.h"
#include "tests/support/TempDir.h"

namespace stratum {

namespace {

// Path of the sample host system script in the test source tree. SetUp runs it with
// /usr/bin/python3 to build the state file and to add the users, and installs it as the bus
// service that serves that file.
std::string SampleScript() { return TestSourceDir() + "/tools/samples/host-system/host_system.py"; }

// Wraps s in single quotes for the shell, and turns each embedded single quote into '\'' (close,
// escaped quote, reopen). So it's becomes 'it'\''s'. Every path, script and Python expression put
// into a command in this file goes through here.
std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command with the file at inputPath (if any) as its standard
// input; its standard output and exit status.
std::pair<std::string, int> RunCommand(const std::string& command, const std::string& inputPath = "/dev/null") {
    // The redirect goes on the end of the whole command string. The default /dev/null makes a
    // child that reads its standard input see end of file at once, instead of reading the test
    // runner's own input.
    FILE* p = ::popen((command + " < " + Quoted(inputPath)).c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the shell to finish and gives its raw wait status. This status is decoded
    // below.
    const int status = ::pclose(p);
    // A child killed by a signal gives -1. Callers compare with 0, so that case fails like any
    // other nonzero exit.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Used both as the bus name the sample serves and as the class name passed to THostSystemBus and
// to CreateHostInterface. It must be in settings_.allowedClasses for construction to succeed.
const std::string kHost = "Stratum.Test.HostSystem";

// One user written into the sample's state. ActiveUsers is compared index by index with kUsers, so
// the active users must come first, in the order the host lists them, and the inactive one last.
struct TUser {
    int id;
    const char* login;
    const char* password;
    const char* title;
    const char* surname;
    const char* forenames;
    const char* function;
    bool active;
};
const TUser kUsers[] = {
    {2, "demo", "demo-secret-1", "Dr", "Demo", "Dana", "GP", true},
    {3, "nurse", "nurse-secret-2", "Ms", "Hale", "Nora", "Nurse", true},
    {4, "gone", "gone-secret-3", "Mr", "Left", "Gary", "Locum", false},
};

}  // namespace

class HostSystemBusTest : public ::testing::Test {
protected:
    // The order matters. The state file is created and filled with users before the sample is
    // installed as a service that serves it. The allow list is set last, so every test starts with
    // the class permitted unless it replaces the settings.
    void SetUp() override {
        bus_ = std::make_unique<TPrivateSessionBus>(dir_.Path());
        state_ = dir_.File("host.json");
        const std::string script = "/usr/bin/python3 " + Quoted(SampleScript());
        const std::string init = script + " init " + Quoted(state_) +
                                 " --organisation 'Riverside Surgery' --national-code A81001 --database-version 7.2";
        // A failed init aborts SetUp, so no test runs against a half-built state file.
        ASSERT_EQ(RunCommand(init).second, 0);
        for (const TUser& u : kUsers) {
            std::string command = script + " add-user " + Quoted(state_) + " " + std::to_string(u.id) + " " + u.login +
                                  " --title " + u.title + " --surname " + u.surname + " --forenames " + u.forenames +
                                  " --function " + u.function + (u.active ? "" : " --inactive");
            // The password reaches add-user on standard input rather than on the command line.
            // Each user overwrites the same file before its own command runs.
            WriteBytes(dir_.File("password"), std::string(u.password) + "\n");
            ASSERT_EQ(RunCommand(command, dir_.File("password")).second, 0) << u.login;
        }
        // The sample is only registered here, not started. The first test checks that constructing
        // THostSystemBus is what makes the bus start it.
        bus_->InstallSample(kHost, "host-system/host_system.py", {"serve", kHost, state_});
        // kHost is listed after another name, so the allow check has to search the list rather
        // than match its first entry.
        settings_.allowedClasses = {"Other.Component", kHost};
    }

    // A Python expression over the state file's contents, s.
    std::string State(const std::string& expression) {
        // Prints json.dumps of the expression over the parsed state s. Strings therefore come back
        // in double quotes, None as null and lists in JSON form, which is the form the
        // expectations are written in.
        const auto [out, status] =
            RunCommand("/usr/bin/python3 -c " +
                Quoted("import json,sys; s=json.load(open(sys.argv[1])); print(json.dumps(" + expression + "))") + " " +
                Quoted(state_));
        EXPECT_EQ(status, 0) << expression;
        // Strips the newline that print adds. When the output is all newlines, npos + 1 wraps to 0
        // and the result is empty.
        return out.substr(0, out.find_last_not_of('\n') + 1);
    }

    // Each call builds a separate THostSystemBus, so two calls act as two peers logged in as
    // different users. EXPECT rather than ASSERT lets the object be returned even if the login
    // fails.
    std::unique_ptr<THostSystemBus> LoggedIn(const char* login, const char* password) {
        auto host = std::make_unique<THostSystemBus>(kHost, settings_);
        EXPECT_TRUE(host->Login("Demo", login, password));
        return host;
    }

    TTempDir dir_;
    std::unique_ptr<TPrivateSessionBus> bus_;
    std::string state_;
    TRunnerSettings settings_;
};

TEST_F(HostSystemBusTest, LoginAndTheOrganisationsDetails) {
    THostSystemBus host(kHost, settings_);
    // Construction alone activates the service: the bus name has an owner before any call is made.
    EXPECT_TRUE(bus_->NameHasOwner(kHost)) << "creating the class starts the host system";
    host.InitLogging("/tmp/e.log", "/tmp/a.log", "/tmp/s.log", "/tmp/u.log", 1000000, 7);
    host.SetInifileName(dir_.File("Demo.INI"));

    // Before a login the host answers no question about its users.
    EXPECT_EQ(host.LoggedUserID(), 0);
    // Raised gives the message of what the lambda throws. ActiveUsers refuses before a login,
    // while LoggedUserID just answers 0.
    EXPECT_EQ(Raised([&] { host.ActiveUsers(); }), "Not logged in to the host system");

    // All attempts run in order on one object. The four failures come before any success and each
    // leaves the user ID at 0. The last two rows show that a successful login replaces the
    // previous user: ID 2, then 3.
    struct {
        const char* login;
        const char* password;
        bool ok;
        int userID;
    } const logins[] = {
        {"demo", "wrong", false, 0},
        {"nobody", "demo-secret-1", false, 0},
        {"gone", "gone-secret-3", false, 0},  // inactive
        {"nurse", "demo-secret-1", false, 0},  // another user's password
        {"DEMO", "demo-secret-1", true, 2},   // login names ignore case
        {"nurse", "nurse-secret-2", true, 3},
    };
    for (const auto& l : logins) {
        SCOPED_TRACE(l.login);
        EXPECT_EQ(host.Login("Demo", l.login, l.password), l.ok);
        EXPECT_EQ(host.LoggedUserID(), l.userID);
    }

    EXPECT_EQ(host.DBVersion(), "7.2");
    EXPECT_EQ(host.OrganisationNationalCode(), "A81001");
    EXPECT_EQ(host.LicenseString(), "Riverside Surgery");
    EXPECT_TRUE(host.SupportsHitLists());

    // Read while logged in as nurse. The list is not limited to the logged-in user, and it lists
    // users 2 and 3 in the order of kUsers.
    const std::vector<THostUser> users = host.ActiveUsers();
    ASSERT_EQ(users.size(), 2u) << "the inactive user is left out";
    for (size_t i = 0; i < users.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(users[i].userID, kUsers[i].id);
        EXPECT_EQ(users[i].title, kUsers[i].title);
        EXPECT_EQ(users[i].surname, kUsers[i].surname);
        EXPECT_EQ(users[i].forenames, kUsers[i].forenames);
        EXPECT_EQ(users[i].userFunction, kUsers[i].function);
    }
    // The name is built as title, forenames, surname: "Dr" + "Dana" + "Demo" gives "Dr Dana Demo".
    // An unknown ID gives an empty string rather than an error.
    EXPECT_EQ(host.UserNameFromID(2), "Dr Dana Demo");
    EXPECT_EQ(host.UserNameFromID(99), "");

    // After Logout the user ID returns to 0, and the search calls refuse again just as they did
    // before the first login.
    host.Logout();
    EXPECT_EQ(host.LoggedUserID(), 0);
    EXPECT_EQ(Raised([&] { host.SearchListCount(); }), "Not logged in to the host system");
}

TEST_F(HostSystemBusTest, SearchesTheirHitListsAndLocks) {
    auto demo = LoggedIn("demo", "demo-secret-1");
    // A fresh state file holds no searches, so the count starts at 0.
    demo->SearchListSQLReadAll();
    EXPECT_EQ(demo->SearchListCount(), 0);
    EXPECT_FALSE(demo->SearchListAddExternalSearch("   ")) << "a definition without a name makes no search";
    // The first line of the definition becomes the search's name, so "Elderly\nborn before 1935"
    // is named "Elderly", as the read-back below shows.
    ASSERT_TRUE(demo->SearchListAddExternalSearch("Elderly\nborn before 1935"));
    ASSERT_TRUE(demo->SearchListAddExternalSearch("Diabetics"));
    ASSERT_EQ(demo->SearchListCount(), 2);
    EXPECT_EQ(demo->SearchListItem(1)->SearchName(), "Diabetics") << "the new search is the last item";
    // Indices are zero-based. With two searches, index 2 is the first one out of range, and the
    // message carries that index.
    EXPECT_EQ(Raised([&] { demo->SearchListItem(2); }), "List index out of bounds (2)");

    auto elderly = demo->SearchListItem(0);
    EXPECT_EQ(elderly->SearchName(), "Elderly");
    std::string reason = "writing a hit list";
    // The reason is passed by reference. On a refusal the call writes the holder into it, as the
    // nurse's attempt below shows.
    ASSERT_TRUE(elderly->ApplyLock(reason));
    EXPECT_TRUE(elderly->ClearHitlist());
    const std::vector<std::int32_t> ids = {17, 4, 2301};
    // Populate takes a pointer to the IDs. The state keeps them in the given order, 17, 4, 2301,
    // unsorted. The second search, never populated, holds an empty list.
    elderly->Populate(&ids);
    EXPECT_EQ(State("[x['patients'] for x in s['searches']]"), "[[17, 4, 2301], []]");
    // The lock records the login name of the holder, not the user ID.
    EXPECT_EQ(State("s['searches'][0]['lockedBy']"), "\"demo\"");

    // Another peer logged in as another user: refused with the holder's name,
    // and may not write the list while it is held.
    auto nurse = LoggedIn("nurse", "nurse-secret-2");
    // The nurse's peer reads the list itself. Its search objects are separate from demo's,
    // although both refer to the same stored searches.
    nurse->SearchListSQLReadAll();
    ASSERT_EQ(nurse->SearchListCount(), 2);
    auto theirs = nurse->SearchListItem(0);
    // Cleared so the check below proves the refused call wrote the holder's name.
    reason = "";
    EXPECT_FALSE(theirs->ApplyLock(reason));
    EXPECT_EQ(reason, "Locked by demo");
    // Writing a list locked by another user raises, naming both the search and the holder.
    EXPECT_EQ(Raised([&] { theirs->Populate(nullptr); }), "Search Elderly is locked by demo");
    // Unlocking fails for a peer that does not hold the lock, and the lock stays with demo.
    EXPECT_FALSE(theirs->UnLock()) << "only the holder unlocks";

    // Null stands for an empty hit list; the sample records that no array came.
    elderly->Populate(nullptr);
    // A null pointer is stored as null, which differs from the [] the never-populated second
    // search holds.
    EXPECT_EQ(State("s['searches'][0]['patients']"), "null");
    EXPECT_TRUE(elderly->UnLock());
    EXPECT_EQ(State("s['searches'][0]['lockedBy']"), "null");

    reason = "";
    // Once demo has unlocked, the nurse's lock succeeds and its write goes through.
    EXPECT_TRUE(theirs->ApplyLock(reason));
    const std::vector<std::int32_t> one = {42};
    theirs->Populate(&one);
    EXPECT_EQ(State("s['searches'][0]['patients']"), "[42]");

    // A search object outlives the host system object it came from, and
    // still speaks as the same peer.
    demo.reset();
    EXPECT_EQ(elderly->SearchName(), "Elderly");
    EXPECT_EQ(Raised([&] { elderly->ClearHitlist(); }), "Search Elderly is locked by nurse");
}

// ExternalDataInit and ExternalDataStatus take their arguments by reference and write back into
// them. Each case polls its request three times.
TEST_F(HostSystemBusTest, ExternalDataRequestsAndTheirArgumentsByReference) {
    auto host = LoggedIn("demo", "demo-secret-1");
    struct {
        const char* request;
        const char* accepted;
        int finalStatus;
        const char* finalText;
    } const cases[] = {
        {"  extract A  ", "extract A", 1, "Finished"},
        {"<X>fail: the extract server is down</X>\n", "<X>fail: the extract server is down</X>", 2,
         "the extract server is down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string request = c.request;
        // The request string is trimmed in place: "  extract A  " comes back as "extract A". A
        // positive handle identifies the request.
        const int handle = host->ExternalDataInit(request);
        EXPECT_GT(handle, 0);
        EXPECT_EQ(request, c.accepted) << "the request comes back as the host took it";
        // The sample reports 0 with "Running" for the first two polls and the final status on the
        // third. Per the cases, 1 with "Finished", or 2 with the text after "fail:" for the second
        // request.
        const int expected[] = {0, 0, c.finalStatus};
        for (int poll = 0; poll < 3; ++poll) {
            int h = handle;
            // The text is seeded so that each poll is seen to overwrite it. The handle stays equal
            // for a known request.
            std::string text = "unchanged";
            EXPECT_EQ(host->ExternalDataStatus(h, text), expected[poll]) << poll;
            EXPECT_EQ(h, handle);
            EXPECT_EQ(text, poll < 2 ? "Running" : c.finalText);
        }
    }
    // The state keeps each request as the host accepted it, trimmed, together with its final
    // status.
    EXPECT_EQ(State("[(r['request'], r['status']) for r in s['externalRequests']]"),
              "[[\"extract A\", 1], [\"<X>fail: the extract server is down</X>\", 2]]");

    // Cancelling keeps the handle; a handle the host does not know comes back as 0.
    std::string request = "long one";
    const int started = host->ExternalDataInit(request);
    int handle = started;
    // Cancelling a known request leaves the handle as it is. Its status then reads 3 with
    // "Cancelled".
    host->ExternalDataCancel(handle);
    EXPECT_EQ(handle, started);
    std::string text;
    EXPECT_EQ(host->ExternalDataStatus(handle, text), 3);
    EXPECT_EQ(text, "Cancelled");
    // For a handle the host does not know, both Cancel and Status set the handle to 0. Status also
    // returns 2 and names the handle in its text.
    handle = 999;
    host->ExternalDataCancel(handle);
    EXPECT_EQ(handle, 0);
    handle = 999;
    EXPECT_EQ(host->ExternalDataStatus(handle, text), 2);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(text, "Unknown external data request 999");

    request = " ";
    // A request that is only whitespace raises instead of returning a handle.
    EXPECT_EQ(Raised([&] { host->ExternalDataInit(request); }), "The external data request is empty");
}

TEST_F(HostSystemBusTest, NamesTheSettingsDoNotListStartNothing) {
    TRunnerSettings none;
    // With an empty allow list the constructor raises before any bus call, and the service stays
    // inactive, as the next check shows.
    const std::string message = Raised([&] { THostSystemBus host(kHost, none); });
    EXPECT_NE(message.find("is not one the runner may start"), std::string::npos) << message;
    EXPECT_FALSE(bus_->NameHasOwner(kHost)) << "the host system was not started";

    // Each of these names is refused even when it is the only allowed class. Only that some
    // message is raised is checked, not its wording.
    for (const char* bad : {"", "NoDots", "Stratum..Host", "/etc/passwd"}) {
        SCOPED_TRACE(bad);
        TRunnerSettings listing;
        listing.allowedClasses = {bad};
        EXPECT_FALSE(Raised([&] { THostSystemBus host(bad, listing); }).empty());
    }
}

TEST_F(HostSystemBusTest, AHostSystemThatIsNotInstalledFailsWithTheBussMessage) {
    settings_.allowedClasses.push_back("Stratum.Test.Missing");
    // The class is allowed but no service is installed for it. The message is the bus daemon's
    // activation error, and it names the class.
    const std::string message = Raised([&] { THostSystemBus host("Stratum.Test.Missing", settings_); });
    EXPECT_NE(message.find("Stratum.Test.Missing"), std::string::npos) << message;
    EXPECT_NE(message.find("not provided by any .service files"), std::string::npos) << message;
}

TEST_F(HostSystemBusTest, TheSessionCreatesItByClassNameThroughTheFallback) {
    THostInterfaceContext context;
    context.runnerSettings = &settings_;
    // Without a fallback, CreateHostInterface knows no bus classes and refuses kHost.
    EXPECT_EQ(Raised([&] { CreateHostInterface(kHost, context); }), "Invalid class string: " + kHost)
        << "without the fallback an unknown name is refused";

    // From here unknown class names go to THostSystemBus::Create. The guard's destructor clears
    // the fallback at the end of this scope, even when an ASSERT returns early, so later tests do
    // not inherit it.
    SetHostInterfaceFallback(&THostSystemBus::Create);
    struct Reset {
        ~Reset() { SetHostInterfaceFallback({}); }
    } reset;
    // The context carries a pointer to settings_, whose allow list the fallback checks before
    // starting the service.
    auto host = CreateHostInterface(kHost, context);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->Login("Demo", "demo", "demo-secret-1"));
    EXPECT_EQ(host->LoggedUserID(), 2);

    EXPECT_EQ(Raised([&] { CreateHostInterface("", context); }), "Invalid class string: ")
        << "an empty name never reaches the fallback";
    // A context without runner settings lets the fallback start nothing: the same message as an
    // empty allow list.
    const std::string withoutSettings = Raised([&] { CreateHostInterface("Stratum.Test.Other", {}); });
    EXPECT_NE(withoutSettings.find("is not one the runner may start"), std::string::npos) << withoutSettings;

    // A class the program registers itself is never taken for a bus name.
    RegisterHostInterfaceClass("Stratum.Test.InProcess",
                               [](const THostInterfaceContext&) -> std::unique_ptr<IHostInterface> {
                                   throw EStratumError("made in process");
                               });
    EXPECT_EQ(Raised([&] { CreateHostInterface("stratum.test.inprocess", context); }), "made in process");
}

}  // namespace stratum
