// An orv service provider for end-to-end runs: the loopback HTTPS server
// serves a catalog and its files, and a root data directory holds the
// client library's connectivity file pointing at it (through TEST_FSP).
#pragma once

#include <stdlib.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "acquireManager.hpp"
#include "quillonService.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"

namespace zvorv {

using zvquillon::bytesOf;
using zvquillon::Message;
using zvquillon::RecordingCallback;
using zvquillon::sha1Hex;

// A JSON string's content for text the tests put together by hand: the
// catalog carries fragments of raw JSON (the `extra` members) that no
// writer could place.
inline std::string jsonEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

struct OrvFile {
    OrvFile(std::string name_, std::string bytes_, std::string extra_ = "")
        : name(std::move(name_)), bytes(std::move(bytes_)), extra(std::move(extra_))
    {
    }
    std::string name;
    std::string bytes;
    std::string extra;  // more JSON members of the file, with a leading comma
};

struct OrvUpdate {
    OrvUpdate(std::string id_, std::vector<OrvFile> files_, std::string extra_ = "")
        : id(std::move(id_)), files(std::move(files_)), extra(std::move(extra_))
    {
    }
    std::string id;
    std::vector<OrvFile> files;
    std::string extra;  // more JSON members of the update, with a leading comma
};

class OrvService {
public:
    static constexpr const char* kCatalogPath = "/orv/catalog.json";

    OrvService() : root("zvorvroot"), downloads("zvorvdl")
    {
        setenv("TEST_FSP", server.url(kCatalogPath).c_str(), 1);
        writeConnectivity("");
    }
    ~OrvService() { unsetenv("TEST_FSP"); }

    // A connectivity file as a user keeps it, with the lines the back end
    // rewrites, the CA of the test server and `extra` lines.
    void writeConnectivity(const std::string& extra)
    {
        zvtest::writeFile(root.file(kConnectFile), "# connectivity of the orv client\n"
                                                   "_HARTH.SP_LOCATION_URL = http://old.invalid/sp\n"
                                                   "#_HARTH.SP_UPDATE_INIT = YES\n"
                                                   "_HARTH.SP_UPDATE_INIT = YES\n"
                                                   "_HARTH.SP_CA_FILE = " +
                                                       zvtest::TestCertificates::get().caFile() + "\n" + extra);
    }

    void setCatalog(const std::vector<OrvUpdate>& updates, const std::string& extra = "")
    {
        std::ostringstream out;
        out << "{\"updates\":[";
        for (size_t u = 0; u < updates.size(); ++u) {
            const OrvUpdate& update = updates[u];
            out << (u ? "," : "") << "{\"id\":\"" << jsonEscape(update.id) << "\"" << update.extra << ",\"files\":[";
            for (size_t f = 0; f < update.files.size(); ++f) {
                const OrvFile& file = update.files[f];
                out << (f ? "," : "") << "{\"name\":\"" << jsonEscape(file.name) << "\",\"source\":\"files/"
                    << jsonEscape(file.name) << "\",\"size\":" << file.bytes.size() << ",\"sha1\":\""
                    << sha1Hex(file.bytes) << "\"" << file.extra << "}";
                server.route("GET", "/orv/files/" + file.name).body(file.bytes);
            }
            out << "]}";
        }
        out << "]" << extra << "}";
        server.route("GET", kCatalogPath).body(out.str()).contentType("application/json");
    }

    zvtest::Route& fileRoute(const std::string& name) { return server.route("GET", "/orv/files/" + name); }
    std::vector<zvtest::RecordedRequest> fileRequests(const std::string& name) const
    {
        return server.requests("GET", "/orv/files/" + name);
    }
    // The orders of the last StartDownload as the client library logged them.
    std::string requests() const { return zvtest::readFile(root.file("orvReq")); }

    void prepare(Korvex::AcquireManager& manager, RecordingCallback& callback)
    {
        manager.SetCallbackIfc(&callback);
        manager.SetDownloadPath(downloads.path());
    }
    int run(Korvex::AcquireManager& manager) { return manager.StartDownload(root.path()); }

    static constexpr const char* kConnectFile = "orvConnectivity.properties";
    static constexpr const char* kBaseFile = "orvBase.properties";

    zvtest::TestHttpsServer server;
    zvtest::TempDir root;
    zvtest::TempDir downloads;
};

// The states in order, with runs of progress messages folded into one.
inline std::vector<int> foldedStates(const RecordingCallback& callback)
{
    std::vector<int> out;
    for (const Message& m : callback.messages()) {
        bool progress = m.state == Korvex::STATE_FILE_PROGRESS || m.state == Korvex::STATE_FIXID_PROGRESS;
        if (progress && !out.empty() && (out.back() == 20 || out.back() == 26)) {
            continue;
        }
        out.push_back(m.state);
    }
    return out;
}

}  // namespace zvorv
