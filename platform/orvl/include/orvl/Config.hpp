#pragma once

// Properties files ("KEY = value" lines) in the root data directory.

#include <string>
#include <vector>

namespace orvl {

class Config {
public:
    // File names inside the root data directory.
    static const std::string CONNECT;
    static const std::string BASE;
    static const std::string YES;
    static const std::string NO;
    static const std::string DIRECT_LAN_CONNECT_ALLOWED;
    static const std::string CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED;
    static const std::string CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_;
    static const std::string CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_;
    static const std::string CUSTOMER_SUPPLIED_HTTP_PROXY_USERID_;
    static const std::string CUSTOMER_SUPPLIED_HTTP_PROXY_PASSWORD_HANDLE_;
    // Connectivity keys the library reads.
    static const std::string SP_LOCATION_URL;  // catalog location
    static const std::string SP_CA_FILE;       // CA certificates for HTTPS

    static void setRootDataDirectory(const std::string& dir);
    static std::string getRootDataDirectory();

    Config();
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Reads the file of that name in the root data directory. A missing file
    // gives no properties when createIfMissing, else throws ORVException.
    void load(const std::string& name, bool createIfMissing);
    // Throws ORVException for a key or value with a line break.
    void setProperty(const std::string& key, const std::string& value);
    // The value of a key; fallback when it is not set.
    std::string getProperty(const std::string& key, const std::string& fallback = std::string()) const;
    bool hasProperty(const std::string& key) const;
    // Writes the loaded file back: comments and the order of lines stay, new
    // keys follow at the end. With replaceAtomically the file is written
    // beside its place and renamed over it, so a failed write leaves the old
    // file whole. Throws ORVException when it cannot be written.
    void store(bool replaceAtomically);

private:
    struct Line {
        std::string text;  // the line as read, for comments and blanks
        std::string key;   // empty for comments and blanks
        std::string value;
    };
    std::string fileName;
    std::vector<Line> lines;
};

}  // namespace orvl
