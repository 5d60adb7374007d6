#pragma once

#include <cstddef>

#include "JsonInterface.hpp"

class VarnelUpdateOrderContext;

// Posts one query to the Quillon service and reads its answer.
class QuillonRestPost {
public:
    // 0 on success, else a package error code.
    static int RestApiPost(const VarnelUpdateOrderContext& context, const QueryParameter& query,
                           QuillonQueryResult& result);
    // libcurl write callback appending to the std::string behind userdata.
    static size_t write_data(char* data, size_t size, size_t count, void* userdata);
};
