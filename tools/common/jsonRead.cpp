/*
 * Parses JSON text into a RapidJSON document while limiting how deep it may nest. readJson() sets
 * up a handler that counts open containers, parse() runs the iterative reader against it, and each
 * accepted event goes on to the document, which assembles the value. Afterwards readJson() turns
 * the outcome into a result and sets the document to null on failure.
 */
#include "jsonRead.hpp"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace zvtools {
namespace {

// Passes every event on to the document, refusing to open a level past the
// bound; the reader then stops with kParseErrorTermination.
class DepthBoundedHandler {
public:
    DepthBoundedHandler(rapidjson::Document& document, std::size_t maxDepth) : document_(document), maxDepth_(maxDepth) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned i) { return document_.Uint(i); }
    bool Int64(std::int64_t i) { return document_.Int64(i); }
    bool Uint64(std::uint64_t i) { return document_.Uint64(i); }
    bool Double(double d) { return document_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return document_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return document_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document_.Key(s, n, copy); }
    // A refused level never reaches the document, since && stops before StartObject().
    bool StartObject() { return open() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --depth_;
        return document_.EndObject(members);
    }
    bool StartArray() { return open() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth_;
        return document_.EndArray(elements);
    }

    bool tooDeep() const { return tooDeep_; }

private:
    bool open()
    {
        // With maxDepth_ 2, "[[1]]" passes and the third bracket of "[[[" is refused. Siblings do
        // not add up, as each end event lowers depth_ again.
        if (depth_ >= maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    rapidjson::Document& document_;
    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

template <unsigned flags>
rapidjson::ParseResult parse(std::string_view text, DepthBoundedHandler& handler, rapidjson::Document& document)
{
    rapidjson::ParseResult result;
    // Populate hands the document to the generator as its handler; the
    // bounded handler stands in front of it.
    auto generator = [&](rapidjson::Document&) {
        // Reading is bounded by the size, so text needs no closing null; the encoded stream on top
        // skips a UTF-8 byte order mark.
        rapidjson::MemoryStream bytes(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
        rapidjson::Reader reader;
        result = reader.Parse<flags | rapidjson::kParseIterativeFlag>(stream, handler);
        // False keeps Populate from taking a value off the document's stack, which a failed parse
        // leaves incomplete.
        return !result.IsError();
    };
    document.Populate(generator);
    return result;
}

}  // namespace

JsonReadResult readJson(std::string_view text, rapidjson::Document& document, const JsonReadOptions& options)
{
    document.SetNull();
    DepthBoundedHandler handler(document, options.maxDepth);
    // The flags are a template argument, so the run-time option has to pick between two
    // instantiations.
    const rapidjson::ParseResult parsed =
        options.validateUtf8 ? parse<rapidjson::kParseValidateEncodingFlag>(text, handler, document)
                             : parse<rapidjson::kParseDefaultFlags>(text, handler, document);
    JsonReadResult result;
    result.offset = parsed.Offset();
    // Asked before IsError(), which is also true in this case but would yield only the general
    // message for a terminated parse.
    if (handler.tooDeep()) {
        result.tooDeep = true;
        result.error = "nested deeper than " + std::to_string(options.maxDepth) + " levels at byte " +
                       std::to_string(parsed.Offset());
        document.SetNull();
        return result;
    }
    if (parsed.IsError()) {
        result.error = std::string("not JSON: ") + rapidjson::GetParseError_En(parsed.Code()) + " at byte " +
                       std::to_string(parsed.Offset());
        document.SetNull();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace zvtools
