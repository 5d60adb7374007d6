#pragma once

// What the connectivity test tests against: the acquisitions' own service
// locations (the configured Quillon endpoint, the orv catalog location of
// TEST_FSP) when they are set, else the built-in ones, and the time limit of
// every request from the configuration.

#include <string>

namespace conntest {

// ACQUIRE_SERVER_URL when set (not empty, not "NONE"), else the built-in
// Quillon endpoint.
std::string quillonEndpoint();
// TEST_FSP when set and not empty, else the built-in Harth service-provider
// document.
std::string harthProviderUrl();

// Seconds each request of the test may take: ACQUIRE_TEST_TIMEOUT_SECONDS
// when it is a positive number, else 60.
long requestTimeout();

}  // namespace conntest
