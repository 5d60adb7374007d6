#include "remoteCommand.hpp"

#include "cliOptions.hpp"
#include "jsonOutput.hpp"
#include "remoteOptions.hpp"
#include "terminal.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

namespace zvcli {
namespace {

// How to reach the server, applied to every libcurl handle of the run.
struct Connection {
    std::string user;
    std::optional<std::string> password;
    std::string caFile;
    bool insecure = false;
    std::string proxy;  // empty: none (nor one from the environment)
    std::string proxyUser;
    std::string proxyPassword;
    bool tunnel = false;  // SFTP and FTP go through an HTTP proxy by CONNECT
    bool failOnHttpError = false;
};

int applyConnection(CURL* handle, const Connection& c)
{
    if (handle == nullptr) return 2;
    if (!c.user.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, c.user.c_str());
        if (c.password) curl_easy_setopt(handle, CURLOPT_PASSWORD, c.password->c_str());
    }
    if (!c.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, c.caFile.c_str());
    if (c.insecure) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, c.proxy.c_str());
    if (!c.proxyUser.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, c.proxyUser.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, c.proxyPassword.c_str());
    }
    if (c.tunnel && !c.proxy.empty()) curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (c.failOnHttpError) curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    return 0;
}

class ToolSession : public curl_session {
public:
    explicit ToolSession(const Connection& c) : connection_(c) {}
    int PrePerform() override
    {
        const int base = curl_session::PrePerform();
        return base != 0 ? base : applyConnection(GetCurlHandle(), connection_);
    }

private:
    const Connection& connection_;
};

// The protocol operators with the run's connection and an error buffer of
// ours on their handles.
template <class Operator>
class ToolOperator : public Operator {
public:
    explicit ToolOperator(const Connection& c) : connection_(c) { error_[0] = '\0'; }
    std::string error() const { return error_; }

protected:
    int PrepareHandle(CURL* handle) override
    {
        error_[0] = '\0';
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_);
        return applyConnection(handle, connection_);
    }

private:
    const Connection& connection_;
    char error_[CURL_ERROR_SIZE];
};

// What one operation came to, for the exit status, the messages and JSON.
struct Outcome {
    int exitCode = 0;
    int curlCode = 0;
    std::string error;
    std::optional<long long> size;
    bool sizeKnown = false;
    std::optional<bool> exists;
    std::vector<std::string> entries;
};

Outcome failed(int code, const std::string& text)
{
    Outcome o;
    o.exitCode = kExitRemoteFailed;
    o.curlCode = code;
    o.error = !text.empty() ? text : curl_easy_strerror(static_cast<CURLcode>(code));
    if (code == CURLE_HTTP_RETURNED_ERROR && text.empty()) o.error = "the server answered with an unexpected status";
    return o;
}

Outcome fromCode(int code, const std::string& text)
{
    return code == 0 ? Outcome() : failed(code, text);
}

// ---------------------------------------------------------------- progress

struct ProgressLine {
    bool enabled = false;
    int lastPercent = -1;
    bool shown = false;
};
ProgressLine g_progress;

void showProgress(long long dltotal, long long dlnow, long long ultotal, long long ulnow, bool failedNow)
{
    if (!g_progress.enabled) return;
    if (failedNow) {
        if (g_progress.shown) writeAll(2, "\n");
        g_progress.shown = false;
        return;
    }
    const long long total = ultotal > 0 ? ultotal : dltotal;
    const long long now = ultotal > 0 ? ulnow : dlnow;
    const int percent = total > 0 ? static_cast<int>(now * 100 / total) : -1;
    if (percent == g_progress.lastPercent && percent >= 0) return;
    g_progress.lastPercent = percent;
    std::ostringstream line;
    line << "\r" << now << (total > 0 ? " of " + std::to_string(total) : std::string()) << " bytes";
    if (percent >= 0) line << " (" << percent << "%)";
    writeAll(2, line.str() + "\x1b[K");
    g_progress.shown = true;
}

void endProgress()
{
    if (g_progress.enabled && g_progress.shown) writeAll(2, "\n");
    g_progress.shown = false;
}

// -------------------------------------------------------------- operations

