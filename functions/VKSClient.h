// The client of the maker's utility server: four values asked for once per
// process -- the customer number that the log puts into every message, the
// utility number and text that the XML data set writer puts into its header,
// and a second text the runner does not use.
//
// IVKSClient is what the rest of the runner depends on. TVKSClient is the
// local implementation: the utility server is not part of this system, so its
// answers are settings of the runner home, section "UtilityServer" of
// "RunnerSettings.ini". Without that file (or section) there is no utility
// server: the customer number is -1, the utility number 0 and the texts empty.
//
// The update download dialog of the same server family is not part of the
// runner: the runner never opens it, so it is not built.
#pragma once

#include <mutex>
#include <string>

namespace stratum {

class IVKSClient {
public:
    virtual ~IVKSClient() = default;
    // Each reads the values on first use and then returns the cached value.
    // A failure of the first read raises (EStratumError) to that caller only;
    // later calls return what had been read (0 or empty).
    virtual int CustomerNumber() = 0;
    virtual std::string UtilityText() = 0;
    virtual int UtilityNumber() = 0;
    virtual std::string SecondText() = 0;
};

class TVKSClient : public IVKSClient {
public:
    static constexpr const char* SettingsFileName = "RunnerSettings.ini";
    static constexpr const char* Section = "UtilityServer";

    // home: the runner home folder (with or without a trailing "/").
    explicit TVKSClient(std::string home);

    int CustomerNumber() override;
    std::string UtilityText() override;
    int UtilityNumber() override;
    std::string SecondText() override;

    const std::string& SettingsPath() const { return path_; }

private:
    void ReadValues();  // once; caller holds mutex_

    std::string path_;
    std::mutex mutex_;  // the log, the session worker and the load-data thread may all ask
    int utilityNumber_ = 0;
    std::string utilityText_;
    bool valuesRead_ = false;
    int customerNumber_ = 0;
    std::string secondText_;
};

}  // namespace stratum
