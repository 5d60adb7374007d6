/*
 * Orders updates: reads the connectivity settings, fetches and parses the catalog, picks the
 * updates that fit the order and makes one package for each file wanted. The setters store the
 * order in the shared ContextState, and orderUpdates() reads it in one pass, so the order must be
 * described before that call. Inside it, applies() narrows the catalog, select() resolves the
 * update ids and Selection collects the result without duplicates. The same state then serves the
 * packages' downloads with connection settings, limits and a mutex-guarded pool of curl handles.
 */
#include "orvl/UpdateOrderContext.hpp"

#include <algorithm>
#include <set>
#include <sstream>

#include "answerBound.hpp"
#include "contextState.hpp"
#include "fileUtil.hpp"
#include "orvl/Config.hpp"
#include "orvl/ORVException.hpp"
#include "orvl/PlatformExtensionIfc.hpp"

namespace orvl {

namespace detail {

// Takes the handle returned last, so that a connection curl still holds open in it can be used
// again. A handle is out of the pool while in use, since a curl easy handle must not serve two
// threads at once. With the pool empty a new one is made, outside the lock.
CurlEasy ContextState::takeHandle()
{
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        if (!pool.empty()) {
            CurlEasy handle = std::move(pool.back());
            pool.pop_back();
            return handle;
        }
    }
    return CurlEasy(curl_easy_init());
}

// Empty handles are dropped here, so callers may return whatever they hold without a test.
void ContextState::returnHandle(CurlEasy handle)
{
    if (handle) {
        std::lock_guard<std::mutex> lock(poolMutex);
        pool.push_back(std::move(handle));
    }
}

TransferLimits ContextState::limits() const
{
    TransferLimits limits;
    limits.timeoutSeconds = transferTimeoutSeconds;
    limits.lowSpeedSeconds = lowSpeedSeconds;
    return limits;
}

void ContextState::dropHandles()
{
    std::lock_guard<std::mutex> lock(poolMutex);
    pool.clear();
}

namespace {

const char* const kRequestFile = "orvReq";
const char* const kProductRoot = "harth/plexon";

[[noreturn]] void connectivityError(const std::string& why)
{
    throw ORVException("Error preparing connectivity path: " + why, ORVMessage("Cmn.ConnectivityError"));
}

[[noreturn]] void serviceCallError(const std::string& why, const TransferFacts& facts = TransferFacts())
{
    throw ORVException("Error preparing web service call: " + why, ORVMessage("Cmn.ServiceCallError"), facts);
}

TransferFacts factsOf(const FetchResult& result, TransferFacts::Cause cause)
{
    TransferFacts facts;
    facts.cause = cause;
    facts.curlCode = result.curlCode;
    facts.httpStatus = result.httpStatus;
    facts.proxyStatus = result.proxyStatus;
    facts.failedPeerCheck = result.failedPeerCheck;
    return facts;
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? separator : "") + items[i];
    }
    return out;
}

// The order as the request file shows it; fields never set are left out.
std::string describeOrder(const ContextState& s)
{
    std::ostringstream out;
    out << "[order]\n";
    if (s.hasSubmitter) {
        out << "submitter.name = " << s.submitter.name << "\n";
        out << "submitter.version = " << s.submitter.version << "\n";
    }
    if (s.hasSubject) {
        out << "subject.productPath = " << s.subject.productPath << "\n";
        if (!s.subject.version.empty()) {
            out << "subject.version = " << s.subject.version << "\n";
        }
        if (!s.subject.platform.empty()) {
            out << "subject.platform = " << s.subject.platform << "\n";
        }
    }
    out << "includeData = " << flag(s.includeData) << "\n";
    out << "includeMetaData = " << flag(s.includeMetaData) << "\n";
    out << "includeRequisites = " << flag(s.includeRequisites) << "\n";
    out << "includeSupersedes = " << flag(s.includeSupersedes) << "\n";
    if (s.hasSelectSupersedes) {
        out << "selectSupersedes = " << s.selectSupersedes << "\n";
    }
    for (const std::string& preference : s.deliveryPreferences) {
        out << "deliveryPreference = " << preference << "\n";
    }
    out << "updateIds = " << joined(s.updateIds, ",") << "\n";
    for (const std::vector<std::string>& names : s.filters) {
        out << "inclusionFilter = " << joined(names, "|") << "\n";
    }
    return out.str();
}

