#include "filetransfer_util.hpp"

#include "curlText.hpp"

#include "Log.hpp"

#include <boost/filesystem.hpp>

#include <cstring>

namespace FileTransferUtil {
namespace {

// Where the search for the path begins: two characters after the first
// "//", or the start of the URL when it has none.
std::string::size_type pathSearchStart(const std::string& url)
{
    const std::string::size_type slashes = url.find("//");
    return slashes == std::string::npos ? 0 : slashes + 2;
}

void logCreateFailure(const boost::system::error_code& error)
{
    KLOG(3) << "create directories failed. " << " error code: " << error.value()
            << " error msg: " << error.message();
}

bool isDirectory(const boost::filesystem::path& path)
{
    return boost::filesystem::is_directory(boost::filesystem::status(path));
}

}  // namespace

bool url_holds_password(const char* url)
{
    return url != nullptr && zvfile::holdsUrlPassword(url);
}

std::string get_filename_from_url(const char* url)
{
    if (url == nullptr) {
        return std::string();
    }
    const std::string text(url);
    const std::string::size_type start = pathSearchStart(text);
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos || slash < start) {
        return std::string();
    }
    // A URL that ends in "/" gives an empty name.
    return text.substr(slash + 1);
}

std::string get_full_file_path_from_url(const char* url)
{
    if (url == nullptr) {
        return std::string();
    }
    const std::string text(url);
    const std::string::size_type slash = text.find('/', pathSearchStart(text));
    return slash == std::string::npos ? std::string() : text.substr(slash);
}

std::pair<std::string, std::string> split_filename_from_url(const char* url)
{
    if (url == nullptr) {
        return std::make_pair(std::string(), std::string());
    }
    const std::string text(url);
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos) {
        return std::make_pair(std::string(), std::string());
    }
    return std::make_pair(text.substr(0, slash + 1), text.substr(slash + 1));
}

// The result is 0 in every case; a failed creation shows only in the log.
int CheckDownloadDir(const char* dir)
{
    if (dir == nullptr) {
        return 0;
    }
    const boost::filesystem::path path(dir);
    if (!isDirectory(path)) {
        boost::system::error_code error;
        boost::filesystem::create_directories(path, error);
        if (error) {
            logCreateFailure(error);
        }
    }
    return 0;
}

int CheckSaveAsFileParentPath(const char* path)
{
    if (path == nullptr) {
        return 0;
    }
    const boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, which means the current directory, so there is nothing
    // to create.
    if (parent.empty() || isDirectory(parent)) {
        return 0;
    }
    boost::system::error_code error;
    boost::filesystem::create_directories(parent, error);
    if (error) {
        logCreateFailure(error);
        return -1;
    }
    return 0;
}

NullOutPutStream::NullOutPutStream() {}

NullOutPutStream::~NullOutPutStream() {}

}  // namespace FileTransferUtil
