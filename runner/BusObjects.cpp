/*
 * Exposes the runner on the bus through sdbus-c++ adaptors. TClassObject hands out instances at a
 * fixed path, and each TRunnerObject forwards its methods to bus_.Runner() through bus_.OnWorker,
 * together with the sdbus Result to reply with. Query progress reaches clients as signals:
 * ProgressSignals builds callbacks that post each emit through bus.Post, guarded by the shared
 * cell self_, which the destructor clears. Members that answer at once wrap their work in
 * Unexpected. The caller's bus name is read from the message being processed.
 */
#include "runner/BusObjects.h"

#include "runner/RunnerBus.h"

#include "engine/QueryRun.h"

namespace stratum {

namespace {
// A failure of a member answered at once: E_UNEXPECTED on the bus.
template <typename F>
auto Unexpected(F fn) -> decltype(fn()) {
    // sdbus::Error is rethrown unchanged, so an error already meant for the bus keeps its name.
    // Any other std::exception becomes kErrorUnexpected with its text, and exceptions of other
    // types pass through untouched.
    try {
        return fn();
    } catch (const sdbus::Error&) {
        throw;
    } catch (const std::exception& e) {
        throw sdbus::Error(kErrorUnexpected, e.what());
    }
}
}  // namespace

TClassObject::TClassObject(sdbus::IConnection& connection, TRunnerBus& bus)
    : AdaptorInterfaces(connection, kClassObjectPath), bus_(bus) {
    registerAdaptor();
}

TClassObject::~TClassObject() { unregisterAdaptor(); }

sdbus::ObjectPath TClassObject::CreateInstance() {
    const sdbus::Message* msg = getObject().getCurrentlyProcessedMessage();
    // With no message being processed the sender is an empty string.
    return bus_.CreateInstance(msg ? msg->getSender() : std::string());
}

TRunnerObject::TRunnerObject(sdbus::IConnection& connection, const std::string& path, TRunnerBus& bus, uint32_t id)
    : AdaptorInterfaces(connection, path), bus_(bus), id_(id), self_(std::make_shared<TRunnerObject*>(this)) {
    registerAdaptor();
}

// self_ is cleared before the adaptor is unregistered, so any send posted earlier and run later
// finds null and skips the emit.
TRunnerObject::~TRunnerObject() {
    *self_ = nullptr;
    unregisterAdaptor();
}

std::string TRunnerObject::Path() const { return getObject().getObjectPath(); }

std::string TRunnerObject::Sender() const {
    const sdbus::Message* msg = getObject().getCurrentlyProcessedMessage();
    return msg ? msg->getSender() : std::string();
}

void TRunnerObject::Login(sdbus::Result<std::string, int32_t, bool>&& result, std::string vAlias, std::string Key) {
    // Written on the worker, read on the main thread after the reply: the
    // post between them orders the two.
    auto terminate = std::make_shared<bool>(false);
    // The lambdas capture the TRunnerBus by reference, not this object.
    TRunnerBus& bus = bus_;
    bus.OnWorker(
        std::move(result),
        [&bus, terminate, alias = std::move(vAlias), key = std::move(Key)] {
            const TLoginResult r = bus.Runner().Login(alias, key);
            *terminate = r.terminate;
            // Tuple order matches the Result's types: message, error id, result.
            return std::make_tuple(r.message, static_cast<int32_t>(r.errorID), r.result);
        },
        [&bus, terminate] {
            // A failed login ends the process once its reply has gone,
            // whatever references clients still hold.
            if (*terminate) bus.Terminate();
        });
}

void TRunnerObject::RunQuery(sdbus::Result<bool>&& result, std::string GUID, std::vector<std::string> Variables) {
    TlibQVNRunner& runner = bus_.Runner();
    bus_.OnWorker(std::move(result), [&runner, progress = ProgressSignals(), guid = std::move(GUID),
                                      variables = std::move(Variables)] {
        return std::make_tuple(runner.RunQuery(guid, variables, progress));
    });
}

void TRunnerObject::SendFrom(TRunnerBus& bus, std::shared_ptr<TRunnerObject*> self,
                             std::function<void(TRunnerObject&)> send) {
    // Posted like the reply, and before it: the worker posts in order, so a
    // client sees every signal of a run before RunQuery returns.
    bus.Post([self = std::move(self), send = std::move(send)] {
        if (!*self) return;  // released meanwhile: there is no object to send from
        try {
            send(**self);
        } catch (const std::exception& e) {
            // A signal that cannot go (the bus is closing) is no reason to stop serving.
            VantorLog().Log("Unable to send a progress signal", 1, e.what(), lsWarning);
        }
    });
}

TRunProgress TRunnerObject::ProgressSignals() {
    TRunnerBus& bus = bus_;
    TRunProgress p;
    // Each callback copies its arguments into the posted lambda, since the send runs after the
    // call returns, when the caller's strings may already be gone.
    p.started = [&bus, self = self_](const std::string& guid, const std::string& name, int statements) {
        SendFrom(bus, self, [guid, name, statements](TRunnerObject& o) {
            o.emitQueryStarted(guid, name, static_cast<int32_t>(statements));
        });
    };
    p.statementStarted = [&bus, self = self_](int index, const std::string& name) {
        SendFrom(bus, self, [index, name](TRunnerObject& o) { o.emitStatementStarted(index, name); });
    };
    p.statementDone = [&bus, self = self_](const TStatementResult& r) {
        // The bus counts statements from 1, as a person reading the progress does.
        SendFrom(bus, self, [index = static_cast<int32_t>(r.index + 1), name = r.name, kind = r.kind,
                             rows = static_cast<int64_t>(r.rows), seconds = r.seconds](TRunnerObject& o) {
            o.emitStatementFinished(index, name, kind, rows, seconds);
        });
    };
    p.outputWritten = [&bus, self = self_](const std::string& output, const std::string& written) {
        SendFrom(bus, self, [output, written](TRunnerObject& o) { o.emitOutputWritten(output, written); });
    };
    p.finished = [&bus, self = self_](bool success, const std::string& message, double seconds) {
        SendFrom(bus, self, [success, message, seconds](TRunnerObject& o) {
            o.emitQueryFinished(success, message, seconds);
        });
    };
    return p;
}

void TRunnerObject::GetDataset(sdbus::Result<std::string>&& result, std::string GUID) {
    TlibQVNRunner& runner = bus_.Runner();
    bus_.OnWorker(std::move(result), [&runner, guid = std::move(GUID)] { return std::make_tuple(runner.GetDataset(guid)); });
}

void TRunnerObject::GetRunDate(sdbus::Result<double>&& result, std::string GUID) {
    TlibQVNRunner& runner = bus_.Runner();
    bus_.OnWorker(std::move(result), [&runner, guid = std::move(GUID)] { return std::make_tuple(runner.GetRunDate(guid)); });
}

void TRunnerObject::Logout() {
    // Runs directly in the call rather than through OnWorker; a std::exception from it reaches the
    // client as kErrorUnexpected.
    Unexpected([&] { bus_.Logout(); });
}

void TRunnerObject::ImportRepository(sdbus::Result<std::string, int32_t, bool>&& result, std::string vBaseURL,
                                     std::string vFilename) {
    TlibQVNRunner& runner = bus_.Runner();
    bus_.OnWorker(std::move(result), [&runner, url = std::move(vBaseURL), file = std::move(vFilename)] {
        const TImportResult r = runner.ImportRepository(url, file);
        // errorID is narrowed to int32_t for the bus reply.
        return std::make_tuple(r.message, static_cast<int32_t>(r.errorID), r.value);
    });
}

void TRunnerObject::SaveRepositoryLink(sdbus::Result<std::string, bool>&& result, std::string vRepositoryName,
                                       std::string vRepositoryURL, std::string vHint) {
    TlibQVNRunner& runner = bus_.Runner();
    bus_.OnWorker(std::move(result), [&runner, name = std::move(vRepositoryName), url = std::move(vRepositoryURL),
                                      hint = std::move(vHint)] {
        const TTextResult r = runner.SaveRepositoryLink(name, url, hint);
        return std::make_tuple(r.message, r.value);
    });
}

void TRunnerObject::GetQueryCategoryXML(sdbus::Result<std::string, std::string>&& result, std::string vCategoryName) {
    TlibQVNRunner& runner = bus_.Runner();
    bus_.OnWorker(std::move(result), [&runner, name = std::move(vCategoryName)] {
        const TCategoryResult r = runner.GetQueryCategoryXML(name);
        return std::make_tuple(r.errorMsg, r.value);
    });
}

void TRunnerObject::GetNonExcelOutputsForQuery(sdbus::Result<std::vector<std::string>>&& result, std::string GUID) {
    TlibQVNRunner& runner = bus_.Runner();
    bus_.OnWorker(std::move(result), [&runner, guid = std::move(GUID)] {
        return std::make_tuple(runner.GetNonExcelOutputsForQuery(guid));
    });
}

// LoggedIn and LoggingLevel only read or set state that is safe from any
// thread: they answer at once, even while a query runs.
bool TRunnerObject::LoggedIn() {
    return Unexpected([&] { return bus_.Runner().LoggedIn(); });
}

int32_t TRunnerObject::LoggingLevel() {
    return Unexpected([&] { return static_cast<int32_t>(bus_.Runner().LoggingLevel()); });
}

void TRunnerObject::LoggingLevel(const int32_t& value) {
    // The value from the bus is passed to SetLoggingLevel as it is; no range check happens here.
    Unexpected([&] { bus_.Runner().SetLoggingLevel(value); });
}

// Advise, Unadvise and Release pass the caller's bus name, empty when no message is being
// processed, and are not wrapped in Unexpected.
uint32_t TRunnerObject::Advise() { return bus_.Advise(Sender()); }

void TRunnerObject::Unadvise(const uint32_t& cookie) { bus_.Unadvise(Sender(), cookie); }

void TRunnerObject::Release() { bus_.Release(id_, Sender()); }

}  // namespace stratum
