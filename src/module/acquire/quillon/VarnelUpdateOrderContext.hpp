#pragma once

// One order against the Quillon service: what to ask, how to connect, and the
// packages of the answer, which the context owns.

#include <string>
#include <vector>

#include "acquireFacts.hpp"

#include "JsonInterface.hpp"
#include "NetProxy.hpp"

class VarnelUpdatePackage;

class VarnelUpdateOrderContext {
public:
    VarnelUpdateOrderContext();
    ~VarnelUpdateOrderContext();
    VarnelUpdateOrderContext(const VarnelUpdateOrderContext&) = delete;
    VarnelUpdateOrderContext& operator=(const VarnelUpdateOrderContext&) = delete;

    void setIsLatest(bool value);
    void setIncludeData(bool value);
    void setIncludeMetaData(bool value);
    void setIncludeRequisites(bool value);
    void setIncludeSupersedes(bool value);
    void setSelectSupersedes(int value);
    void SetTimeout(long seconds);
    long GetTimeout() const;
    // Seconds below 30 bytes/s after which the post and every package
    // download of this context give up; 60 unless set. Values below 1 are
    // ignored: the limit cannot be switched off.
    void setLowSpeedTime(long seconds);
    long getLowSpeedTime() const;
    void SetInsecure(bool value);
    bool getInsecure() const;
    void setCACert(std::string path);
    std::string getCACert() const;
    void setProxy(const std::string& host, const std::string& user, const std::string& password, int port,
                  const std::string& proxyCACert, const std::string& protocol, bool insecure);
    NetProxy getProxy() const;
    void setQueryType(const std::string& value);
    void setCountryCode(const std::string& value);
    void setRestriction(const std::string& value);
    void setCategory(const std::string& value);
    void setXmlUpdateType(const std::string& value);
    void setSubmitter(const std::string& name, const std::string& version);
    void setPreviewAccount(std::string user, std::string password);
    void setUpdateIds(const std::vector<std::string>& ids);
    void setTargetInfos(const std::vector<TargetInfo>& targets);
    void genQueryParameter();

    // Posts the query and builds one package per file of the answer: 0, 12
    // (some fix IDs without package), 11 (the service's result code was not
    // 0) or the code of the failed post.
    int orderUpdates();
    int buildVarnelUpdatePackages(const QuillonQueryResult& result);
    // The packages stay owned by the context.
    std::vector<VarnelUpdatePackage*> getVarnelUpdatePackages() const;
    // What the last orderUpdates learnt of its query; with keepDocuments,
    // also the posted document and the answer (masked).
    const Korvex::QueryFacts& queryFacts() const { return lastQuery; }
    void setKeepDocuments(bool value) { keepDocuments = value; }
    // The caller's endpoint (empty: the configured or built-in one), and
    // whether the answer's fix IDs without package are printed.
    void setServiceLocation(const std::string& value) { serviceLocation = value; }
    const std::string& getServiceLocation() const { return serviceLocation; }
    void setPrintsFixIdsNotFound(bool value) { printNotFound = value; }
    bool printsFixIdsNotFound() const { return printNotFound; }
    bool keepsDocuments() const { return keepDocuments; }
    void freeVarnelUpdatePackages();

private:
    friend class VarnelUpdatePackage;

    bool isLatest;
    long timeout;
    long lowSpeedTime;
    std::vector<TargetInfo> targetInfos;
    std::vector<std::string> updateIds;
    std::string queryType;
    std::string submitterName;
    std::string submitterVersion;
    std::string countryCode;
    std::string restriction;
    bool includeData;
    bool includeMetaData;
    bool includeRequisites;
    bool includeSupersedes;
    int selectSupersedes;
    std::string category;
    std::string xmlUpdateType;
    std::vector<VarnelUpdatePackage*> packages;
    Korvex::QueryFacts lastQuery;
    bool keepDocuments = false;
    std::string serviceLocation;
    bool printNotFound = true;
    QueryParameter queryParameter;
    NetProxy proxy;
    std::string caCert;
    bool insecure;
    std::string previewUser;
    std::string previewPassword;
};