// The request file is only a record: a failed write does not stop the order.
void appendRequest(const std::string& root, const ContextState& state)
{
    appendToFile(joinPath(root, kRequestFile), describeOrder(state) + "\n");
}

// The proxy fields keep their defaults unless the proxy is enabled, whatever else the file says
// about it. Only a value equal to Config::YES enables it.
ConnectionSettings readConnection(const Config& connect)
{
    ConnectionSettings settings;
    settings.caFile = connect.getProperty(Config::SP_CA_FILE);
    settings.proxyEnabled = connect.getProperty(Config::CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED) == Config::YES;
    if (!settings.proxyEnabled) {
        return settings;
    }
    settings.proxyHost = connect.getProperty(Config::CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_ + "1");
    settings.proxyPort = std::atol(connect.getProperty(Config::CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_ + "1").c_str());
    settings.proxyUser = connect.getProperty(Config::CUSTOMER_SUPPLIED_HTTP_PROXY_USERID_ + "1");
    // The file names the password only by a handle; the secret itself comes from the platform's
    // store.
    std::string handle = connect.getProperty(Config::CUSTOMER_SUPPLIED_HTTP_PROXY_PASSWORD_HANDLE_ + "1");
    if (!handle.empty()) {
        PlatformExtensionIfc::getPlatformExtension()->retrievePassword(handle, settings.proxyPassword);
    }
    return settings;
}

std::string fetchCatalogText(const Source& source, ContextState& state)
{
    SourceReader reader;
    std::string why;
    // The location is the user's own: a link there is followed.
    if (!reader.open(source, LinkPolicy::Follow, why)) {
        TransferFacts refused;
        refused.cause = TransferFacts::Refused;
        serviceCallError("cannot read the catalog: " + why, refused);
    }
    // Held whole for the parse: bounded as it arrives, like the Quillon answer.
    std::string text;
    bool tooLarge = false;
    // A local source needs no curl handle and goes with an empty one.
    CurlEasy handle = reader.isRemote() ? state.takeHandle() : CurlEasy();
    FetchResult result =
        reader.fetch(state.connection, handle.get(), state.limits(), ResumePoint(), [&](const char* data, size_t size) {
            // Asked with no bytes too while the transfer runs: a refusal stays.
            tooLarge = tooLarge || !zvbound::appendAnswerPiece(text, data, size);
            return !tooLarge;
        });
    state.returnHandle(std::move(handle));
    // Tested before the status: the refused piece also ends the fetch, and the status alone would
    // not tell that the size was the reason.
    if (tooLarge) {
        TransferFacts size;
        size.cause = TransferFacts::Size;
        serviceCallError(zvbound::answerTooLargeText("the catalog") + "; the transfer was aborted", size);
    }
    switch (result.status) {
    case FetchStatus::Ok:
        return text;
    // The error helpers do not return, so no case runs into the next.
    case FetchStatus::Timeout:
        serviceCallError("the catalog timed out: " + result.text, factsOf(result, TransferFacts::Timeout));
    // Has its own message key, so that a caller can tell a certificate failure from the catalog
    // failures that share Cmn.ServiceCallError.
    case FetchStatus::Certificate:
        throw ORVException("Error preparing web service call: cannot read the catalog: " + result.text,
                           ORVMessage("Cmn.CertificateError"), factsOf(result, TransferFacts::Transfer));
    default:
        serviceCallError("cannot read the catalog: " + result.text, factsOf(result, TransferFacts::Transfer));
    }
}

// Matches when the paths are equal or one lies above the other. The slash is part of the
// comparison, so only whole path elements count: for the path "harth/plexon" the products "harth"
// and "harth/plexon/base" match, while "harth/plexon2" does not. An empty path matches every
// update.
bool productMatches(const CatalogUpdate& update, const std::string& path)
{
    if (path.empty()) {
        return true;
    }
    for (const std::string& product : update.products) {
        if (product == path || product.compare(0, path.size() + 1, path + "/") == 0 ||
            path.compare(0, product.size() + 1, product + "/") == 0) {
            return true;
        }
    }
    return false;
}

