#pragma once

// Declares the 52 operations of AcquireManagerImpInterface for a back end;
// both back ends override all of them, in the interface's order.
#define KORVEX_ACQUIRE_IMP_OVERRIDES \
    int StartDownload(const std::string& arg) override; \
    void SetCallbackIfc(AcquireCallbackIfc* callback) override; \
    void SetDownloadPath(const std::string& path) override; \
    std::string GetDownloadPath() const override; \
    void SetMachineTypes(const std::vector<std::string>& machineTypes) override; \
    std::vector<std::string> GetMachineTypes() const override; \
    void SetOperatingSystems(std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > operatingSystems) override; \
    std::vector<std::pair<OSTypeEnum, ArchTypeEnum> > GetOperatingSystems() const override; \
    void SetFixIds(const std::vector<std::string>& fixIds) override; \
    std::vector<std::string> GetFixIds() const override; \
    void SetIsReport(bool value) override; \
    bool GetIsReport() const override; \
    void SetIsLatest(bool value) override; \
    bool GetIsLatest() const override; \
    void SetIncludeFirmwareOnly(bool value) override; \
    bool GetIncludeFirmwareOnly() const override; \
    void SetExcludeFirmwareOnly(bool value) override; \
    bool GetExcludeFirmwareOnly() const override; \
    void SetIncludeFirmwareAndDriver(bool value) override; \
    bool GetIncludeFirmwareAndDriver() const override; \
    void SetIncludeSuperceded(bool value) override; \
    void SetIsPreview(bool value) override; \
    void SetPreviewAccount(std::string user, std::string password) override; \
    void SetIsNosupersede(bool value) override; \
    bool GetIncludeSupercedeOnly() const override; \
    void SetIncludeData(bool value) override; \
    void SetExcludePayload(bool value) override; \
    bool GetIncludeData() const override; \
    void SetIncludeMetaData(bool value) override; \
    bool GetIncludeMetaData() const override; \
    void SetIncludePrerequisite(bool value) override; \
    bool GetIncludePrerequisite() const override; \
    void SetProxy(const NETProxyInfo& proxy) override; \
    NETProxyInfo GetProxy() const override; \
    void SetCACert(const std::string& path) override; \
    std::string GetCACert() const override; \
    void SetInsecure(bool value) override; \
    void SetSubjectVersion(const std::string& version) override; \
    std::string GetSubjectVersion() const override; \
    void SetUpdateType(UpdatesType type) override; \
    UpdatesType GetUpdateType() const override; \
    void SetSubmitterName(const std::string& name) override; \
    void SetCountryCode(const std::vector<std::string>& codes) override; \
    std::vector<std::string> GetCountryCode() const override; \
    void SetSerialNumber(const std::vector<std::string>& serialNumbers) override; \
    std::vector<std::string> GetSerialNumber() const override; \
    std::string GetSubmitterName() const override; \
    void SetSubmitterVersion(const std::string& version) override; \
    std::string GetSubmitterVersion() const override; \
    std::set<std::string> GetXMLFiles() override; \
    void SetPayloadDownloadTimeout(long seconds) override; \
    void SetCategory(const std::string& category) override;
