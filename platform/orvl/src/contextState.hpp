#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog.hpp"
#include "orvl/protocol.hpp"
#include "transfer.hpp"

namespace orvl {

// Complete wherever a context is made or destroyed.
class UpdatePackage;
namespace detail {

// Everything an order context holds.
struct ContextState {
    bool hasSubmitter = false;
    protocol__Identity submitter;
    bool hasSubject = false;
    protocol__Identity subject;
    bool includeData = true;
    bool includeMetaData = true;
    bool includeRequisites = false;
    bool includeSupersedes = false;
    bool hasSelectSupersedes = false;
    int selectSupersedes = 0;
    std::vector<std::string> deliveryPreferences;  // as written to the request
    std::vector<std::string> updateIds;
    bool hasFilters = false;
    std::vector<std::vector<std::string> > filters;  // platform names of each Or

    long transferTimeoutSeconds = 0;
    long lowSpeedSeconds = kDefaultLowSpeedSeconds;
    ConnectionSettings connection;
    std::vector<std::unique_ptr<UpdatePackage> > packages;
    bool keepCatalogDocument = false;
    std::string catalogDocument;

    // The limits of a transfer through this context; no byte bound.
    TransferLimits limits() const;

    // Connections kept for the packages of this context: a download takes a
    // handle and gives it back, so later downloads reuse its connections.
    CurlEasy takeHandle();
    void returnHandle(CurlEasy handle);
    void dropHandles();

private:
    std::mutex poolMutex;
    std::vector<CurlEasy> pool;
};

}  // namespace detail
}  // namespace orvl
