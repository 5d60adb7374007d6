// Arbitrary bytes as a service answer: the reader may refuse them or throw
// the property tree's own errors, and must do nothing else.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include <boost/property_tree/exceptions.hpp>

#include "JsonInterface.hpp"
#include "Log.hpp"

namespace {

// Every log line is built (level 4) and dropped; the answer's report of
// missing fix IDs on standard output is dropped too.
bool quietOnce()
{
    Korvex::Log::SetMinLogLevel(4);
    Korvex::Log::SetSink([](const std::string&) {});
    std::cout.rdbuf(nullptr);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = quietOnce();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    QuillonQueryResult result;
    try {
        JsonInterface::ParseJson(text, result);
    } catch (const boost::property_tree::ptree_error&) {
        // A malformed answer: the acquisition run catches these.
    }
    return 0;
}
