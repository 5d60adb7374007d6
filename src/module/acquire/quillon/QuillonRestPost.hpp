#pragma once

#include <cstddef>

#include "JsonInterface.hpp"
#include "acquireFacts.hpp"

class VarnelUpdateOrderContext;

// Posts one query to the Quillon service and reads its answer.
class QuillonRestPost {
public:
    // 0 on success, else a package error code.
    // facts, when given, gets the endpoint and, on failure, the reason.
    static int RestApiPost(const VarnelUpdateOrderContext& context, const QueryParameter& query,
                           QuillonQueryResult& result, Korvex::QueryFacts* facts = nullptr);
    // libcurl write callback appending to the std::string behind userdata.
    static size_t write_data(char* data, size_t size, size_t count, void* userdata);
};