bool hasPlatform(const CatalogUpdate& update, const std::string& platform)
{
    return std::find(update.platforms.begin(), update.platforms.end(), platform) != update.platforms.end();
}

// Product path, subject platform and inclusion filters. An update that
// names no platform applies to every platform.
bool applies(const CatalogUpdate& update, const ContextState& state)
{
    // Only an order without a subject falls back to the default root; a subject with an empty
    // product path accepts every product.
    const std::string productPath = state.hasSubject ? state.subject.productPath : std::string(kProductRoot);
    if (!productMatches(update, productPath)) {
        return false;
    }
    if (update.platforms.empty()) {
        return true;
    }
    if (state.hasSubject && !state.subject.platform.empty() && !hasPlatform(update, state.subject.platform)) {
        return false;
    }
    // Each filter must be met, and one of its names is enough to meet it. With the filters {A, B}
    // and {C}, an update for A and C passes, while one for A and B fails on the second. A filter
    // without names is met by no update that reaches this loop.
    for (const std::vector<std::string>& names : state.filters) {
        bool any = false;
        for (const std::string& name : names) {
            any = any || hasPlatform(update, name);
        }
        if (!any) {
            return false;
        }
    }
    return true;
}

typedef std::vector<std::shared_ptr<const CatalogUpdate> > UpdateList;

// Returns the catalog's own shared pointer, so the result is valid only while the catalog's list
// stands unchanged. Null means that no update has the id; with duplicate ids the first one is
// found.
const std::shared_ptr<const CatalogUpdate>* findUpdate(const Catalog& catalog, const std::string& id)
{
    for (const auto& update : catalog.updates) {
        if (update->id == id) {
            return &update;
        }
    }
    return nullptr;
}

// Looks only at the updates in the list given: one superseded solely by an update outside it does
// not count as superseded.
bool supersededWithin(const CatalogUpdate& update, const UpdateList& among)
{
    for (const auto& other : among) {
        if (std::find(other->supersedes.begin(), other->supersedes.end(), update.id) != other->supersedes.end()) {
            return true;
        }
    }
    return false;
}

// Collects the chosen updates in the order they were first added, each id once. It refers to the
// catalog without copying it, so the catalog must outlive the selection.
class Selection {
public:
    explicit Selection(const Catalog& catalog_) : catalog(catalog_) {}

    void add(const std::shared_ptr<const CatalogUpdate>& update)
    {
        // insert() reports true only for a new id. This keeps duplicates out, and it is also what
        // ends addRequisites() when updates require each other.
        if (seen.insert(update->id).second) {
            chosen.push_back(update);
        }
    }
    // An id that the catalog does not hold adds nothing and raises no error. The lookup covers the
    // whole catalog, so an update named by id is not held to the product and platform tests of
    // applies().
    void addById(const std::string& id)
    {
        const std::shared_ptr<const CatalogUpdate>* update = findUpdate(catalog, id);
        if (update != nullptr) {
            add(*update);
        }
    }
    // Requisites of everything chosen, and theirs in turn.
    void addRequisites()
    {
        // The list grows while it is walked, so the loop uses an index and reads the size anew
        // each time; iterators would not survive a reallocation. If A requires B and B requires C,
        // the list goes from [A] to [A, B] to [A, B, C], and the loop ends after C.
        for (size_t i = 0; i < chosen.size(); ++i) {
            std::vector<std::string> requisites = chosen[i]->requisites;
            for (const std::string& id : requisites) {
                addById(id);
            }
        }
    }
    void addSuperseded()
    {
        // The count is taken before anything is added, so this goes one level deep: what a
        // superseded update itself supersedes is not followed.
        size_t count = chosen.size();
        for (size_t i = 0; i < count; ++i) {
            std::vector<std::string> superseded = chosen[i]->supersedes;
            for (const std::string& id : superseded) {
                addById(id);
            }
        }
    }

    const Catalog& catalog;
    UpdateList chosen;
    std::set<std::string> seen;
};

// Strips the optional prefix: "ptf/AB12" becomes "AB12", and "AB12" stays as it is.
std::string explicitId(const std::string& id)
{
    const std::string prefix = "ptf/";
    return id.compare(0, prefix.size(), prefix) == 0 ? id.substr(prefix.size()) : id;
}

