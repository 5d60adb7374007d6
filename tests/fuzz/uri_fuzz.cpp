// Arbitrary text as a URI: the parser may refuse it with uri_error and must
// do nothing else; what it accepts must rebuild without failing, and the
// display form must never show the password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Uri.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Korvex::Uri uri(text);
        (void)uri.get();
        (void)uri.get(Korvex::Uri::noauthority);
        (void)uri.get(Korvex::Uri::rmv_ethport);
        (void)uri.hostname();
        const std::string shown = uri.to_string();
        // The path may hold any text, the password among it; the user
        // information right after the scheme must show the mask.
        const std::string clear = uri.scheme + "://" + uri.user + ":" + uri.password + "@";
        if (uri.authority_kind == 2 && !uri.password.empty() && uri.password != "******" &&
            shown.compare(0, clear.size(), clear) == 0) {
            std::abort();
        }
        (void)Korvex::Uri::join_path(uri.path, text);
    } catch (const Korvex::uri_error&) {
        // Refused: the only failure the class may report.
    }
    return 0;
}
