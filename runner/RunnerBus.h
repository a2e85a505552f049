// TRunnerBus: the runner on the session bus. It owns the bus objects (the class
// object and one object per CreateInstance), the references and event advises
// each bus peer holds, the shared runner reference, the main loop, the replies
// still owed, and the session worker that runs the session calls.
//
// Threads: everything here runs on the main thread, which serves the bus. Work
// for the session is handed to the worker; its results come back through the
// main loop's queue, so sdbus-c++ (and every message) is only ever used on the
// main thread.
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
#include <tuple>

#include <sdbus-c++/sdbus-c++.h>

#include "functions/StratumError.h"
#include "runner/BusObjects.h"
#include "runner/ComServer.h"
#include "runner/Registration.h"
#include "runner/SessionWorker.h"
#include "runner/libQVNRunner.h"
#include "functions/VantorLog.h"

namespace stratum {

class TRunnerBus {
public:
    TRunnerBus(sdbus::IConnection& connection, TComServer& comServer, TlibQVNRunner& runner);
    ~TRunnerBus();

    // Registers the class object and the peer watch; the caller then takes the name.
    void Start();
    // Serves until the quit condition: the last object released, a failed
    // login, or the bus gone.
    void Run();

    // Thread-safe: runs fn on the main thread.
    void Post(std::function<void()> fn);

    // What the bus objects ask for; main thread only.
    TlibQVNRunner& Runner() { return runner_; }
    sdbus::ObjectPath CreateInstance(const std::string& peer);
    void Logout();
    uint32_t Advise(const std::string& peer);
    void Unadvise(const std::string& peer, uint32_t cookie);
    void Release(uint32_t id, const std::string& peer);

    // Queues a session call: fn runs on the worker and returns the reply's
    // values; an EStratumError becomes QVNRunner.Error.Failed, anything else
    // QVNRunner.Error.Unexpected. afterReply, when given, runs on the main
    // thread once the reply has gone.
    template <typename... R, typename F>
    void OnWorker(sdbus::Result<R...>&& result, F fn, std::function<void()> afterReply = {});

    // A failed login: quit once its reply has gone; nothing takes this back.
    void Terminate();

private:
    struct TObjectEntry {
        std::unique_ptr<TRunnerObject> object;
        std::map<std::string, int> references;  // bus peer -> references it holds
    };

    void ReleaseReference(uint32_t id, const std::string& peer);
    void ReleaseIfUnheld(uint32_t id);
    void PeerGone(const std::string& peer);
    // The last object was released: quit once the session is idle, cancelling
    // a run nobody waits for. A new CreateInstance takes the request back.
    void RequestQuit();
    void CheckQuit();
    void BusLost(const std::string& cause);
    void SendReply(uint64_t id, const std::function<void(void*)>& send);

    sdbus::IConnection& connection_;
    TComServer& comServer_;
    TlibQVNRunner& runner_;

    std::unique_ptr<TClassObject> classObject_;
    std::unique_ptr<sdbus::IProxy> busWatch_;
    std::map<uint32_t, TObjectEntry> objects_;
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

template <typename... R, typename F>
void TRunnerBus::OnWorker(sdbus::Result<R...>&& result, F fn, std::function<void()> afterReply) {
    if (terminating_) {
        result.returnError(sdbus::Error(kErrorUnexpected, "The runner is shutting down"));
        return;
    }
    // The pending reply stays on this thread: the worker only learns its
    // number. A reply holds a bus message, and a message may only be made,
    // sent and freed where the bus is served; freed on the worker it would
    // take the bus library's lock there while this thread, holding that lock,
    // waits to queue the next call.
    const uint64_t id = nextReplyId_++;
    pendingReplies_.emplace(id, std::make_shared<sdbus::Result<R...>>(std::move(result)));
    worker_->Submit([this, id, fn = std::move(fn), afterReply = std::move(afterReply)]() mutable {
        std::optional<std::tuple<R...>> values;
        std::string error;
        const char* errorName = kErrorFailed;
        try {
            values.emplace(fn());
        } catch (const EStratumError& e) {
            error = e.what();
        } catch (const std::exception& e) {
            error = e.what();
            errorName = kErrorUnexpected;
        }
        Post([this, id, values = std::move(values), error = std::move(error), errorName,
              afterReply = std::move(afterReply)] {
            SendReply(id, [&](void* pending) {
                auto& reply = *static_cast<sdbus::Result<R...>*>(pending);
                if (values) std::apply([&](const auto&... v) { reply.returnResults(v...); }, *values);
                else reply.returnError(sdbus::Error(errorName, error));
            });
            if (afterReply) afterReply();
        });
    });
}

}  // namespace stratum
