// The runner's objects on the bus, as the generated adaptors of QVNRunner.xml
// describe them: the class object, and one runner object per CreateInstance.
// They own nothing but their registration: every member is handed to the
// TRunnerBus that made them, with the calling peer, so the bus binding keeps
// one place for references, advises and the session worker.
//
// Threads: created, called and destroyed on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "runner/QVNRunnerAdaptor.h"
#include "runner/libQVNRunner.h"

namespace stratum {

class TRunnerBus;

class TClassObject final : public sdbus::AdaptorInterfaces<QVNRunner::ClassFactory_adaptor> {
public:
    TClassObject(sdbus::IConnection& connection, TRunnerBus& bus);
    ~TClassObject();

private:
    sdbus::ObjectPath CreateInstance() override;

    TRunnerBus& bus_;
};

class TRunnerObject final
    : public sdbus::AdaptorInterfaces<QVNRunner::QVNRunnerLib_adaptor, QVNRunner::ConnectionPoint_adaptor,
                                      QVNRunner::IlibQVNRunnerEvents_adaptor, QVNRunner::Object_adaptor> {
public:
    TRunnerObject(sdbus::IConnection& connection, const std::string& path, TRunnerBus& bus, uint32_t id);
    ~TRunnerObject();

    std::string Path() const;

private:
    std::string Sender() const;
    // The progress of a run as this object's QVNRunner.IlibQVNRunnerEvents
    // signals. The parts are called on the session worker; each posts its
    // signal to the main thread, where the bus is served, and sends it only if
    // this object still exists by then.
    TRunProgress ProgressSignals();
    static void SendFrom(TRunnerBus& bus, std::shared_ptr<TRunnerObject*> self,
                         std::function<void(TRunnerObject&)> send);

    // QVNRunner.QVNRunnerLib
    void Login(sdbus::Result<std::string, int32_t, bool>&& result, std::string vAlias, std::string Key) override;
    void RunQuery(sdbus::Result<bool>&& result, std::string GUID, std::vector<std::string> Variables) override;
    void GetDataset(sdbus::Result<std::string>&& result, std::string GUID) override;
    void GetRunDate(sdbus::Result<double>&& result, std::string GUID) override;
    void Logout() override;
    void ImportRepository(sdbus::Result<std::string, int32_t, bool>&& result, std::string vBaseURL,
                          std::string vFilename) override;
    void SaveRepositoryLink(sdbus::Result<std::string, bool>&& result, std::string vRepositoryName,
                            std::string vRepositoryURL, std::string vHint) override;
    void GetQueryCategoryXML(sdbus::Result<std::string, std::string>&& result, std::string vCategoryName) override;
    void GetNonExcelOutputsForQuery(sdbus::Result<std::vector<std::string>>&& result, std::string GUID) override;
    bool LoggedIn() override;
    int32_t LoggingLevel() override;
    void LoggingLevel(const int32_t& value) override;
    // QVNRunner.ConnectionPoint
    uint32_t Advise() override;
    void Unadvise(const uint32_t& cookie) override;
    // QVNRunner.Object
    void Release() override;

    TRunnerBus& bus_;
    uint32_t id_;
    // This object while it lives, nullptr after: the signals posted by a run
    // may reach the main thread after the client released the object. Read
    // and written on the main thread only.
    std::shared_ptr<TRunnerObject*> self_;
};

}  // namespace stratum