// Resolves the ids in the order given; a later id adds only what earlier ones did not. "all" and
// "sup/latest" draw on the applicable updates, while any other id is looked up in the whole
// catalog. No ids at all give an empty selection.
UpdateList select(const Catalog& catalog, const ContextState& state)
{
    UpdateList applicable;
    for (const auto& update : catalog.updates) {
        if (applies(*update, state)) {
            applicable.push_back(update);
        }
    }
    Selection selection(catalog);
    bool explicitIds = false;
    for (const std::string& id : state.updateIds) {
        if (id == "all") {
            for (const auto& update : applicable) {
                // "all" leaves out superseded updates unless the order includes them; "sup/latest"
                // leaves them out in either case.
                if (state.includeSupersedes || !supersededWithin(*update, applicable)) {
                    selection.add(update);
                }
            }
        } else if (id == "sup/latest") {
            for (const auto& update : applicable) {
                if (!supersededWithin(*update, applicable)) {
                    selection.add(update);
                }
            }
        } else {
            explicitIds = true;
            selection.addById(explicitId(id));
        }
    }
    // Needed for explicit ids only, because "all" has already taken the superseded updates in
    // above.
    if (explicitIds && state.includeSupersedes) {
        selection.addSuperseded();
    }
    // Comes last, so that the requisites of the superseded updates just added are collected as
    // well.
    if (state.includeRequisites) {
        selection.addRequisites();
    }
    return selection.chosen;
}

// Metadata is told by the ending alone, in lower case: "a.xml" counts, "a.XML" does not.
bool isMetaData(const std::string& name)
{
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
}

}  // namespace
}  // namespace detail

UpdateOrderContext::UpdateOrderContext() : impl(new detail::ContextState()) {}

UpdateOrderContext::~UpdateOrderContext()
{
    close();
}

detail::ContextState& UpdateOrderContext::state()
{
    return *impl;
}

// A submitter with neither name nor version counts as not set, and describeOrder() then leaves its
// lines out.
void UpdateOrderContext::setSubmitter(const protocol__Identity* submitter)
{
    impl->hasSubmitter = submitter != nullptr && (!submitter->name.empty() || !submitter->version.empty());
    impl->submitter = submitter != nullptr ? *submitter : protocol__Identity();
}

void UpdateOrderContext::setSubject(const protocol__Identity* subject)
{
    impl->hasSubject = subject != nullptr;
    impl->subject = subject != nullptr ? *subject : protocol__Identity();
}

void UpdateOrderContext::setIncludeData(bool value)
{
    impl->includeData = value;
}

void UpdateOrderContext::setIncludeMetaData(bool value)
{
    impl->includeMetaData = value;
}

void UpdateOrderContext::setIncludeRequisites(bool value)
{
    impl->includeRequisites = value;
}

void UpdateOrderContext::setIncludeSupersedes(bool value)
{
    impl->includeSupersedes = value;
}

// The value is copied, so the pointer need not outlive the call; null withdraws an earlier choice.
void UpdateOrderContext::setSelectSupersedes(const protocolUpdateOrder__SelectSupersedes* value)
{
    impl->hasSelectSupersedes = value != nullptr;
    impl->selectSupersedes = value != nullptr ? static_cast<int>(*value) : 0;
}

// Replaces earlier preferences with their text form, so nothing of the caller's records is kept.
// Priority 1 with the transports HTTPS and FILE becomes "priority=1;transports=0,1;". Null entries
// are skipped and null fields left out.
void UpdateOrderContext::setDeliveryPreference(
    const std::vector<const protocolUpdateOrder__DeliveryPreference*>& preferences)
{
    impl->deliveryPreferences.clear();
    for (const protocolUpdateOrder__DeliveryPreference* preference : preferences) {
        if (preference == nullptr) {
            continue;
        }
        std::ostringstream text;
        if (preference->priority != nullptr) {
            text << "priority=" << *preference->priority << ";";
        }
        if (preference->packaging != nullptr) {
            text << "packaging=" << *preference->packaging << ";";
        }
        if (preference->dataPort != nullptr) {
            text << "transports=";
            for (size_t i = 0; i < preference->dataPort->transports.size(); ++i) {
                text << (i ? "," : "") << static_cast<int>(preference->dataPort->transports[i]);
            }
            text << ";";
        }
        if (preference->location != nullptr) {
            text << "location=" << *preference->location << ";";
        }
        impl->deliveryPreferences.push_back(text.str());
    }
}

