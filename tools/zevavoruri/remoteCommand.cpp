#include "remoteCommand.hpp"

#include "answerBound.hpp"

#include "cliOptions.hpp"
#include "fdWrite.hpp"
#include "jsonOutput.hpp"
#include "remoteOptions.hpp"
#include "interruptWatch.hpp"
#include "terminal.hpp"

#include <zevavoruri/zevavoruri.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iomanip>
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
    // Unset and empty differ: an empty password is still handed to libcurl, an unset one is not.
    // The same holds for keyPassphrase.
    std::optional<std::string> password;
    std::string caFile;
    bool insecure = false;
    std::string proxy;  // empty: none (nor one from the environment)
    std::string proxyUser;
    std::string proxyPassword;
    bool tunnel = false;  // SFTP and FTP go through an HTTP proxy by CONNECT
    bool failOnHttpError = false;
    std::string key;  // SFTP public-key login
    std::string publicKey;
    std::optional<std::string> keyPassphrase;
    bool agent = false;
};

// Copies the settings onto one libcurl handle and leaves out those that were not given, so that
// libcurl's defaults stay in force for them. A nonzero result stops the transfer in the callers,
// PrePerform() and PrepareHandle().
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
    // Set even when it is empty: libcurl takes an empty string as "no proxy", while leaving the
    // option out would let it pick one from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, c.proxy.c_str());
    if (!c.proxyUser.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, c.proxyUser.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, c.proxyPassword.c_str());
    }
    if (c.tunnel && !c.proxy.empty()) curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
    // With this option an HTTP status of 400 or above becomes CURLE_HTTP_RETURNED_ERROR.
    // meansMissing() and the WebDAV operations rely on that code to tell a refusal from a success.
    if (c.failOnHttpError) curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    if (!c.key.empty()) {
        // Limits the login to the public key, so that no other way of logging in is tried when the
        // server rejects it.
        curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
        curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE, c.key.c_str());
        if (!c.publicKey.empty()) curl_easy_setopt(handle, CURLOPT_SSH_PUBLIC_KEYFILE, c.publicKey.c_str());
        if (c.keyPassphrase) curl_easy_setopt(handle, CURLOPT_KEYPASSWD, c.keyPassphrase->c_str());
    }
    // This replaces the whole set of allowed methods, so when both a key and the agent are given
    // the agent's setting holds.
    if (c.agent) curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_AGENT));
    return 0;
}

// Adds the run's connection to the library's session. The base class prepares first and its
// failure is passed on unchanged; the connection settings come after it, so they win where both
// set the same option.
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
    // The buffer has to be a valid empty string from the start, since error() may be called before
    // any handle was prepared.
    explicit ToolOperator(const Connection& c) : connection_(c) { error_[0] = '\0'; }
    std::string error() const { return error_; }

protected:
    int PrepareHandle(CURL* handle) override
    {
        // Emptied for every operation, so that the text of an earlier failure is not taken for
        // that of the current one. libcurl keeps the pointer and no copy, so the operator has to
        // stay alive, and in place, while its handle is in use.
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
    // A default Outcome is a success. The fields below the error are filled only by the operations
    // they belong to.
    int exitCode = 0;
    int curlCode = 0;
    std::string error;
    // Holds what the session returned, which is negative when the server gave no size; sizeKnown
    // has to be tested before it is used.
    std::optional<long long> size;
    bool sizeKnown = false;
    std::optional<bool> exists;
    std::vector<std::string> entries;
};

// An empty text is replaced by libcurl's general message for the code. An HTTP refusal without a
// text gets a wording of its own instead.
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

// The progress callback of curl_session takes no user data: the one line of
// this run's one transfer.
struct ProgressLine {
    bool enabled = false;
    // -1 stands for "no percentage", both before the first call and while the total is unknown.
    int lastPercent = -1;
    // True while a progress line stands on the terminal without its newline; whoever writes next
    // has to end it first.
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    bool started = false;
};
ProgressLine g_progress;

