// Names and meanings of the library's run result codes, for people.
#pragma once

namespace zvcli {

// "RUN_SUCCESS" and so on; "UNKNOWN" for a code the library does not define.
const char* runResultName(int code);
// "the acquisition succeeded" and so on.
const char* runResultMeaning(int code);

}  // namespace zvcli
