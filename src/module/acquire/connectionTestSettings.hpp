#pragma once

// Values the connectivity test takes from the build, which its tests
// replace: the two fixed service URLs and the time limit of every request.

#include <string>

namespace conntest {

// The built-in Quillon endpoint and the Harth service-provider document.
std::string quillonEndpoint();
std::string harthProviderUrl();
// Empty strings restore the built-in URLs.
void setServiceUrlsForTests(const std::string& quillon, const std::string& harth);

// Seconds each request of the test may take, 60.
long requestTimeout();
void setRequestTimeoutForTests(long seconds);

}  // namespace conntest
