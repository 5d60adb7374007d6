#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "acquireSettings.hpp"
#include "resultCodes.hpp"

namespace orvl {
class ORVException;
class UpdateOrderContext;
class UpdatePackage;
}

namespace Korvex {

struct OrvOrderRequest;
class OrvFileFamily;
namespace engine {
class RunFiles;
template <class... Args>
class SlotThreads;
typedef SlotThreads<> SlotWorkers;
}

// The back end for the Harth update service, reached through the orv client
// library.
class AcquireManagerImp : public AcquireManagerImpBase {
public:
    AcquireManagerImp();
    ~AcquireManagerImp() override;
    AcquireManagerImp(const AcquireManagerImp&) = delete;
    AcquireManagerImp& operator=(const AcquireManagerImp&) = delete;

    int StartDownload(const std::string& arg) override;
    void SetIsPreview(bool value) override;
    void SetPreviewAccount(std::string user, std::string password) override;
    void SetIsNosupersede(bool value) override;
    void SetCACert(const std::string& path) override;
    std::string GetCACert() const override;
    void SetInsecure(bool value) override;
    void SetPayloadDownloadTimeout(long seconds) override;
    void SetCategory(const std::string& category) override;

    // The orv name of an operating system.
    static std::string getOSTypeString(std::pair<OSTypeEnum, ArchTypeEnum> os);
    // Appends the file-name tokens of an operating system.
    void getMatchedOSVector(std::pair<OSTypeEnum, ArchTypeEnum> os, std::vector<std::string>& tokens);

    // SHA-1 of a file as 40 lower-case hex digits; empty when unreadable.
    static std::string getFileCheckSum(const std::string& path);
    // True when the file's SHA-1 equals the expected hash. An empty
    // expected hash (a package without one) never matches.
    static bool checksumMatches(const std::string& path, const std::string& expected);

    // Writes the client library's base file and edits its connectivity file
    // in dir.
    void setupOrvConfig(std::string dir);
    // Writes the proxy settings as client-library properties.
    void setupProxy();
    // Gives every fix ID the prefix "ptf/".
    void checkFixIds(std::vector<std::string>& ids);
    // One run; returns a run result code and never throws.
    int download(std::string machineType, std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type, bool isReport);
    // The same as one of the runs of an acquisition, whose files it shares.
    int download(std::string machineType, std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type, bool isReport,
                 engine::RunFiles& files);

private:
    // Seconds each catalog fetch and file transfer of a run may take; 0: no limit.
    long payloadDownloadTimeout = 0;
    // Where the client library finds its catalog in this acquisition.
    std::string catalogLocation;
    // Why the location given cannot be used; every run of the acquisition
    // then fails its query with it.
    std::string catalogRefusal;
    // Whether the caller's facts callback heard of this run's query.
    bool queryTold = false;
    // Once per run: the order's outcome, with the catalog when the facts want it.
    // error: the client library's failure that ended the query, for its kind and codes.
    void tellQuery(int result, const std::string& reason, const std::string& catalog = std::string(),
                   const orvl::ORVException* error = nullptr);

    void sendState(StateType state, const std::string& text, int value = 0);
    void orderRequest(OrvOrderRequest& request, const std::string& machineType,
                      std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type);
    void applyOrder(orvl::UpdateOrderContext& context, const OrvOrderRequest& request);
    std::vector<orvl::UpdatePackage*> orderPrerequisites(orvl::UpdateOrderContext& context,
                                                         const OrvOrderRequest& request,
                                                         const std::vector<orvl::UpdatePackage*>& packages);
    void filterPackages(std::vector<orvl::UpdatePackage*>& packages, const std::string& platform,
                        std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type);
    int runOrder(std::unique_ptr<orvl::UpdateOrderContext>& context,
                 std::unique_ptr<orvl::UpdateOrderContext>& prerequisites, engine::SlotWorkers& workers,
                 OrvFileFamily& family, engine::RunFiles& files, const std::string& machineType, std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type,
                 bool report);
    int dispatchRun(std::vector<orvl::UpdatePackage*>& packages, orvl::UpdateOrderContext& context,
                    orvl::UpdateOrderContext* prerequisites, engine::SlotWorkers& workers, OrvFileFamily& family,
                    engine::RunFiles& files, const std::string& machineType, std::pair<OSTypeEnum, ArchTypeEnum> os, AcquireType type,
                    bool report);
    ContentNode buildContentNode(const std::vector<orvl::UpdatePackage*>& packages, const std::string& machineType,
                                 const std::string& osName) const;
};

}  // namespace Korvex
