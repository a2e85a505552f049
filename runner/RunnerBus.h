// TRunnerBus: the runner on the session bus. It owns the bus objects (the class
// object and one object per CreateInstance), the references and event advises
// each bus peer holds, the shared runner reference, the main loop, and the
// session worker that runs the session calls.
//
// Threads: everything here runs on the main thread, which serves the bus. Work
// for the session is handed to the worker; its replies come back through the
// main loop's queue, so sdbus-c++ is only ever used from the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "runner/ComServer.h"
#include "runner/SessionWorker.h"
#include "runner/libQVNRunner.h"

namespace stratum {

class TRunnerBus {
public:
    TRunnerBus(sdbus::IConnection& connection, TComServer& comServer, TlibQVNRunner& runner);
    ~TRunnerBus();

    // Registers the class object and the peer watch; the caller then takes the name.
    void Start();
    // Serves until the quit condition: the last object released, or a failed login.
    void Run();

    // Thread-safe: runs fn on the main thread.
    void Post(std::function<void()> fn);

private:
    struct TRunnerObject {
        std::unique_ptr<sdbus::IObject> object;
        std::map<std::string, int> references;  // bus peer -> references it holds
    };

    sdbus::ObjectPath CreateInstance(const std::string& peer);
    void RegisterRunnerMembers(sdbus::IObject& object, uint32_t id);
    void Release(uint32_t id, const std::string& peer);
    void ReleaseIfUnheld(uint32_t id);
    void PeerGone(const std::string& peer);
    // The last object was released: quit once the session is idle, cancelling
    // a run nobody waits for. A new CreateInstance takes the request back.
    void RequestQuit();
    // A failed login: quit once its reply has gone; nothing takes this back.
    void Terminate();
    void CheckQuit();
    void BusLost(const std::string& cause);
    std::string Sender(const sdbus::IObject& object) const;

    // Queues a guarded session call: fn runs on the worker; an EStratumError
    // becomes QVNRunner.Error.Failed, anything else QVNRunner.Error.Unexpected.
    // afterReply, when given, runs on the main thread once the reply has gone.
    template <typename... R, typename F>
    void OnWorker(sdbus::Result<R...>&& result, F fn, std::function<void()> afterReply = {});

    sdbus::IConnection& connection_;
    TComServer& comServer_;
    TlibQVNRunner& runner_;

    std::unique_ptr<sdbus::IObject> classObject_;
    std::unique_ptr<sdbus::IProxy> busWatch_;
    std::map<uint32_t, TRunnerObject> objects_;
    std::optional<uint32_t> shared_;
    std::map<uint32_t, std::string> advises_;  // cookie -> peer
    uint32_t nextObjectId_ = 1;
    uint32_t nextCookie_ = 1;

    int wakeFd_ = -1;
    std::mutex postMutex_;
    std::deque<std::function<void()>> posted_;
    bool quitRequested_ = false;
    bool terminating_ = false;
    bool lostBus_ = false;
    bool stop_ = false;
    static constexpr std::chrono::seconds kLostBusGrace{10};

    // Replies still owed, by number: only ever touched on the main thread.
    std::map<uint64_t, std::shared_ptr<void>> pendingReplies_;
    uint64_t nextReplyId_ = 1;

    std::unique_ptr<TSessionWorker> worker_;
};

}  // namespace stratum
