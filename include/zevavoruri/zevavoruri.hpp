#pragma once

// Everything a caller of the library uses.

#include "acquireManager.hpp"
#include "acquireTestConnection.hpp"
#include "acquireTypes.hpp"
#include "callbackText.hpp"
#include "contentNode.hpp"
#include "resultCodes.hpp"
#include "Uri.hpp"
#include "curl_session.hpp"
#include "filetransfer_util.hpp"
#include "remotefileopt.hpp"
#include "zevavoruriExport.hpp"
