/*
 * Builds the JSON answers of the search exchange, both the successful one and the error.
 * answerDocument opens the outer object and passes its writer down through writePackage and
 * writeFile, each of which adds one complete object at the current position. Package and file
 * texts go through the raw helpers, while the message and the fix IDs not found go through the
 * zvtools ones.
 */
#include "answerDocument.hpp"

#include "jsonOutput.hpp"

namespace zvservice {
namespace {

void raw(zvtools::PrettyJsonWriter& json, const std::string& text)
{
    // The length is passed explicitly, so a text containing a zero byte is not cut short there.
    json.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void rawMember(zvtools::PrettyJsonWriter& json, const char* key, const std::string& text)
{
    json.Key(key);
    raw(json, text);
}

// An empty list is still written, as an empty array, so the key is present in every package.
void rawArray(zvtools::PrettyJsonWriter& json, const char* key, const std::vector<std::string>& items)
{
    json.Key(key);
    json.StartArray();
    for (const auto& item : items) raw(json, item);
    json.EndArray();
}

void writeFile(zvtools::PrettyJsonWriter& json, const AnswerFile& file)
{
    json.StartObject();
    rawMember(json, "Type", file.type);
    rawMember(json, "Description", file.description);
    rawMember(json, "URL", file.url);
    rawMember(json, "FileHash", file.fileHash);
    // Size is a JSON string here, since AnswerFile holds it as decimal text.
    rawMember(json, "Size", file.size);
    json.EndObject();
}

void writePackage(zvtools::PrettyJsonWriter& json, const AnswerPackage& package)
{
    json.StartObject();
    rawMember(json, "Type", package.type);
    rawMember(json, "FixID", package.fixId);
    rawArray(json, "SupersedesFixIDs", package.supersedes);
    rawArray(json, "RequisitesFixIDs", package.requisites);
    rawMember(json, "ComponentID", package.component);
    rawMember(json, "Submitter", package.submitter);
    rawMember(json, "SubmitterVersion", package.submitterVersion);
    json.Key("Files");
    json.StartArray();
    for (const auto& file : package.files) writeFile(json, file);
    json.EndArray();
    rawArray(json, "FixIdGroup", package.fixIdGroup);
    // Unlike the other scalar members, this one is written from a bool and not from text.
    zvtools::member(json, "Protect", package.protect);
    json.EndObject();
}

}  // namespace

std::string answerDocument(const std::vector<AnswerPackage>& packages, const std::vector<std::string>& notFound,
                           const std::string& message)
{
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    zvtools::member(json, "ResultCode", 0);
    zvtools::member(json, "Message", message);
    json.Key("Data");
    json.StartArray();
    // Without packages the loop adds nothing and "Data" remains an empty array; the result code is
    // still 0.
    for (const auto& package : packages) writePackage(json, package);
    json.EndArray();
    // Left out entirely when every requested ID was found, so its presence alone says that some
    // are missing.
    if (!notFound.empty()) zvtools::stringArray(json, "FixIdsNotFound", notFound);
    json.EndObject();
    return zvtools::finishDocument(buffer, json);
}

std::string errorAnswer(int resultCode, const std::string& message)
{
    zvtools::JsonBuffer buffer;
    zvtools::PrettyJsonWriter json(buffer);
    zvtools::configure(json);
    json.StartObject();
    zvtools::member(json, "ResultCode", resultCode);
    zvtools::member(json, "Message", message);
    // An error carries an empty "Data" array too, giving both kinds of answer the same outer
    // members.
    json.Key("Data");
    json.StartArray();
    json.EndArray();
    json.EndObject();
    return zvtools::finishDocument(buffer, json);
}

}  // namespace zvservice