void UpdateOrderContext::setUpdateIds(const std::vector<std::string>& ids)
{
    impl->updateIds = ids;
}

void UpdateOrderContext::setInclusionFilters(const std::vector<protocolUpdateOrderFilter__Filter*>& filters)
{
    impl->hasFilters = true;
    impl->filters.clear();
    // Each filter is reduced to its list of platform names. A null filter or root still adds an
    // empty list, which in applies() shuts out updates that name platforms.
    for (const protocolUpdateOrderFilter__Filter* filter : filters) {
        std::vector<std::string> names;
        if (filter != nullptr && filter->root != nullptr) {
            for (const protocolUpdateOrderFilter__PlatformComparison* child : filter->root->children) {
                if (child != nullptr) {
                    names.push_back(child->platform);
                }
            }
        }
        impl->filters.push_back(names);
    }
}

void UpdateOrderContext::setTransferTimeout(long seconds)
{
    impl->transferTimeoutSeconds = seconds > 0 ? seconds : 0;
}

void UpdateOrderContext::setLowSpeedTime(long seconds)
{
    impl->lowSpeedSeconds = seconds > 0 ? seconds : 1;
}

void UpdateOrderContext::setKeepCatalogDocument(bool keep)
{
    impl->keepCatalogDocument = keep;
}

const std::string& UpdateOrderContext::getCatalogDocument() const
{
    return impl->catalogDocument;
}

void UpdateOrderContext::orderUpdates()
{
    // Destroys the packages of the previous order first, so pointers from an earlier
    // getUpdatePackages() are invalid from here on, even if this order fails.
    close();
    const std::string root = Config::getRootDataDirectory();
    Config connect;
    // A failure to load is reported as a connectivity error, whatever key the original exception
    // carried.
    try {
        connect.load(Config::CONNECT, false);
    } catch (const ORVException&) {
        detail::connectivityError("cannot read " + Config::CONNECT);
    }
    const std::string location = connect.getProperty(Config::SP_LOCATION_URL);
    if (location.empty()) {
        detail::connectivityError("no " + Config::SP_LOCATION_URL + " in " + Config::CONNECT);
    }
    const detail::Source source = detail::catalogSource(location);
    if (source.kind == detail::Source::Refused) {
        // The reason only: the location may hold a user name.
        detail::connectivityError(Config::SP_LOCATION_URL + " is refused: " + source.why);
    }
    // Must be set before the fetch below, and it stays in the state afterwards because the
    // packages' downloads connect with it too.
    impl->connection = detail::readConnection(connect);
    // Recorded before the network is used, so an order whose catalog cannot be fetched is still in
    // the request file.
    detail::appendRequest(root, *impl);

    // Cleared before the fetch, so that a failed one does not leave the previous order's document
    // standing.
    impl->catalogDocument.clear();
    std::string document = detail::fetchCatalogText(source, *impl);
    if (impl->keepCatalogDocument) {
        impl->catalogDocument = document;
    }
    detail::Catalog catalog = detail::parseCatalog(document, location);
    for (const auto& update : detail::select(catalog, *impl)) {
        for (const detail::CatalogFile& file : update->files) {
            bool meta = detail::isMetaData(file.name);
            // The two switches work apart: with data off and metadata on, "a.bin" is skipped and
            // "a.xml" kept. With both off, no package is made.
            if ((!impl->includeData && !meta) || (!impl->includeMetaData && meta)) {
                continue;
            }
            // The package gets a plain pointer to a file inside the update. It shares ownership of
            // the update, so that pointer stays good after the local catalog is gone.
            impl->packages.push_back(std::unique_ptr<UpdatePackage>(new UpdatePackage(update, &file)));
        }
    }
}

std::vector<UpdatePackage*> UpdateOrderContext::getUpdatePackages() const
{
    std::vector<UpdatePackage*> out;
    for (const auto& package : impl->packages) {
        out.push_back(package.get());
    }
    return out;
}

// Destroys the packages, so no download of one may still be running. The order's settings stay,
// which lets the context order again with them.
void UpdateOrderContext::close()
{
    impl->packages.clear();
    impl->dropHandles();
}

}  // namespace orvl
