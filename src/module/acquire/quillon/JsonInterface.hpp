#pragma once

// The Quillon query as the service receives it, the service's answer, and the
// conversion of both to and from JSON.

#include <string>
#include <vector>

// One target of a query; an empty field means "any".
struct TargetInfo {
    std::string machineType;
    std::string operatingSystem;
    std::string serialNumber;
};

// The content of one query: exactly what the request document is written from.
class QueryParameter {
public:
    QueryParameter();

    void setTargetInfo(const std::vector<TargetInfo>& value);
    std::vector<TargetInfo> getTargetInfo() const;
    void setFixIds(const std::vector<std::string>& value);
    std::vector<std::string> getFixIds() const;
    void setIsLatest(bool value);
    bool getIsLatest() const;
    void setIsIncludeSupersedes(bool value);
    bool getIsIncludeSupersedes() const;
    void setQueryType(const std::string& value);
    std::string getQueryType() const;
    void setSubmitterName(const std::string& value);
    std::string getSubmitterName() const;
    void setSubmitterVersion(const std::string& value);
    std::string getSubmitterVersioin() const;
    void setCountryCode(const std::string& value);
    std::string getCountryCode() const;
    void setIsIncludeData(bool value);
    bool getIsIncludeData() const;
    void setIsIncludeMetaData(bool value);
    bool getIsIncludeMetaData() const;
    void setIsIncludeRequisites(bool value);
    bool getIsIncludeRequisites() const;
    void setSelectSupersedes(int value);
    int getSelectSupersedes() const;
    void setCategory(const std::string& value);
    std::string getCategory() const;
    void setRestriction(const std::string& value);
    std::string getRestrction() const;
    void setXmlUpdateType(const std::string& value);
    std::string getXmlUpdateType() const;

private:
    std::vector<TargetInfo> targetInfo;
    std::vector<std::string> fixIds;
    bool isLatest;
    bool isIncludeSupersedes;
    std::string queryType;
    std::string submitterName;
    std::string submitterVersion;
    std::string countryCode;
    bool isIncludeData;
    bool isIncludeMetaData;
    bool isIncludeRequisites;
    int selectSupersedes;
    std::string category;
    std::string restriction;
    std::string xmlUpdateType;
};

// One file of a package in the service's answer.
struct PackageFile {
    std::string type;
    std::string description;
    std::string url;
    std::string fileHash;
    std::string size;  // decimal text
    bool protect;

    PackageFile() : protect(false) {}
};

// One package of the service's answer.
class QuillonPackage {
public:
    QuillonPackage();

    void setType(const std::string& value);
    std::string getType() const;
    void setFixid(const std::string& value);
    std::string getFixid() const;
    void setSupersedesFixids(const std::vector<std::string>& value);
    std::vector<std::string> getSupersedesFixids() const;
    void setRequisitesFixids(const std::vector<std::string>& value);
    std::vector<std::string> getRequisitesFixids() const;
    void setComponentid(const std::string& value);
    std::string getComponentid() const;
    void setSubmitter(const std::string& value);
    std::string getSubmitter() const;
    void setSubmitterVersion(const std::string& value);
    std::string getSubmitterVersion() const;
    void setFiles(const std::vector<PackageFile>& value);
    void setFiles(std::vector<PackageFile>&& value);
    std::vector<PackageFile> getFiles() const;
    // The files without a copy, for answers of many thousand packages.
    const std::vector<PackageFile>& filesView() const { return files; }
    void setFixidGroup(const std::vector<std::string>& value);
    std::vector<std::string> getFixidGroup() const;

private:
    friend class JsonInterface;

    std::string type;
    std::string fixid;
    std::vector<std::string> supersedesFixids;
    std::vector<std::string> requisitesFixids;
    std::string componentid;
    std::string submitter;
    std::string submitterVersion;
    std::vector<PackageFile> files;
    std::vector<std::string> fixidGroup;
    bool protect;
};

// The whole answer of the service.
class QuillonQueryResult {
public:
    QuillonQueryResult();

    void setResultCode(int value);
    int getResultCode() const;
    void setMessage(const std::string& value);
    std::string getMessage() const;
    void setQuillonPackage(const std::vector<QuillonPackage>& value);
    void setQuillonPackage(std::vector<QuillonPackage>&& value);
    std::vector<QuillonPackage> getQuillonPackage() const;
    // The packages without a copy.
    const std::vector<QuillonPackage>& packagesView() const { return packages; }

    // Written by ParseJson, read by the order: the answer named fix IDs for
    // which the service has no package.
    bool someFixIdsNotFound;
    std::vector<std::string> fixIdsNotFound;

private:
    int resultCode;
    std::string message;
    std::vector<QuillonPackage> packages;
};

class JsonInterface {
public:
    // Writes the request document; false (output untouched) when the writer
    // fails.
    static bool GenerateJsonStr(const QueryParameter& query, std::string& out);
    // Reads the service's answer; false for empty or non-JSON text. A missing
    // required member or a bad "ResultCode" throws the property tree's
    // ptree_bad_path / ptree_bad_data. The fix IDs without package are
    // printed on standard output unless printNotFound is false.
    static bool ParseJson(const std::string& text, QuillonQueryResult& result, bool printNotFound = true);
    // The same for an answer the caller gives up: its text is freed as soon
    // as it has been read, before the result is built from it.
    static bool ParseJson(std::string&& text, QuillonQueryResult& result, bool printNotFound = true);

private:
    static bool parse(const std::string& text, std::string* release, QuillonQueryResult& result,
                      bool printNotFound);
};
