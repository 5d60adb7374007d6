// Everything a test of the libcurl code needs from the loopback fixtures:
//   testCertificates.hpp  test CA, server and wrong-host certificates, other CA
//   testHttpServer.hpp    TestHttp(s)Server (cpp-httplib), RawHttp(s)Server
//   testProxy.hpp         TinyProxy, SquidProxy
//   diskLimits.hpp        runWithFileSizeLimit, TmpfsMount
//   curlTestClient.hpp    CurlRequest, a libcurl handle for test requests
//   tempDir.hpp           TempDir and small file functions
//   threadState.hpp       waitUntilBlocked, for a thread that must wait on a lock
// and, for the tests of the acquisition back ends (not included here, as it
// needs the library's headers):
//   recordingCallback.hpp RecordingCallback, every message of a run in order
#pragma once

#include "curlTestClient.hpp"
#include "diskLimits.hpp"
#include "tempDir.hpp"
#include "testCertificates.hpp"
#include "testHttpServer.hpp"
#include "testProxy.hpp"
#include "threadState.hpp"
