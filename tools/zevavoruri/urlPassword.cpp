#include "urlPassword.hpp"

#include <zevavoruri/filetransfer_util.hpp>
#include "flagParser.hpp"

#include <stdexcept>

namespace zvcli {

std::string passwordRefusal(const std::string& instead)
{
    return instead.empty() ? std::string("a password in the URL is refused")
                           : "a password in the URL is refused; use " + instead;
}

void refusePasswordInUrl(const std::string& url, const std::string& instead)
{
    if (FileTransferUtil::url_holds_password(url.c_str())) throw std::invalid_argument(passwordRefusal(instead));
}

void refusePasswordInUrl(const std::string& url, const std::string& flag, const std::string& instead)
{
    try {
        refusePasswordInUrl(url, instead);
    } catch (const std::invalid_argument& e) {
        throw UsageError(flag, e.what());
    }
}

}  // namespace zvcli
