#include "runner/RunnerBus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "functions/StratumError.h"
#include "runner/Registration.h"
#include "session/VantorLog.h"

namespace stratum {

TRunnerBus::TRunnerBus(sdbus::IConnection& connection, TComServer& comServer, TlibQVNRunner& runner)
    : connection_(connection), comServer_(comServer), runner_(runner) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw EStratumError(std::string("Unable to create the main loop: ") + std::strerror(errno));
    worker_ = std::make_unique<TSessionWorker>([this] { Post([this] { CheckQuit(); }); });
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

std::string TRunnerBus::Sender(const sdbus::IObject& object) const {
    const sdbus::Message* msg = object.getCurrentlyProcessedMessage();
    return msg ? msg->getSender() : std::string();
}

void TRunnerBus::Start() {
    classObject_ = sdbus::createObject(connection_, kClassObjectPath);
    classObject_->registerMethod("CreateInstance")
        .onInterface(kClassFactoryInterface)
        .withOutputParamNames("runner")
        .implementedAs([this]() -> sdbus::ObjectPath {
            if (terminating_) throw sdbus::Error(kErrorUnexpected, "The runner is shutting down");
            if (quitRequested_) {
                // A client arrived while the process waited for an abandoned
                // run to end: it keeps the runner, and is served as any other.
                quitRequested_ = false;
                runner_.ResumeAfterCancel();
                VantorLog().Log("A new client keeps the runner", 1, "", lsInfo);
            }
            return CreateInstance(Sender(*classObject_));
        });
    classObject_->finishRegistration();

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
    const uint32_t id = nextObjectId_++;
    auto object = sdbus::createObject(connection_, std::string(kClassObjectPath) + "/" + std::to_string(id));
    RegisterRunnerMembers(*object, id);
    object->finishRegistration();
    const sdbus::ObjectPath path = object->getObjectPath();
    TRunnerObject& entry = objects_[id];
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
            auto node = pendingReplies_.extract(id);
            if (!node.empty()) {
                auto& reply = *std::static_pointer_cast<sdbus::Result<R...>>(node.mapped());
                try {
                    if (values) std::apply([&](const auto&... v) { reply.returnResults(v...); }, *values);
                    else reply.returnError(sdbus::Error(errorName, error));
                } catch (const std::exception& e) {
                    // The caller may have left the bus; its reply has nowhere to go.
                    VantorLog().Log("Unable to send a reply", 1, e.what(), lsWarning);
                }
            }
            if (afterReply) afterReply();
        });
    });
}