std::string rateText(double bytesPerSecond)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(1);
    if (bytesPerSecond >= 1024.0 * 1024.0) text << bytesPerSecond / (1024.0 * 1024.0) << " MiB/s";
    else text << bytesPerSecond / 1024.0 << " KiB/s";
    return text.str();
}

// The smaller unit is left out from an hour on: 3700 seconds give "1 h 1 min", while 100 seconds
// give "1 min 40 s".
std::string durationText(long long seconds)
{
    std::ostringstream text;
    if (seconds >= 3600) text << seconds / 3600 << " h " << (seconds % 3600) / 60 << " min";
    else if (seconds >= 60) text << seconds / 60 << " min " << seconds % 60 << " s";
    else text << seconds << " s";
    return text.str();
}

void showProgress(long long dltotal, long long dlnow, long long ultotal, long long ulnow, bool failedNow)
{
    if (!g_progress.enabled) return;
    if (failedNow) {
        // Ends the unfinished line, so that the error message starts on a line of its own.
        // Clearing the mark then keeps endProgress() from adding a second newline.
        if (g_progress.shown) writeAll(2, "\n");
        g_progress.shown = false;
        return;
    }
    const auto clock = std::chrono::steady_clock::now();
    if (!g_progress.started) {
        g_progress.start = clock;
        g_progress.started = true;
    }
    // An upload is recognised by its nonzero total; otherwise the download counters are used.
    const long long total = ultotal > 0 ? ultotal : dltotal;
    const long long now = ultotal > 0 ? ulnow : dlnow;
    const int percent = total > 0 ? static_cast<int>(now * 100 / total) : -1;
    // libcurl calls far more often than the figure changes, so a line is written only for a new
    // percentage. Without a total the percentage stays -1, and each call writes the byte count.
    if (percent == g_progress.lastPercent && percent >= 0) return;
    g_progress.lastPercent = percent;
    std::ostringstream line;
    line << "\r" << now << (total > 0 ? " of " + std::to_string(total) : std::string()) << " bytes";
    if (percent >= 0) line << " (" << percent << "%)";
    const double elapsed = std::chrono::duration<double>(clock - g_progress.start).count();
    if (elapsed > 0 && now > 0) {
        const double rate = static_cast<double>(now) / elapsed;
        line << ", " << rateText(rate);
        // The half rounds to the nearest second: 300 bytes left at 200 bytes a second are 1.5 s,
        // shown as 2 s. The rate is the average since the first call, not the current one.
        if (total > now) line << ", " << durationText(static_cast<long long>((total - now) / rate + 0.5)) << " left";
    }
    // The line starts with "\r" and overwrites the last one; "\x1b[K" erases what a longer
    // predecessor leaves at the end.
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

// Asks for the size without fetching the content. Success alone does not mean that a size is
// there: the server may answer and give none, which leaves sizeKnown false with an exit code of 0.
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
    // Only 404 and 410 say that the file is not there. Other statuses, such as 401 or 503, leave
    // that open and stay failures.
    if (isHttp(scheme)) return code == CURLE_HTTP_RETURNED_ERROR && (status == 404 || status == 410);
    // For FTP, libcurl reports a directory it cannot change into as access denied, which is also
    // what a missing parent directory looks like. For the other schemes that code stays a failure.
    return code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_FTP_COULDNT_RETR_FILE ||
           (scheme == "ftp" && code == CURLE_REMOTE_ACCESS_DENIED);
}

