// A small streaming JSON writer for the tool's report and the sample
// service's answers. Strings are escaped so that any byte sequence yields
// valid JSON: control characters as \uXXXX, and bytes that are not valid
// UTF-8 as the code point of the same value (Latin-1), so nothing is lost.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zvtools {

std::string jsonEscape(std::string_view text);

class JsonWriter {
public:
    // pretty: two-space indentation and one member per line.
    explicit JsonWriter(std::ostream& out, bool pretty = true);

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The name of the next member; only inside an object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag);
    JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(long number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(long long number);
    JsonWriter& value(unsigned number) { return value(static_cast<unsigned long long>(number)); }
    JsonWriter& value(unsigned long number) { return value(static_cast<unsigned long long>(number)); }
    JsonWriter& value(unsigned long long number);
    JsonWriter& value(double number);
    JsonWriter& null();

    template <typename T>
    JsonWriter& member(std::string_view name, const T& v)
    {
        key(name);
        return value(v);
    }
    JsonWriter& stringArray(std::string_view name, const std::vector<std::string>& items);

    // Ends the document with a newline; every container must be closed.
    void finish();

private:
    void beforeValue();
    void newline();

    struct Level {
        bool object;
        int count;
    };
    std::ostream& out_;
    bool pretty_;
    bool afterKey_ = false;
    std::vector<Level> stack_;
};

}  // namespace zvtools
