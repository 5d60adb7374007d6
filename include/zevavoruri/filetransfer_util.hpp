#pragma once

// File names and paths taken from URLs by plain string search, checks that a
// download directory or the parent of a file to be written exists, and an
// output stream that drops what it is given.

#include <fstream>
#include <string>
#include <utility>

#include "zevavoruriExport.hpp"

namespace FileTransferUtil {

// The last path segment: ftp://host/dir/file.bin gives file.bin; empty when
// the URL has no "/" after its authority. A null URL gives "".
ZEVAVORURI_API std::string get_filename_from_url(const char* url);

// The URL from the first "/" after the authority on: ftp://host/dir/f gives
// /dir/f; empty when there is none. A null URL gives "".
ZEVAVORURI_API std::string get_full_file_path_from_url(const char* url);

// The URL up to and including its last "/", and the rest; two empty strings
// for a null URL or one without "/".
ZEVAVORURI_API std::pair<std::string, std::string> split_filename_from_url(const char* url);

// True when the URL's user information holds a password
// ("https://user:secret@host/", also a bare "user:secret@host:port"); a null
// URL gives false. The library refuses such a catalog location; callers that
// take URLs from users refuse them too and take the password from the
// setting meant for it.
ZEVAVORURI_API bool url_holds_password(const char* url);

// Creates the directory with its missing parents unless it exists. Always 0;
// a failed creation is logged.
ZEVAVORURI_API int CheckDownloadDir(const char* dir);

// Creates the parent directory of the file with its missing parents unless
// it exists: 0, or -1 when it could not be created.
ZEVAVORURI_API int CheckSaveAsFileParentPath(const char* path);

// An output file stream with no file: every write is dropped.
class ZEVAVORURI_API NullOutPutStream : public std::ofstream {
public:
    NullOutPutStream();
    ~NullOutPutStream() override;
};

}  // namespace FileTransferUtil
