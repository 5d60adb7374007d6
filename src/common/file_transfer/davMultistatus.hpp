#pragma once

// The answer of a WebDAV PROPFIND (a 207 multistatus document) read for
// what the remote operations need: each response's href and whether it is a
// collection. A flat scan of the tags, without recursion, so that a hostile
// answer nested without end cannot exhaust the stack.

#include <string>
#include <vector>

namespace zvfile {

struct DavResponse {
    std::string href;  // as the server wrote it, XML entities decoded
    bool collection = false;
};

// False when the text holds no multistatus element.
bool readMultistatus(const std::string& body, std::vector<DavResponse>& responses);

// The path of an href or URL, percent-escapes decoded and trailing slashes
// dropped ("/" stays): "http://h/a%20b/" and "/a b" are the same resource.
std::string davPath(const std::string& hrefOrUrl);

}  // namespace zvfile
