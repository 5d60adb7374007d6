/*
 * Keeps a properties file as an ordered list of lines, so that storing it brings back comments,
 * blanks and order. Loading joins the name to a process-wide root directory and fixes the full
 * path, which storing later writes to, so changing the root afterwards does not move a loaded
 * file. Lookups and changes both scan from the top, so the first of several equal keys counts.
 * Only the root directory is guarded by a mutex; a Config object shared between threads needs a
 * lock of its own.
 */
#include "orvl/Config.hpp"

#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "orvl/ORVException.hpp"
#include "fileUtil.hpp"

namespace orvl {

const std::string Config::CONNECT = "orvConnectivity.properties";
const std::string Config::BASE = "orvBase.properties";
const std::string Config::YES = "YES";
const std::string Config::NO = "NO";
const std::string Config::DIRECT_LAN_CONNECT_ALLOWED = "DIRECT_LAN_CONNECT_ALLOWED";
const std::string Config::CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED = "CUSTOMER_SUPPLIED_HTTP_PROXY_ENABLED";
// A name ending in an underscore is a prefix: the reader appends the proxy's number, as in
// CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_1.
const std::string Config::CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_ = "CUSTOMER_SUPPLIED_HTTP_PROXY_LOCATION_";
const std::string Config::CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_ = "CUSTOMER_SUPPLIED_HTTP_PROXY_PORT_";
const std::string Config::CUSTOMER_SUPPLIED_HTTP_PROXY_USERID_ = "CUSTOMER_SUPPLIED_HTTP_PROXY_USERID_";
const std::string Config::CUSTOMER_SUPPLIED_HTTP_PROXY_PASSWORD_HANDLE_ =
    "CUSTOMER_SUPPLIED_HTTP_PROXY_PASSWORD_HANDLE_";
const std::string Config::SP_LOCATION_URL = "_HARTH.SP_LOCATION_URL";
const std::string Config::SP_CA_FILE = "_HARTH.SP_CA_FILE";

namespace {

std::mutex& rootMutex()
{
    // A local static is built on first use, so the root can be set even while other static objects
    // are still being constructed.
    static std::mutex mutex;
    return mutex;
}

std::string& rootDirectory()
{
    static std::string dir = ".";
    return dir;
}

}  // namespace

void Config::setRootDataDirectory(const std::string& dir)
{
    // Either separator: roots written for Windows hosts work as well.
    std::string normal = dir;
    for (char& c : normal) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::lock_guard<std::mutex> lock(rootMutex());
    rootDirectory() = normal;
}

std::string Config::getRootDataDirectory()
{
    // Returned as a copy made under the lock, so a later change of the root cannot disturb the
    // caller.
    std::lock_guard<std::mutex> lock(rootMutex());
    return rootDirectory();
}

Config::Config() {}

Config::~Config() {}

void Config::load(const std::string& name, bool createIfMissing)
{
    fileName = detail::joinPath(getRootDataDirectory(), name);
    // Cleared before reading: a load that fails leaves no properties of an earlier file behind.
    lines.clear();
    std::string why;
    // Only a regular file is read: a pipe there would hold the reader.
    detail::UniqueFd file = detail::openRegularFile(fileName, detail::LinkPolicy::Follow, why);
    std::string content;
    if (!file.valid() || !detail::readWholeFile(file.get(), content)) {
        // Only an absent file is forgiven. One that exists but cannot be read still throws, or a
        // later store would replace it with an almost empty file.
        if (createIfMissing && access(fileName.c_str(), F_OK) != 0) {
            return;
        }
        throw ORVException("Cannot read configuration file " + fileName, ORVMessage("Cmn.ConnectivityError"));
    }
    std::istringstream in(content);
    std::string text;
    while (std::getline(in, text)) {
        Line line;
        line.text = text;
        detail::parsePropertyLine(text, line.key, line.value);
        lines.push_back(line);
    }
}

void Config::setProperty(const std::string& key, const std::string& value)
{
    // A line break would end the line early and make the rest a property
    // of its own the next time the file is read.
    if ((key + value).find_first_of("\r\n") != std::string::npos) {
        throw ORVException("Cannot set property " + key.substr(0, key.find_first_of("\r\n")) +
                               ": the value holds a line break",
                           ORVMessage("Cmn.ConnectivityError"));
    }
    for (Line& line : lines) {
        if (line.key == key) {
            // Value and text change together, because lookups use the value while store writes the
            // text. Setting 2 on a line "A=1" makes it "A = 2".
            line.value = value;
            line.text = key + " = " + value;
            return;
        }
    }
    lines.push_back(Line{key + " = " + value, key, value});
}

std::string Config::getProperty(const std::string& key, const std::string& fallback) const
{
    for (const Line& line : lines) {
        if (line.key == key) {
            return line.value;
        }
    }
    return fallback;
}

bool Config::hasProperty(const std::string& key) const
{
    for (const Line& line : lines) {
        if (line.key == key) {
            return true;
        }
    }
    return false;
}

void Config::store(bool replaceAtomically)
{
    if (fileName.empty()) {
        throw ORVException("No configuration file loaded", ORVMessage("Cmn.ConnectivityError"));
    }
    std::ostringstream out;
    for (const Line& line : lines) {
        // Reading dropped the line ends, so each line gets one back; a last line that had none
        // gains it.
        out << line.text << "\n";
    }
    if (!detail::writeWholeFile(fileName, out.str(), replaceAtomically)) {
        throw ORVException("Cannot write configuration file " + fileName, ORVMessage("Cmn.ConnectivityError"));
    }
}

}  // namespace orvl
