// Where the access log goes: standard error, or a file that is appended to
// and opened again on request, so that logrotate can move it away and have
// the server write a new one without a restart.
#pragma once

#include <memory>
#include <string>

namespace zvservice {

class AccessLog {
public:
    // Standard error.
    AccessLog();
    // FILE, created with mode 0640 when missing, never through a link;
    // throws std::runtime_error saying why it cannot be opened.
    explicit AccessLog(const std::string& path);

    // Opens the path again; the file in use is kept when that fails
    // (std::runtime_error saying why). Nothing for standard error.
    void reopen();
    // One write per line, so that lines of threads writing at once stay whole.
    void write(const std::string& line) const;

private:
    class File;
    std::string path_;
    std::shared_ptr<const File> file_;  // through std::atomic_load and atomic_store only
};

}  // namespace zvservice