// Builds on the size query: if that succeeds the file exists, even when its size is unknown. An
// unreachable server or a failed login stays an error and leaves exists unset, so it is not
// mistaken for "no".
Outcome existsQuery(curl_session& session, const std::string& scheme, const std::string& url)
{
    Outcome o = sizeQuery(session, url);
    if (o.exitCode == 0) {
        o.exists = true;
    } else if (meansMissing(scheme, o.curlCode, session.GetResponseCode())) {
        // Starting afresh drops the libcurl code and the text of the failed query, because a
        // missing file is an answer here and no error. Only the exit code tells it from a success.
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

Outcome longListing(curl_session& session, const std::string& url)
{
    session.Reset();
    session.SetURL(url.c_str());
    // Held in memory as the library's listings are: cut off at the bound.
    zvbound::BoundedAnswerBuf listing;
    std::ostream body(&listing);
    int code = session.SetOutputStream(&body);
    if (code == 0) code = session.Perform();
    Outcome o = fromCode(code, session.GetErrorBuffer());
    if (code != 0) return o;
    std::istringstream lines(listing.text());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string::size_type last = line.find_last_of(" \t");
        const std::string name = last == std::string::npos ? line : line.substr(last + 1);
        if (line.empty() || name == "." || name == "..") continue;
        o.entries.push_back(line);
    }
    return o;
}

// ------------------------------------------------------------------ get

bool isDirectory(const std::string& path)
{
    struct stat st {};
    // stat() follows symbolic links, so a link to a directory counts as one. A path that cannot be
    // looked up counts as none.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last segment of the URL's path, decoded; empty when it names nothing
// a file could be called by here.
std::string remoteName(const std::string& url)
{
    const std::string name = remoteUrlParts(url).lastSegment();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return std::string();
    }
    return name;
}

// A download into a private new file beside the target, put in the
// target's place only once the transfer is complete: whatever stands at the
// target (a file of the user's, a symbolic link) stays as it was until then,
// and a link is replaced, never written through.
class PrivateDownload {
public:
    explicit PrivateDownload(const std::string& target) : target_(target), file_(target)
    {
        if (!file_.valid()) return;
        buffer_ = std::make_unique<zvtools::FdStreamBuf>(file_.fd());
        stream_ = std::make_unique<std::ostream>(buffer_.get());
        onSignal_ = std::make_unique<ScopedInterruptAction>([this](int) {
            file_.discard();
            return std::string();
        });
    }
    ~PrivateDownload() { onSignal_.reset(); }
    PrivateDownload(const PrivateDownload&) = delete;
    PrivateDownload& operator=(const PrivateDownload&) = delete;

    // Null when the file could not be created, and again once commit() has closed it.
    std::ostream* stream() { return stream_.get(); }

    // False, with the reason, when the file could not be completed or put
    // in place; the target is then untouched. A regular file that is
    // replaced keeps its permissions; a new one gets what the umask leaves
    // of 0666, as any created file would.
    bool commit(std::string& why)
    {
        stream_->flush();
        if (!*stream_ || buffer_->failed() || !file_.finish(zvtools::writtenFileMode(target_))) {
            why = "cannot write the file beside " + target_ + ": " + std::strerror(errno);
            return false;
        }
        onSignal_.reset();
        if (!file_.putInPlace()) {
            why = "cannot put the file in place as " + target_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    std::string target_;
    zvtools::BesideFile file_;
    std::unique_ptr<zvtools::FdStreamBuf> buffer_;
    std::unique_ptr<std::ostream> stream_;
    std::unique_ptr<ScopedInterruptAction> onSignal_;
};

Outcome download(curl_session& session, const std::string& url, const std::string& file)
{
    std::unique_ptr<PrivateDownload> local;
    // For "-" the bytes go straight to standard output with no file in between, so what arrived
    // before a failure has already been written.
    std::ostream* target = &std::cout;
    if (file != "-") {
        local = std::make_unique<PrivateDownload>(file);
        if (local->stream() == nullptr) {
            Outcome o;
            o.exitCode = kExitCannotCreate;
            o.error = "cannot create a file beside " + file + ": " + std::strerror(errno);
            return o;
        }
        target = local->stream();
    }
    session.Reset();
    session.SetURL(url.c_str());
    const int code = session.Download(target);
    // Ends the progress line before any message can be printed behind it.
    endProgress();
    Outcome o = fromCode(code, session.GetErrorBuffer());
    std::string why;
    // The file is put in place only after a complete transfer. In every other case local goes out
    // of scope uncommitted, and its destructor removes the partial file.
    if (code == 0 && local && !local->commit(why)) {
        // failed() sets the exit code of a remote failure, which is then replaced, since the
        // trouble lies with the local file.
        o = failed(CURLE_WRITE_ERROR, why);
        o.exitCode = kExitCannotCreate;
    }
    return o;
}

// ------------------------------------------------------------------ put

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed fopen() does not reach
    // fclose().
    void operator()(FILE* f) const { std::fclose(f); }
};

// libcurl ends an upload where the local file ends, even when that is short
// of the size it announced; the size the server then holds tells.
Outcome checkUploadedSize(curl_session& session, const std::string& url, long long sent, const std::string& file)
{
    // The size query runs on the same session and would otherwise draw a progress line again.
    session.SetProgressCallback(nullptr);
    const Outcome check = sizeQuery(session, url);
    // The transfer itself reported success, but without the size that is not confirmed, so the
    // result is a failure.
    if (check.exitCode != 0) {
        return failed(check.curlCode, "the upload ended, but its size on the server could not be read: " + check.error);
    }
    // Without a size there is nothing to compare. The upload then counts as done, and a notice
    // says that it was not checked.
    if (!check.sizeKnown) {
        std::cerr << "zevavoruri remote: put: the server gives no size; the upload could not be checked\n";
        return Outcome();
    }
    // If 1000 bytes were announced and the server holds 800, the result is CURLE_PARTIAL_FILE,
    // although libcurl itself reported no error.
    if (*check.size != sent) {
        return failed(CURLE_PARTIAL_FILE, "the server holds " + std::to_string(*check.size) + " bytes, but " +
                                              file + " had " + std::to_string(sent) +
                                              " when the upload began (did it change while it was sent?)");
    }
    return Outcome();
}

Outcome upload(curl_session& session, const std::string& url, const std::string& file)
{
    std::unique_ptr<FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    struct stat st {};
    // The check is made on the open file and not on its name, so it concerns the very file that is
    // sent. fopen() can open a directory for reading, which the S_ISREG test turns away.
    if (!in || ::fstat(::fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        Outcome o;
        o.exitCode = kExitNoInput;
        o.error = "cannot read " + file + (in ? " (not a regular file)" : "");
        return o;
    }
    session.Reset();
    session.SetURL(url.c_str());
    session.SetOption(CURLOPT_FTP_CREATE_MISSING_DIRS, 1L, "CURLOPT_FTP_CREATE_MISSING_DIRS");
    const int code = session.Upload(in.get());
    endProgress();
    if (code != 0) return fromCode(code, session.GetErrorBuffer());
    // The size comes from before the transfer, so a file that shrank or grew meanwhile shows up as
    // a difference.
    return checkUploadedSize(session, url, static_cast<long long>(st.st_size), file);
}

std::string directoryOf(const std::string& url)
{
    const std::string path = remoteUrlParts(url).path;
    return path.substr(0, path.rfind('/') + 1);
}

// The URL's path, decoded and without a trailing "/", as the entries of a
// PROPFIND name resources.
std::string resourcePath(const std::string& url)
{
    std::string path = remoteUrlParts(url).decodedPath();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.empty() ? std::string("/") : path;
}

std::string statusText(long status) { return "HTTP " + std::to_string(status); }

// rm and rmdir over WebDAV look first: a DELETE of a collection takes all
// in it, which neither a file's rm nor an empty directory's rmdir may.
template <class Operator>
Outcome davRemove(const RemoteOptions& o, ToolOperator<Operator>& ops)
{
    const bool dir = o.command == "rmdir";
    std::vector<HttpFileOperator::DavEntry> entries;
    long status = 0;
    // Depth 0 asks about the resource alone, which is enough for rm. Depth 1 adds the direct
    // members, by which rmdir sees whether the directory is empty.
    const int code = ops.FindResources(o.url, dir ? 1 : 0, entries, &status);
    if (code == CURLE_HTTP_RETURNED_ERROR && status == 404) return failed(code, "no such file or directory");
    if (code == CURLE_HTTP_RETURNED_ERROR && status == 405) {
        return failed(code, "the server refuses PROPFIND (HTTP 405), so what the URL names cannot be checked "
                            "before it is removed; nothing was removed");
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) return failed(code, "PROPFIND answered " + statusText(status));
    if (code != 0 || entries.empty()) {
        // An answer without entries came with code 0, which would read as a success, so it gets an
        // error code of its own.
        return failed(code != 0 ? code : CURLE_WEIRD_SERVER_REPLY,
                      code != 0 ? ops.error() : std::string("PROPFIND named nothing"));
    }
    const std::string self = resourcePath(o.url);
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const HttpFileOperator::DavEntry& e) { return e.path == self; });
    // Servers name the resource asked about first.
    const HttpFileOperator::DavEntry& target = found != entries.end() ? *found : entries.front();
    if (!dir && target.collection) {
        return failed(CURLE_REMOTE_ACCESS_DENIED, "is a directory; rm removes files only (see rmdir)");
    }
    if (dir && !target.collection) {
        return failed(CURLE_REMOTE_ACCESS_DENIED, "is a file, not a directory; rm removes it");
    }
    // The directory's own entry is taken off: an answer with three entries means two members.
    const std::size_t members = entries.size() - 1;
    if (dir && members > 0 && !o.recursive) {
        return failed(CURLE_REMOTE_ACCESS_DENIED, "the directory is not empty (" + std::to_string(members) +
                                                      (members == 1 ? " entry" : " entries") +
                                                      "); --recursive removes it with everything in it");
    }
    // From here on the kind of the target matches the command, and a directory is empty or was
    // released by --recursive.
    if (!dir) return fromCode(ops.DeleteRemoteFile(o.url.c_str()), ops.error());
    // A collection is named with its closing "/"; without it servers refuse.
    const std::string url = o.url.back() == '/' ? o.url : o.url + "/";
    return fromCode(ops.DeleteRemoteFolder(url.c_str()), ops.error());
}

template <class Operator>
Outcome davMove(const RemoteOptions& o, ToolOperator<Operator>& ops)
{
    long status = 0;
    // Whether an existing target may be replaced is left to the server, which answers 412 when it
    // may not. That is why run() looks for the target itself only with the other protocols.
    const int code = ops.MoveResource(o.url, o.second, o.force, &status);
    if (code == CURLE_HTTP_RETURNED_ERROR && status == 412) {
        return failed(code, printable(o.second) + " exists; it is kept (--force replaces it)");
    }
    if (code == CURLE_HTTP_RETURNED_ERROR && status == 404) return failed(code, "no such file or directory");
    if (code == CURLE_HTTP_RETURNED_ERROR) return failed(code, "MOVE answered " + statusText(status));
    return fromCode(code, ops.error());
}

template <class Operator>
Outcome httpOperation(const RemoteOptions& o, const Connection& c)
{
    // Everything but mv is handled as a removal. mkdir does not come this far over HTTP, since
    // checkAvailable() refuses it.
    ToolOperator<Operator> ops(c);
    if (o.command == "mv") return davMove(o, ops);
    return davRemove(o, ops);
}

Outcome ftpOperation(const RemoteOptions& o, const Connection& c)
{
    // Works on a handle of its own and not on the session of run(), which is why it needs the
    // connection passed in.
    ToolOperator<FtpFileOperator> ops(c);
    int code = 0;
    if (o.command == "rm") code = ops.DeleteRemoteFile(o.url.c_str());
    if (o.command == "rmdir") code = ops.DeleteRemoteFolder(o.url.c_str());
    if (o.command == "mv") code = ops.ChangeRemoteFile(o.url, o.second);
    return fromCode(code, ops.error());
}

// Unlike its FTP counterpart it works through the session behind ops, so a host key rejected on
// the way can be read from that session in perform().
Outcome sftpOperation(const RemoteOptions& o, RemoteFileOpt& ops)
{
    int code = 0;
    if (o.command == "rm") code = ops.DeleteRemoteFile(o.url.c_str());
    if (o.command == "rmdir") code = ops.DeleteRemoteFolder(o.url.c_str());
    if (o.command == "mv") code = ops.ChangeRemoteFile(o.url, o.second);
    if (o.command == "mkdir") code = ops.CreateRemoteDirectory(o.url.c_str());
    return fromCode(code, ops.GetCurlErrorMsg());
}

// An FTP server replaces the target of a rename without a word, and an SFTP
// server refuses with none that says why: the target is looked for first.
std::optional<Outcome> existingTarget(const RemoteOptions& o, curl_session& session, const std::string& scheme)
{
    if (o.force) return std::nullopt;
    const Outcome there = existsQuery(session, scheme, o.second);
    if (there.exitCode == kExitRemoteMissing) return std::nullopt;
    if (there.exitCode != 0) return there;
    return failed(CURLE_REMOTE_FILE_EXISTS,
                  printable(o.second) + " exists; it is kept" +
                      (scheme == "ftp" ? " (--force replaces it)" : " (remove it first to replace it)"));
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

// libcurl says only that the key "was not OK"; the user needs the key's
// fingerprint and the way to accept it once checked.
std::string hostKeyAdvice(const RemoteOptions& o, const curl_session& session)
{
    const zvurl::UrlParts url = remoteUrlParts(o.url);
    const std::string host = lowerCase(url.host);
    const std::string port = std::to_string(url.effectivePort());
    const std::string file = session.GetKnownHostsFile();
    const std::string name = port == "22" ? host : "[" + host + "]:" + port;
    std::string text = session.RejectedHostKeyChanged()
                           ? "the server's host key " + session.GetRejectedHostKey() + " differs from the one " +
                                 file + " names for " + name +
                                 ": the key was replaced, or someone is between you and the server. Once the "
                                 "new key is confirmed with the server's administrator, drop the old one with "
                                 "'ssh-keygen -R \"" + name + "\" -f " + file + "' and accept the new one with "
                           : "the server's host key " + session.GetRejectedHostKey() + " is not in " + file +
                                 " (unknown host). Once it is confirmed with the server's administrator (ssh-keygen "
                                 "-lf on the server's key file shows the same fingerprint), accept it with ";
    return text + "'ssh-keyscan -p " + port + " " + host + " >> " + file + "'";
}

Outcome run(const RemoteOptions& o, const Connection& c, ToolSession& session)
{
    const std::string scheme = urlScheme(o.url);
    RemoteFileOpt ops(&session);
    // A URL without its closing "/" would fetch a file and list its lines.
    const std::string listUrl = !o.url.empty() && o.url.back() == '/' ? o.url : o.url + "/";
    if (o.command == "ls") return o.longListing ? longListing(session, listUrl) : listing(ops, listUrl);
    if (o.command == "size") return sizeQuery(session, o.url);
    if (o.command == "exists") return existsQuery(session, scheme, o.url);
    if (o.command == "get" || o.command == "put") {
        // The line redraws itself with control characters, so it is drawn only when standard error
        // is a terminal and stays out of logs.
        g_progress.enabled = isTerminal(2);
        session.SetProgressCallback(showProgress);
        return o.command == "get" ? download(session, o.url, o.second) : upload(session, o.url, o.second);
    }
    if (o.command == "mv" && !isHttp(scheme)) {
        // The look at the target comes before the rename, and its refusal or failure ends the
        // command with nothing changed.
        if (std::optional<Outcome> refused = existingTarget(o, session, scheme)) return *refused;
    }
    // What is left here changes something on the server: SFTP goes through the shared session, the
    // other schemes through operators with handles of their own.
    if (scheme == "sftp") return sftpOperation(o, ops);
    if (scheme == "ftp") return ftpOperation(o, c);
    if (scheme == "https") return httpOperation<HttpsFileOperator>(o, c);
    return httpOperation<HttpFileOperator>(o, c);
}

Outcome perform(const RemoteOptions& o, const Connection& c)
{
    ToolSession session(c);
    session.SetKnownHostsFile(o.knownHosts.empty() ? nullptr : o.knownHosts.c_str());
    Outcome outcome = run(o, c, session);
    // libcurl uses this code for a failed TLS certificate check as well, so the advice on host
    // keys is given only when the session really recorded a rejected key.
    if (outcome.curlCode == CURLE_PEER_FAILED_VERIFICATION && !session.GetRejectedHostKey().empty()) {
        outcome.error = hostKeyAdvice(o, session);
    }
    return outcome;
}

// ------------------------------------------------------------------ setup

// host[:port] as the URL writes them, for the password prompt.
std::string hostOf(const std::string& url)
{
    const zvurl::UrlParts parts = remoteUrlParts(url);
    return parts.hostInUrl() + (parts.port != 0 ? ":" + std::to_string(parts.port) : std::string());
}

// The user name is left out, since it reaches libcurl through an option of its own. Without a
// scheme the proxy is taken as an HTTP one.
std::string proxyAddress(const ProxyUrl& p)
{
    std::string host = p.host.find(':') != std::string::npos ? "[" + p.host + "]" : p.host;
    std::string text = (p.protocol.empty() ? std::string("http") : p.protocol) + "://" + host;
    if (p.port != 0) text += ":" + std::to_string(p.port);
    return text;
}

// get: FILE as given; the remote name in the working directory without
// one, or in the directory given (an existing one, or one ending in "/").
std::string localTarget(const std::string& url, const std::string& given)
{
    if (given == "-") return given;
    // The test for an empty name has to come first, as back() may not be called on an empty
    // string.
    const bool intoDirectory = given.empty() || given.back() == '/' || isDirectory(given);
    if (!intoDirectory) return given;
    const std::string name = remoteName(url);
    if (name.empty()) throw UsageError("get", "the URL names no file to call the download by; give FILE");
    if (given.empty()) return name;
    // For an existing directory "out" and the remote name "a.bin" this gives "out/a.bin"; for
    // "out/" no second slash is added.
    return given.back() == '/' ? given + name : given + "/" + name;
}

Connection connectionFor(const RemoteOptions& o)
{
    Connection c;
    const std::string inUrl = remoteUrlParts(o.url).user;
    if (!o.user.empty() && !inUrl.empty() && o.user != inUrl) {
        throw UsageError("--user", "differs from the user in the URL");
    }
    c.user = !o.user.empty() ? o.user : inUrl;
    const bool passwordGiven = !o.password.environmentVariable.empty() || !o.password.file.empty();
    if (passwordGiven && c.user.empty()) throw UsageError("--password-env", "needs --user or a user in the URL");
    const bool keyLogin = !o.key.empty() || o.agent;
    if (keyLogin && c.user.empty()) throw UsageError(o.agent ? "--agent" : "--key", "needs --user or a user in the URL");
    Secret password{"", "none"};
    if (!o.key.empty()) {
        if (::access(o.key.c_str(), R_OK) != 0) throw UsageError("--key", "cannot read " + o.key);
        c.key = o.key;
        if (::access((o.key + ".pub").c_str(), R_OK) == 0) c.publicKey = o.key + ".pub";
        if (!o.keyPassphrase.environmentVariable.empty() || !o.keyPassphrase.file.empty()) {
            try {
                // No fallback variable: an unencrypted key needs no passphrase.
                password = readSecret(o.keyPassphrase, "", "Passphrase for " + printable(o.key) + ": ");
                c.keyPassphrase = password.value;
            } catch (const SecretError& e) {
                throw UsageError(!o.keyPassphrase.file.empty() ? "--key-passphrase-file" : "--key-passphrase-env",
                                 e.what());
            }
        }
    }
    c.agent = o.agent;
    if (o.agent && std::getenv("SSH_AUTH_SOCK") == nullptr) {
        throw UsageError("--agent", "SSH_AUTH_SOCK is not set: no ssh-agent to ask");
    }
    if (!c.user.empty() && !keyLogin) {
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
    // A missing file gives no output at all; the exit status is the answer. Other failures go to
    // standard error, so standard output holds results only.
    if (r.exitCode == kExitRemoteMissing || (r.exitCode != 0 && !r.error.empty())) {
        if (r.exitCode != kExitRemoteMissing) {
            std::cerr << "zevavoruri remote: " << o.command << " " << printable(o.url) << ": " << printable(r.error) << "\n";
        }
        return;
    }
    // With "-" the JSON document has standard output to itself, and plain lines beside it would
    // make it unreadable for a parser.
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
    // The second argument is another URL for mv and a local file for the transfers, so its key
    // differs.
    if (!o.second.empty()) zvtools::member(json, o.command == "mv" ? "to" : "file", o.second);
    zvtools::member(json, "exitCode", r.exitCode);
    zvtools::member(json, "libcurlCode", r.curlCode);
    // A missing file is reported through exitCode and exists, without an error member.
    if (r.exitCode != 0 && r.exitCode != kExitRemoteMissing) zvtools::member(json, "error", r.error);
    if (o.command == "size") {
        json.Key("size");
        // The size member is there for every size command, with null when the server gave none or
        // the query failed, so readers need not test for its presence.
        if (r.sizeKnown) zvtools::putNumber(json, *r.size);
        else json.Null();
    }
    if (r.exists) zvtools::member(json, "exists", *r.exists);
    if (o.command == "ls" && r.exitCode == 0) zvtools::stringArray(json, "entries", r.entries);
    json.EndObject();
    out << zvtools::finishDocument(buffer, json);
}

// Returns the exit status of the whole command. That is the operation's own, unless it succeeded
// and the JSON file could not be written.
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
    // Tested again after writing, so that a file that did not open and a write that failed are
    // both caught here.
    if (!out) {
        std::cerr << "zevavoruri remote: --json: cannot write " << o.jsonFile << "\n";
        // A failure of the operation weighs more than that of the report, so its code is kept.
        return r.exitCode == 0 ? kExitCannotCreate : r.exitCode;
    }
    return r.exitCode;
}

}  // namespace

namespace {

int runRemote(RemoteOptions& options, RunLog& log)
{
    try {
        checkAvailable(options, urlScheme(options.url));
        if (options.command == "get") options.second = localTarget(options.url, options.second);
        const Connection connection = connectionFor(options);
        // Also the ones this run did not need: nothing started later sees them.
        erasePasswordVariables({options.password.environmentVariable, options.proxyPassword.environmentVariable,
                                options.keyPassphrase.environmentVariable});
        // A download's private file goes when the run is interrupted.
        startInterruptWatch();
        // libcurl is set up once, by the library, for every handle it makes.
        const Outcome outcome = perform(options, connection);
        if (outcome.exitCode != 0) log.write("error", outcome.error);
        return report(options, outcome);
    } catch (const UsageError& e) {
        log.write("error", e.what());
        std::cerr << "zevavoruri remote: " << printable(e.what()) << "\n";
        return kExitUsage;
    }
}

}  // namespace

int runRemoteCommand(const std::vector<std::string>& args)
{
    // Failures are shown once, with libcurl's text, by this command; the
    // library's own log lines go only to the record (runLog.hpp).
    RemoteOptions options;
    try {
        options = parseRemoteOptions(args);
    } catch (const UsageError& e) {
        std::cerr << "zevavoruri remote: " << printable(e.what()) << "\n";
        return kExitUsage;
    }
    if (options.help) {
        std::cout << remoteHelpText();
        return 0;
    }
    return withRunRecord(
        options.log, "remote", args, [&](RunLog& log, const LogSettings&) { return runRemote(options, log); },
        [](int status) {
            return status == kExitRemoteMissing  ? std::string("the file is not there")
                   : status == kExitRemoteFailed ? std::string("the server or libcurl failed the operation")
                                                 : std::string();
        });
}

}  // namespace zvcli
