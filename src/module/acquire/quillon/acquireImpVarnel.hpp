#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "acquireSettings.hpp"
#include "resultCodes.hpp"

struct TargetInfo;
class VarnelUpdateOrderContext;
class VarnelUpdatePackage;

namespace Korvex {

struct VarnelFilterOptions;
struct QuillonRun;
namespace engine {
class RunFiles;
template <class... Args>
class SlotThreads;
typedef SlotThreads<> SlotWorkers;
}

// The settings only the Quillon back end uses.
struct QuillonSettings {
    bool isPreview = false;
    std::string previewUser;
    std::string previewPassword;
    std::string caCert;
    bool insecure = false;
    bool isNosupersede = false;
    long payloadDownloadTimeout = 0;
    std::string category;
};

// The back end for the Quillon REST service.
class VarnelAcquireManagerImp : public AcquireManagerImpBase {
public:
    VarnelAcquireManagerImp();
    ~VarnelAcquireManagerImp() override;
    VarnelAcquireManagerImp(const VarnelAcquireManagerImp&) = delete;
    VarnelAcquireManagerImp& operator=(const VarnelAcquireManagerImp&) = delete;

    int StartDownload(const std::string& arg) override;
    void SetIsPreview(bool value) override;
    void SetPreviewAccount(std::string user, std::string password) override;
    void SetIsNosupersede(bool value) override;
    void SetCACert(const std::string& path) override;
    std::string GetCACert() const override;
    void SetInsecure(bool value) override;
    void SetPayloadDownloadTimeout(long seconds) override;
    void SetCategory(const std::string& category) override;

    // The Quillon service's name for an operating system.
    static std::string getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os);
    // SHA-1 of a file as 40 lower-case hex digits; empty when unreadable.
    static std::string getFileCheckSum(const std::string& path);
    static bool checksumMatches(const std::string& path, const std::string& expected);
    // checksumMatches with the file's hash already known (taken while it
    // was written), with the same log line.
    static bool knownChecksumMatches(const std::string& path, const std::string& local,
                                     const std::string& expected);
    // The log line of a file whose hash differs from the package's.
    static void logChecksumMismatch(const std::string& path, const std::string& local, const std::string& expected);
    // A file counts as present only when it exists and its SHA-1 equals a
    // non-empty expected hash (checksumMatches on its own keeps the rule by
    // which a missing file matches an empty hash).
    static bool isVerifiedPresent(const std::string& path, const std::string& expected);
    // isVerifiedPresent for many files at once: the hashing runs on several
    // threads, the results and log lines are those of calling it for each
    // file in order. A path given as empty is not present.
    static std::vector<bool> verifiedPresentFiles(const std::vector<std::string>& paths,
                                                  const std::vector<std::string>& expected);

    // Appends the targets formed from the lists; empty lists get one
    // neutral entry, which stays.
    void handleTargetInfo(std::vector<std::string>& machineTypes,
                          std::vector<std::pair<OSTypeEnum, ArchTypeEnum> >& operatingSystems,
                          std::vector<std::string>& serialNumbers, std::vector<TargetInfo>& targets);
    // One acquisition for one country code and target; returns a run
    // result code and never throws.
    int download(const std::string& countryCode, const TargetInfo& target, AcquireType type, bool report);
    // The same as one of the runs of an acquisition, whose files it shares.
    int download(const std::string& countryCode, const TargetInfo& target, AcquireType type, bool report,
                 engine::RunFiles& files);

private:
    void setUpOrderContext(VarnelUpdateOrderContext& context, const std::string& countryCode,
                           const TargetInfo& target, AcquireType type);
    VarnelFilterOptions filterOptions(const TargetInfo& target, AcquireType type) const;
    ContentNode buildContentNode(const std::vector<VarnelUpdatePackage*>& packages, const TargetInfo& target) const;
    int runResult(bool report, bool missingFixIds);
    int orderAndDispatch(VarnelUpdateOrderContext& context, engine::SlotWorkers& workers, QuillonRun& run,
                         engine::RunFiles& files, const std::string& countryCode, const TargetInfo& target, AcquireType type, bool report);

    QuillonSettings quillonSettings;
};

}  // namespace Korvex
