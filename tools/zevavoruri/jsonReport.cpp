#include "jsonReport.hpp"

#include "jsonWriter.hpp"
#include "osTable.hpp"
#include "runResult.hpp"
#include "summary.hpp"

namespace zvcli {
namespace {

using zvtools::JsonWriter;

void writeProxy(JsonWriter& json, const ReportInput& in)
{
    const AcquireOptions& o = in.options;
    json.key("proxy");
    if (!o.proxy) {
        json.null();
        return;
    }
    json.beginObject()
        .member("url", proxyUrlText(*o.proxy))
        .member("protocol", o.proxy->protocol)
        .member("host", o.proxy->host)
        .member("port", o.proxy->port)
        .member("user", o.proxy->user)
        .member("passwordFrom", in.proxyPasswordOrigin)
        .member("caFile", o.proxyCaFile)
        .member("insecure", o.proxyInsecure)
        .endObject();
}

void writeEnvironmentProxy(JsonWriter& json, const ReportInput& in)
{
    json.key("environmentProxy");
    if (!in.environmentProxy) {
        json.null();
        return;
    }
    json.beginObject()
        .member("variable", in.environmentProxy->variable)
        .member("url", in.environmentProxy->url)
        .member("noProxy", in.environmentProxy->noProxy)
        .endObject();
}

void writeQueries(JsonWriter& json, const ReportInput& in)
{
    json.key("queries").beginArray();
    for (const auto& q : in.queries) {
        json.beginObject().member("endpoint", q.endpoint).member("failed", q.failed()).key("failure");
        if (q.failure.empty()) json.null();
        else json.value(q.failure);
        json.key("serviceMessage");
        if (q.serviceMessage.empty()) json.null();
        else json.value(q.serviceMessage);
        json.endObject();
    }
    json.endArray();
}

void writeOperatingSystems(JsonWriter& json, const AcquireOptions& o)
{
    json.key("operatingSystems").beginArray();
    for (const auto& os : o.operatingSystems)
        json.beginObject()
            .member("name", operatingSystemLabel(os))
            .member("os", static_cast<int>(os.first))
            .member("arch", static_cast<int>(os.second))
            .endObject();
    json.endArray();
}

void writeSettings(JsonWriter& json, const ReportInput& in)
{
    const AcquireOptions& o = in.options;
    json.key("settings").beginObject().member("service", serviceName(o.service));
    json.stringArray("machineTypes", o.machineTypes);
    writeOperatingSystems(json, o);
    json.stringArray("fixIds", o.fixIds)
        .stringArray("serialNumbers", o.serialNumbers)
        .stringArray("countryCodes", o.countryCodes)
        .member("updateType", updateTypeName(o.updateType))
        .member("category", o.category)
        .member("report", o.report)
        .member("latest", o.latest)
        .member("includeFirmwareOnly", o.includeFirmwareOnly)
        .member("excludeFirmwareOnly", o.excludeFirmwareOnly)
        .member("includeFirmwareAndDriver", o.includeFirmwareAndDriver)
        .member("includeSuperseded", o.includeSuperseded)
        .member("noSupersede", o.noSupersede)
        .member("excludePayload", o.excludePayload)
        .member("includeData", o.includeData)
        .member("includeMetaData", o.includeMetaData)
        .member("includePrerequisites", o.includePrerequisites)
        .member("preview", o.preview)
        .member("previewUser", o.previewUser)
        .member("previewPasswordFrom", in.previewPasswordOrigin)
        .member("downloadDirectory", o.downloadDirectory);
    writeProxy(json, in);
    writeEnvironmentProxy(json, in);
    json.member("serviceUrl", o.serviceUrl)
        .member("caFile", o.caFile)
        .member("insecure", o.insecure)
        .member("payloadTimeoutSeconds", o.payloadTimeout)
        .key("threads");
    if (o.threads > 0) json.value(o.threads);
    else json.null();
    json.member("submitterName", o.submitterName)
        .member("submitterVersion", o.submitterVersion)
        .member("subjectVersion", o.subjectVersion)
        .endObject();
}

void writeFiles(JsonWriter& json, const FixIdRecord& fix)
{
    json.key("files").beginArray();
    for (const auto& f : fix.files) {
        json.beginObject()
            .member("name", f.name)
            .member("sizeKiB", f.sizeKiB)
            .member("sizeKnown", f.sizeKnown)
            .member("result", fileOutcomeName(f.outcome))
            .key("fetchedBytes");
        if (f.outcome == FileOutcome::Fetched) json.value(f.fetchedBytes);
        else json.null();
        json.endObject();
    }
    json.endArray();
}

void writePackage(JsonWriter& json, const FixIdRecord& fix)
{
    const Korvex::_PACKAGEDATA& p = fix.package;
    json.beginObject()
        .member("fixId", p.fixId)
        .member("component", p.component)
        .member("description", p.description)
        .member("status", p.status)
        .member("sizeKiB", fix.knownSizeKiB())
        .member("result", fixIdOutcomeName(fix.outcome))
        .member("resultText", fixIdResultText(fix))
        .key("message");
    if (fix.message.empty()) json.null();
    else json.value(fix.message);
    writeFiles(json, fix);
    json.endObject();
}

void writeRun(JsonWriter& json, const RunRecord& run)
{
    json.beginObject().member("label", runLabel(run)).member("target", run.target).member("report", run.report);
    json.key("contentNode");
    if (!run.hasNode) {
        json.null();
    } else {
        json.beginObject()
            .member("machineType", run.node.machineType)
            .member("operatingSystem", run.node.operatingSystem)
            .member("fixIdCount", run.node.fixIdCount)
            .member("flag", run.nodeFlag)
            .key("packages")
            .beginArray();
        for (const auto& fix : run.fixIds) writePackage(json, fix);
        json.endArray().endObject();
    }
    json.member("complete", run.complete).key("errors").beginArray();
    for (const auto& e : run.errors)
        json.beginObject().member("text", e.text).member("value", e.value).endObject();
    json.endArray().endObject();
}

void writeTotals(JsonWriter& json, const Totals& t)
{
    json.key("totals")
        .beginObject()
        .member("fixIds", t.fixIds)
        .member("succeeded", t.succeeded)
        .member("failed", t.failed)
        .member("alreadyPresent", t.present)
        .member("wouldFetch", t.wouldFetch)
        .member("notFinished", t.unfinished)
        .member("files", t.files)
        .member("sizeKiB", t.totalKiB)
        .member("fetchedBytes", t.fetchedBytes)
        .endObject();
}

}  // namespace

void writeJsonReport(std::ostream& out, const ReportInput& in)
{
    JsonWriter json(out);
    json.beginObject().member("tool", "zevavoruri acquire");
    writeSettings(json, in);
    json.key("runs").beginArray();
    for (const auto& run : in.model.runs()) writeRun(json, run);
    json.endArray();
    writeQueries(json, in);
    json.stringArray("fixIdsNotFound", in.missingFixIds);
    json.stringArray("xmlFiles", std::vector<std::string>(in.xmlFiles.begin(), in.xmlFiles.end()));
    writeTotals(json, in.model.totals());
    json.key("result")
        .beginObject()
        .member("code", in.runCode)
        .member("name", runResultName(in.runCode))
        .member("meaning", runResultMeaning(in.runCode))
        .endObject();
    json.endObject().finish();
}

}  // namespace zvcli