bool isHttp(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

Outcome sizeQuery(curl_session& session, const std::string& url)
{
    session.Reset();
    session.SetURL(url.c_str());
    session.SetSizeQuote();
    // libcurl hands an FTP size query's header lines to the body writer too.
    FileTransferUtil::NullOutPutStream sink;
    session.SetOutputStream(&sink);
    const int code = session.Perform();
    Outcome o = fromCode(code, session.GetErrorBuffer());
    if (code == 0) {
        const long long size = session.GetSize();
        o.sizeKnown = size >= 0;
        o.size = size;
    }
    return o;
}

// Answers that mean "no such file" rather than a failure.
bool meansMissing(const std::string& scheme, int code, long status)
{
    if (isHttp(scheme)) return code == CURLE_HTTP_RETURNED_ERROR && (status == 404 || status == 410);
    return code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_FTP_COULDNT_RETR_FILE ||
           (scheme == "ftp" && code == CURLE_REMOTE_ACCESS_DENIED);
}

Outcome existsQuery(curl_session& session, const std::string& scheme, const std::string& url)
{
    Outcome o = sizeQuery(session, url);
    if (o.exitCode == 0) {
        o.exists = true;
    } else if (meansMissing(scheme, o.curlCode, session.GetResponseCode())) {
        o = Outcome();
        o.exists = false;
        o.exitCode = kExitRemoteMissing;
    }
    return o;
}

Outcome listing(RemoteFileOpt& ops, const std::string& url)
{
    std::vector<std::string> entries;
    const int code = ops.ListRemoteDir(url, entries);
    Outcome o = fromCode(code, ops.GetCurlErrorMsg());
    // An entry between the CR and the LF of a line end is no name.
    for (const std::string& e : entries) {
        if (!e.empty()) o.entries.push_back(e);
    }
    return o;
}

Outcome download(curl_session& session, const std::string& url, const std::string& file)
{
    std::ofstream out;
    std::ostream* target = &std::cout;
    if (file != "-") {
        out.open(file, std::ios::binary | std::ios::trunc);
        if (!out) {
            Outcome o;
            o.exitCode = kExitCannotCreate;
            o.error = "cannot create " + file;
            return o;
        }
        target = &out;
    }
    session.Reset();
    session.SetURL(url.c_str());
    const int code = session.Download(target);
    endProgress();
    Outcome o = fromCode(code, session.GetErrorBuffer());
    if (file != "-") {
        out.close();
        if (code == 0 && !out) o = failed(CURLE_WRITE_ERROR, "cannot write " + file);
        if (o.exitCode != 0) std::remove(file.c_str());
    }
    return o;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

Outcome upload(curl_session& session, const std::string& url, const std::string& file)
{
    std::unique_ptr<FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in) {
        Outcome o;
        o.exitCode = kExitNoInput;
        o.error = "cannot read " + file;
        return o;
    }
    session.Reset();
    session.SetURL(url.c_str());
    session.SetOption(CURLOPT_FTP_CREATE_MISSING_DIRS, 1L, "CURLOPT_FTP_CREATE_MISSING_DIRS");
    const int code = session.Upload(in.get());
    endProgress();
    return fromCode(code, session.GetErrorBuffer());
}

std::string directoryOf(const std::string& url)
{
    const std::string::size_type last = url.rfind('/');
    return last == std::string::npos ? std::string() : url.substr(0, last + 1);
}

template <class Operator>
Outcome protocolOperation(const RemoteOptions& o, const Connection& c)
{
    ToolOperator<Operator> ops(c);
    int code = 0;
    if (o.command == "rm") code = ops.DeleteRemoteFile(o.url.c_str());
    if (o.command == "rmdir") code = ops.DeleteRemoteFolder(o.url.c_str());
    if (o.command == "mv") code = ops.ChangeRemoteFile(o.url, o.second);
    return fromCode(code, ops.error());
}

Outcome sftpOperation(const RemoteOptions& o, RemoteFileOpt& ops)
{
    int code = 0;
    if (o.command == "rm") code = ops.DeleteRemoteFile(o.url.c_str());
    if (o.command == "rmdir") code = ops.DeleteRemoteFolder(o.url.c_str());
    if (o.command == "mv") code = ops.ChangeRemoteFile(o.url, o.second);
    if (o.command == "mkdir") code = ops.CreateRemoteDirectory(o.url.c_str());
    return fromCode(code, ops.GetCurlErrorMsg());
}

// Operations a protocol does not offer are refused before any connection.
void checkAvailable(const RemoteOptions& o, const std::string& scheme)
{
    if (o.command == "mkdir" && scheme != "sftp") throw UsageError("mkdir", "available for sftp:// URLs only");
    if (o.command == "ls" && isHttp(scheme)) throw UsageError("ls", "available for sftp:// and ftp:// URLs only");
    if (o.command == "mv" && scheme == "ftp" && directoryOf(o.url) != directoryOf(o.second)) {
        throw UsageError("mv", "over FTP a file is renamed within its directory only");
    }
}

Outcome perform(const RemoteOptions& o, const Connection& c)
{
    const std::string scheme = urlScheme(o.url);
    ToolSession session(c);
    RemoteFileOpt ops(&session);
    session.SetKnownHostsFile(o.knownHosts.empty() ? nullptr : o.knownHosts.c_str());
    // A URL without its closing "/" would fetch a file and list its lines.
    if (o.command == "ls") return listing(ops, o.url.back() == '/' ? o.url : o.url + "/");
    if (o.command == "size") return sizeQuery(session, o.url);
    if (o.command == "exists") return existsQuery(session, scheme, o.url);
    if (o.command == "get" || o.command == "put") {
        g_progress.enabled = isTerminal(2);
        session.SetProgressCallback(showProgress);
        return o.command == "get" ? download(session, o.url, o.second) : upload(session, o.url, o.second);
    }
    if (scheme == "sftp") return sftpOperation(o, ops);
    if (scheme == "ftp") return protocolOperation<FtpFileOperator>(o, c);
    if (scheme == "https") return protocolOperation<HttpsFileOperator>(o, c);
    return protocolOperation<HttpFileOperator>(o, c);
}

// ------------------------------------------------------------------ setup

std::string urlUser(const std::string& url)
{
    const std::string::size_type scheme = url.find("://");
    const std::string::size_type begin = scheme == std::string::npos ? 0 : scheme + 3;
    std::string::size_type end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
    const std::string::size_type at = url.rfind('@', end);
    if (at == std::string::npos || at < begin) return std::string();
    return url.substr(begin, at - begin);
}

std::string decoded(const std::string& text)
{
    int length = 0;
    char* plain = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    std::string out = plain != nullptr ? std::string(plain, static_cast<std::size_t>(length)) : text;
    curl_free(plain);
    return out;
}

std::string hostOf(const std::string& url)
{
    const std::string::size_type scheme = url.find("://");
    const std::string::size_type begin = scheme == std::string::npos ? 0 : scheme + 3;
    std::string::size_type end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(begin, end - begin);
    const std::string::size_type at = authority.rfind('@');
    return at == std::string::npos ? authority : authority.substr(at + 1);
}

std::string proxyAddress(const ProxyUrl& p)
{
    std::string host = p.host.find(':') != std::string::npos ? "[" + p.host + "]" : p.host;
    std::string text = (p.protocol.empty() ? std::string("http") : p.protocol) + "://" + host;
    if (p.port != 0) text += ":" + std::to_string(p.port);
    return text;
}

Connection connectionFor(const RemoteOptions& o)
{
    Connection c;
    const std::string inUrl = decoded(urlUser(o.url));
    if (!o.user.empty() && !inUrl.empty() && o.user != inUrl) {
        throw UsageError("--user", "differs from the user in the URL");
    }
    c.user = !o.user.empty() ? o.user : inUrl;
    const bool passwordGiven = !o.password.environmentVariable.empty() || !o.password.file.empty();
    if (passwordGiven && c.user.empty()) throw UsageError("--password-env", "needs --user or a user in the URL");
    Secret password{"", "none"};
    if (!c.user.empty()) {
        try {
            password = readSecret(o.password, kRemotePasswordVariable,
                                  "Password for " + printable(c.user + "@" + hostOf(o.url)) + ": ");
            c.password = password.value;
        } catch (const SecretError& e) {
            throw UsageError(!o.password.file.empty() ? "--password-file"
                             : !o.password.environmentVariable.empty() ? "--password-env"
                                                                       : "--user",
                             e.what());
        }
    }
    c.caFile = o.caFile;
    c.insecure = o.insecure;
    const std::string scheme = urlScheme(o.url);
    c.failOnHttpError = isHttp(scheme);
    if (o.proxy) {
        c.proxy = proxyAddress(*o.proxy);
        c.tunnel = !isHttp(scheme);
        if (!o.proxy->user.empty()) {
            c.proxyUser = o.proxy->user;
            try {
                c.proxyPassword = readSecret(o.proxyPassword, kProxyPasswordVariable,
                                             "Proxy password for " + proxyUrlText(*o.proxy) + ": ", &password)
                                      .value;
            } catch (const SecretError& e) {
                throw UsageError("--proxy", e.what());
            }
        }
    }
    return c;
}

// ------------------------------------------------------------------ output

void printResult(const RemoteOptions& o, const Outcome& r)
{
    if (r.exitCode == kExitRemoteMissing || (r.exitCode != 0 && !r.error.empty())) {
        if (r.exitCode != kExitRemoteMissing) {
            std::cerr << "zevavoruri remote: " << o.command << " " << printable(o.url) << ": " << printable(r.error) << "\n";
        }
        return;
    }
    if (o.jsonFile == "-") return;
    if (o.command == "ls") {
        for (const std::string& e : r.entries) std::cout << printable(e) << "\n";
    }
    if (o.command == "size") {
        if (r.sizeKnown) std::cout << *r.size << "\n";
        else std::cout << "unknown\n";
    }
}

void writeJson(std::ostream& out, const RemoteOptions& o, const Outcome& r)
{
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    zvtools::member(json, "operation", o.command);
    zvtools::member(json, "url", o.url);
    if (!o.second.empty()) zvtools::member(json, o.command == "mv" ? "to" : "file", o.second);
    zvtools::member(json, "exitCode", r.exitCode);
    zvtools::member(json, "libcurlCode", r.curlCode);
    if (r.exitCode != 0 && r.exitCode != kExitRemoteMissing) zvtools::member(json, "error", r.error);
    if (o.command == "size") {
        json.Key("size");
        if (r.sizeKnown) zvtools::putNumber(json, *r.size);
        else json.Null();
    }
    if (r.exists) zvtools::member(json, "exists", *r.exists);
    if (o.command == "ls" && r.exitCode == 0) zvtools::stringArray(json, "entries", r.entries);
    json.EndObject();
    out << zvtools::finishDocument(buffer, json);
}

int report(const RemoteOptions& o, const Outcome& r)
{
    printResult(o, r);
    if (o.jsonFile.empty()) return r.exitCode;
    if (o.jsonFile == "-") {
        writeJson(std::cout, o, r);
        return r.exitCode;
    }
    std::ofstream out(o.jsonFile, std::ios::trunc);
    if (out) writeJson(out, o, r);
    if (!out) {
        std::cerr << "zevavoruri remote: --json: cannot write " << o.jsonFile << "\n";
        return r.exitCode == 0 ? kExitCannotCreate : r.exitCode;
    }
    return r.exitCode;
}

}  // namespace

int runRemoteCommand(const std::vector<std::string>& args)
{
    // Failures are shown once, with libcurl's text, by this command; the
    // library's own log lines stay off unless asked for.
    ::setenv("ZEVAVORURI_LOG_LEVEL", "0", 0);
    try {
        RemoteOptions options = parseRemoteOptions(args);
        if (options.help) {
            std::cout << remoteHelpText();
            return 0;
        }
        checkAvailable(options, urlScheme(options.url));
        const Connection connection = connectionFor(options);
        // Also the ones this run did not need: nothing started later sees them.
        erasePasswordVariables({options.password.environmentVariable, options.proxyPassword.environmentVariable});
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const Outcome outcome = perform(options, connection);
        const int status = report(options, outcome);
        curl_global_cleanup();
        return status;
    } catch (const UsageError& e) {
        std::cerr << "zevavoruri remote: " << printable(e.what()) << "\n";
        return kExitUsage;
    }
}

}  // namespace zvcli
