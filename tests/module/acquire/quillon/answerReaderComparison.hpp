// Everything one answer reader makes of a text: the return value or the
// exception (type and text), every field of the result, what it printed and
// what it logged. Two readers agree on a text when their outcomes are equal.
#pragma once

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/property_tree/exceptions.hpp>

#include "JsonInterface.hpp"
#include "Log.hpp"

namespace answer_compare {

using Reader = std::function<bool(const std::string&, QuillonQueryResult&)>;

// The library's reader, for a text the caller keeps and for one it gives up.
inline bool libraryReader(const std::string& text, QuillonQueryResult& result)
{
    return JsonInterface::ParseJson(text, result);
}
inline bool libraryReaderGivenUp(const std::string& text, QuillonQueryResult& result)
{
    std::string given = text;
    return JsonInterface::ParseJson(std::move(given), result);
}

inline void dumpList(std::ostream& out, const char* name, const std::vector<std::string>& list)
{
    out << name << '[' << list.size() << "]";
    for (const std::string& item : list) {
        out << " <" << item << '>';
    }
    out << '\n';
}

inline std::string dump(const QuillonQueryResult& result)
{
    std::ostringstream out;
    out << "code " << result.getResultCode() << "\nmessage <" << result.getMessage() << ">\nnot found "
        << result.someFixIdsNotFound << '\n';
    for (const QuillonPackage& p : result.getQuillonPackage()) {
        out << "package <" << p.getType() << "> <" << p.getFixid() << "> <" << p.getComponentid() << "> <"
            << p.getSubmitter() << "> <" << p.getSubmitterVersion() << ">\n";
        dumpList(out, "supersedes", p.getSupersedesFixids());
        dumpList(out, "requisites", p.getRequisitesFixids());
        dumpList(out, "group", p.getFixidGroup());
        for (const PackageFile& f : p.getFiles()) {
            out << "file <" << f.type << "> <" << f.description << "> <" << f.url << "> <" << f.fileHash << "> <"
                << f.size << "> " << f.protect << '\n';
        }
    }
    return out.str();
}

struct Outcome {
    std::string returned;  // "true", "false" or the exception
    std::string result;
    std::string printed;
    std::string logged;

    bool operator==(const Outcome& o) const
    {
        return returned == o.returned && result == o.result && printed == o.printed && logged == o.logged;
    }
    std::string describe() const
    {
        return "returned: " + returned + "\nresult:\n" + result + "printed:\n" + printed + "logged:\n" + logged;
    }
};

// A log line is "TIME [LEVEL] tid=N UNIT:LINE MESSAGE"; the readers live in
// different units, so only the level and the message count.
inline std::string messageOf(const std::string& line)
{
    const std::string::size_type level = line.find(" [");
    const std::string::size_type tid = line.find(" tid=");
    if (level == std::string::npos || tid == std::string::npos) {
        return line;
    }
    const std::string::size_type unit = line.find(' ', tid + 1);
    const std::string::size_type message = unit == std::string::npos ? unit : line.find(' ', unit + 1);
    if (message == std::string::npos) {
        return line;
    }
    return line.substr(level + 1, tid - level - 1) + line.substr(message);
}

inline Outcome outcomeOf(const Reader& reader, const std::string& text)
{
    Outcome outcome;
    std::ostringstream printed;
    std::streambuf* const previous = std::cout.rdbuf(printed.rdbuf());
    const unsigned previousLevel = Korvex::Log::GetMinLogLevel();
    Korvex::Log::SetMinLogLevel(4);
    Korvex::Log::SetSink([&outcome](const std::string& line) { outcome.logged += messageOf(line) + '\n'; });
    QuillonQueryResult result;
    try {
        outcome.returned = reader(text, result) ? "true" : "false";
    } catch (const boost::property_tree::ptree_bad_path& e) {
        outcome.returned = std::string("ptree_bad_path: ") + e.what();
    } catch (const boost::property_tree::ptree_bad_data& e) {
        outcome.returned = std::string("ptree_bad_data: ") + e.what();
    } catch (const std::exception& e) {
        outcome.returned = std::string("other exception ") + typeid(e).name() + ": " + e.what();
    }
    Korvex::Log::SetSink(nullptr);
    Korvex::Log::SetMinLogLevel(previousLevel);
    std::cout.rdbuf(previous);
    outcome.result = dump(result);
    outcome.printed = printed.str();
    return outcome;
}

}  // namespace answer_compare