void TRunnerBus::RegisterRunnerMembers(sdbus::IObject& object, uint32_t id) {
    object.registerMethod("Login")
        .onInterface(kRunnerInterface)
        .withInputParamNames("vAlias", "Key")
        .withOutputParamNames("vMsg", "vErrorID", "Result")
        .implementedAs([this](sdbus::Result<std::string, int32_t, bool>&& result, std::string alias, std::string key) {
            // Written on the worker, read on this thread after the reply: the
            // post between them orders the two.
            auto terminate = std::make_shared<bool>(false);
            OnWorker(
                std::move(result),
                [this, terminate, alias = std::move(alias), key = std::move(key)] {
                    const TLoginResult r = runner_.Login(alias, key);
                    *terminate = r.terminate;
                    return std::make_tuple(r.message, static_cast<int32_t>(r.errorID), r.result);
                },
                [this, terminate] {
                    if (!*terminate) return;
                    // A failed login ends the process once its reply has gone,
                    // whatever references clients still hold.
                    shared_.reset();
                    Terminate();
                });
        });

    object.registerProperty("LoggedIn").onInterface(kRunnerInterface).withGetter([this]() {
        try {
            return runner_.LoggedIn();
        } catch (const std::exception& e) {
            throw sdbus::Error(kErrorUnexpected, e.what());
        }
    });

    object.registerMethod("RunQuery")
        .onInterface(kRunnerInterface)
        .withInputParamNames("GUID", "Variables")
        .withOutputParamNames("Value")
        .implementedAs([this](sdbus::Result<bool>&& result, std::string guid, std::vector<std::string> variables) {
            OnWorker(std::move(result), [this, guid = std::move(guid), variables = std::move(variables)] {
                return std::make_tuple(runner_.RunQuery(guid, variables));
            });
        });

    object.registerMethod("GetDataset")
        .onInterface(kRunnerInterface)
        .withInputParamNames("GUID")
        .withOutputParamNames("Filepath")
        .implementedAs([this](sdbus::Result<std::string>&& result, std::string guid) {
            OnWorker(std::move(result), [this, guid = std::move(guid)] { return std::make_tuple(runner_.GetDataset(guid)); });
        });

    object.registerMethod("GetRunDate")
        .onInterface(kRunnerInterface)
        .withInputParamNames("GUID")
        .withOutputParamNames("Value")
        .implementedAs([this](sdbus::Result<double>&& result, std::string guid) {
            OnWorker(std::move(result), [this, guid = std::move(guid)] { return std::make_tuple(runner_.GetRunDate(guid)); });
        });

    object.registerMethod("Logout").onInterface(kRunnerInterface).implementedAs([this]() {
        try {
            if (runner_.Logout(static_cast<int>(advises_.size())) && shared_) {
                const uint32_t id = *shared_;
                shared_.reset();
                Post([this, id] { ReleaseIfUnheld(id); });
            }
        } catch (const sdbus::Error&) {
            throw;
        } catch (const std::exception& e) {
            throw sdbus::Error(kErrorUnexpected, e.what());
        }
    });

    object.registerMethod("ImportRepository")
        .onInterface(kRunnerInterface)
        .withInputParamNames("vBaseURL", "vFilename")
        .withOutputParamNames("vMessage", "vErrorID", "Value")
        .implementedAs([this](sdbus::Result<std::string, int32_t, bool>&& result, std::string url, std::string file) {
            OnWorker(std::move(result), [this, url = std::move(url), file = std::move(file)] {
                TImportResult r = runner_.ImportRepository(url, file);
                return std::make_tuple(r.message, static_cast<int32_t>(r.errorID), r.value);
            });
        });

    object.registerProperty("LoggingLevel")
        .onInterface(kRunnerInterface)
        .withGetter([this]() -> int32_t {
            try {
                return runner_.LoggingLevel();
            } catch (const std::exception& e) {
                throw sdbus::Error(kErrorUnexpected, e.what());
            }
        })
        .withSetter([this](const int32_t& level) {
            try {
                runner_.SetLoggingLevel(level);
            } catch (const std::exception& e) {
                throw sdbus::Error(kErrorUnexpected, e.what());
            }
        });

    object.registerMethod("SaveRepositoryLink")
        .onInterface(kRunnerInterface)
        .withInputParamNames("vRepositoryName", "vRepositoryURL", "vHint")
        .withOutputParamNames("vMessage", "Value")
        .implementedAs([this](sdbus::Result<std::string, bool>&& result, std::string name, std::string url,
                              std::string hint) {
            OnWorker(std::move(result), [this, name = std::move(name), url = std::move(url), hint = std::move(hint)] {
                TTextResult r = runner_.SaveRepositoryLink(name, url, hint);
                return std::make_tuple(r.message, r.value);
            });
        });

    object.registerMethod("GetQueryCategoryXML")
        .onInterface(kRunnerInterface)
        .withInputParamNames("vCategoryName")
        .withOutputParamNames("vErrorMsg", "Value")
        .implementedAs([this](sdbus::Result<std::string, std::string>&& result, std::string name) {
            OnWorker(std::move(result), [this, name = std::move(name)] {
                TCategoryResult r = runner_.GetQueryCategoryXML(name);
                return std::make_tuple(r.errorMsg, r.value);
            });
        });

    object.registerMethod("GetNonExcelOutputsForQuery")
        .onInterface(kRunnerInterface)
        .withInputParamNames("GUID")
        .withOutputParamNames("Value")
        .implementedAs([this](sdbus::Result<std::vector<std::string>>&& result, std::string guid) {
            OnWorker(std::move(result), [this, guid = std::move(guid)] {
                return std::make_tuple(runner_.GetNonExcelOutputsForQuery(guid));
            });
        });

    object.registerMethod("Advise")
        .onInterface(kConnectionPointInterface)
        .withOutputParamNames("cookie")
        .implementedAs([this, &object]() -> uint32_t {
            const uint32_t cookie = nextCookie_++;
            advises_[cookie] = Sender(object);
            return cookie;
        });

    object.registerMethod("Unadvise")
        .onInterface(kConnectionPointInterface)
        .withInputParamNames("cookie")
        .implementedAs([this, &object](uint32_t cookie) {
            auto it = advises_.find(cookie);
            if (it == advises_.end() || it->second != Sender(object))
                throw sdbus::Error(kErrorUnexpected, "No connection with that cookie");
            advises_.erase(it);
        });

    object.registerMethod("Release").onInterface(kObjectInterface).implementedAs([this, &object, id]() {
        const std::string peer = Sender(object);
        auto it = objects_.find(id);
        if (it == objects_.end() || it->second.references.count(peer) == 0)
            throw sdbus::Error(kErrorUnexpected, "The caller holds no reference to this object");
        // The object may be freed by this release: not while its own call is on the stack.
        Post([this, id, peer] { Release(id, peer); });
    });
}

void TRunnerBus::Release(uint32_t id, const std::string& peer) {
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
