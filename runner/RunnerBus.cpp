#include "runner/RunnerBus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>


namespace stratum {

TRunnerBus::TRunnerBus(sdbus::IConnection& connection, TComServer& comServer, TlibQVNRunner& runner)
    : connection_(connection), comServer_(comServer), runner_(runner) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw EStratumError(std::string("Unable to create the main loop: ") + std::strerror(errno));
    worker_ = std::make_unique<TSessionWorker>([this] { Post([this] { CheckQuit(); }); });
    runner_.BindSessionThread(worker_->ThreadId());
    comServer_.SetQuitHandler([this] { RequestQuit(); });
}

TRunnerBus::~TRunnerBus() {
    worker_.reset();  // lets a running call finish before the objects go
    pendingReplies_.clear();
    objects_.clear();
    busWatch_.reset();
    classObject_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TRunnerBus::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        posted_.push_back(std::move(fn));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void TRunnerBus::Start() {
    classObject_ = std::make_unique<TClassObject>(connection_, *this);

    // A peer that leaves the bus loses its references and advises, as a dead
    // client's references end.
    busWatch_ = sdbus::createProxy(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    busWatch_->uponSignal("NameOwnerChanged")
        .onInterface("org.freedesktop.DBus")
        .call([this](const std::string& name, const std::string& oldOwner, const std::string& newOwner) {
            if (!name.empty() && name[0] == ':' && newOwner.empty() && !oldOwner.empty()) PeerGone(name);
        });
    busWatch_->finishRegistration();
}

sdbus::ObjectPath TRunnerBus::CreateInstance(const std::string& peer) {
    if (terminating_) throw sdbus::Error(kErrorUnexpected, "The runner is shutting down");
    if (quitRequested_) {
        // A client arrived while the process waited for an abandoned run to
        // end: it keeps the runner, and is served as any other.
        quitRequested_ = false;
        runner_.ResumeAfterCancel();
        VantorLog().Log("A new client keeps the runner", 1, "", lsInfo);
    }
    const uint32_t id = nextObjectId_++;
    auto object = std::make_unique<TRunnerObject>(connection_, std::string(kClassObjectPath) + "/" + std::to_string(id),
                                                  *this, id);
    const sdbus::ObjectPath path = object->Path();
    TObjectEntry& entry = objects_[id];
    entry.object = std::move(object);
    entry.references[peer] = 1;
    comServer_.CountObject(true);
    if (!shared_) {
        // The first object of the process is the shared runner: the process
        // keeps it alive, and closing never needs to ask about active objects.
        comServer_.SetUIInteractive(false);
        shared_ = id;
    }
    VantorLog().Log("Runner object created", 1, std::string(path) + " for " + peer, lsDebug);
    return path;
}

void TRunnerBus::SendReply(uint64_t id, const std::function<void(void*)>& send) {
    auto node = pendingReplies_.extract(id);
    if (node.empty()) return;
    try {
        send(node.mapped().get());
    } catch (const std::exception& e) {
        // The caller may have left the bus; its reply has nowhere to go.
        VantorLog().Log("Unable to send a reply", 1, e.what(), lsWarning);
    }
}

void TRunnerBus::Logout() {
    if (runner_.Logout(static_cast<int>(advises_.size())) && shared_) {
        const uint32_t id = *shared_;
        shared_.reset();
        Post([this, id] { ReleaseIfUnheld(id); });
    }
}

uint32_t TRunnerBus::Advise(const std::string& peer) {
    const uint32_t cookie = nextCookie_++;
    advises_[cookie] = peer;
    return cookie;
}

void TRunnerBus::Unadvise(const std::string& peer, uint32_t cookie) {
    auto it = advises_.find(cookie);
    if (it == advises_.end() || it->second != peer)
        throw sdbus::Error(kErrorUnexpected, "No connection with that cookie");
    advises_.erase(it);
}

void TRunnerBus::Release(uint32_t id, const std::string& peer) {
    auto it = objects_.find(id);
    if (it == objects_.end() || it->second.references.count(peer) == 0)
        throw sdbus::Error(kErrorUnexpected, "The caller holds no reference to this object");
    // The object may be freed by this release: not while its own call is on the stack.
    Post([this, id, peer] { ReleaseReference(id, peer); });
}

void TRunnerBus::ReleaseReference(uint32_t id, const std::string& peer) {
    auto it = objects_.find(id);
    if (it == objects_.end()) return;
    auto ref = it->second.references.find(peer);
    if (ref == it->second.references.end()) return;
    if (--ref->second <= 0) it->second.references.erase(ref);
    ReleaseIfUnheld(id);
}

void TRunnerBus::ReleaseIfUnheld(uint32_t id) {
    auto it = objects_.find(id);
    if (it == objects_.end()) return;
    if (!it->second.references.empty() || shared_ == id) return;
    VantorLog().Log("Runner object released", 1, std::to_string(id), lsDebug);
    objects_.erase(it);
    comServer_.CountObject(false);
}

void TRunnerBus::PeerGone(const std::string& peer) {
    for (auto it = advises_.begin(); it != advises_.end();) {
        if (it->second == peer) it = advises_.erase(it);
        else ++it;
    }
    std::vector<uint32_t> touched;
    for (auto& [id, entry] : objects_)
        if (entry.references.erase(peer)) touched.push_back(id);
    for (uint32_t id : touched) ReleaseIfUnheld(id);
}

void TRunnerBus::RequestQuit() {
    if (terminating_ || quitRequested_) return;
    quitRequested_ = true;
    if (!worker_->Idle()) {
        // Nobody is left to collect what the session is doing: stop it at the
        // engine, so that its lock is released and the process can end.
        VantorLog().Log("The last client has gone: cancelling the running query", 1, "", lsWarning);
        runner_.CancelRun();
    }
    CheckQuit();
}

void TRunnerBus::Terminate() {
    shared_.reset();
    terminating_ = true;
    CheckQuit();
}

void TRunnerBus::CheckQuit() {
    // Work already queued for the session finishes and gets its reply first.
    if ((terminating_ || quitRequested_) && worker_->Idle()) stop_ = true;
}

void TRunnerBus::BusLost(const std::string& cause) {
    // Without its bus the runner can serve nobody, and no new runner can own
    // the name while this one lives: end what the session does and go.
    VantorLog().Log("The runner lost its bus connection", 1, cause, lsError);
    terminating_ = true;
    const size_t dropped = worker_->DropQueued();
    if (dropped) VantorLog().LogInt("Session calls dropped", 1, static_cast<long long>(dropped), lsWarning);
    if (!worker_->Idle()) runner_.CancelRun();
    if (!worker_->WaitIdle(kLostBusGrace)) {
        // The session is stuck where no cancel reaches (a blocking system
        // call): no clean shutdown can wait for it.
        VantorLog().Log("The session did not stop; ending the process", 1, "", lsError);
        std::_Exit(1);
    }
    pendingReplies_.clear();
    lostBus_ = true;
    stop_ = true;
}

void TRunnerBus::Run() {
    while (!stop_) {
        try {
            while (connection_.processPendingRequest()) {
            }
        } catch (const sdbus::Error& e) {
            BusLost(e.what());
            break;
        }
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(postMutex_);
            batch.swap(posted_);
        }
        for (auto& fn : batch) fn();
        if (!batch.empty()) continue;  // a posted reply may have queued more bus work
        if (stop_) break;

        const auto poll = connection_.getEventLoopPollData();
        pollfd fds[2] = {{poll.fd, poll.events, 0}, {wakeFd_, POLLIN, 0}};
        int timeout = -1;
        if (const auto rel = poll.getRelativeTimeout())
            timeout = static_cast<int>((rel->count() + 999) / 1000);
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) throw EStratumError(std::string("Main loop failed: ") + std::strerror(errno));
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &v, sizeof v);
        }
    }
    if (lostBus_) return;
    // Let the last replies reach their callers before the connection closes.
    try {
        while (connection_.processPendingRequest()) {
        }
    } catch (const sdbus::Error& e) {
        VantorLog().Log("The runner lost its bus connection", 1, e.what(), lsWarning);
    }
}

}  // namespace stratum
