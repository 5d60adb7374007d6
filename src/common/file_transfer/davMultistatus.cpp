/*
 * Turns the XML text of a WebDAV answer into a flat list of hrefs with a collection flag, and
 * reduces hrefs and URLs to plain paths that can be compared. readMultistatus walks the text from
 * one '<' to the next, has readTag name each tag, and keeps its place in a few local flags instead
 * of building a tree. The href text passes through decodeEntities, which hands numeric references
 * to appendCodePoint. davPath stands apart from the scan and is applied by callers to the hrefs
 * afterwards. No state is kept between calls.
 */
#include "davMultistatus.hpp"

#include "curlText.hpp"

#include <cstdlib>

namespace zvfile {
namespace {

struct Tag {
    std::string name;  // local name, without a namespace prefix
    bool closing = false;
    bool empty = false;  // <name/>
};

// Takes the text between '<' and '>'. The slashes come off before the name is cut at the first
// blank, so "/D:href" gives a closing "href" and "D:collection/" an empty "collection"; attributes
// are dropped.
Tag readTag(const std::string& inside)
{
    Tag tag;
    std::string text = inside;
    if (!text.empty() && text[0] == '/') {
        tag.closing = true;
        text.erase(0, 1);
    }
    if (!text.empty() && text[text.size() - 1] == '/') {
        tag.empty = true;
        text.erase(text.size() - 1);
    }
    const std::string::size_type end = text.find_first_of(" \t\r\n");
    std::string name = text.substr(0, end);
    const std::string::size_type colon = name.rfind(':');
    // Servers choose their own prefixes, so "D:href", "d:href" and "href" must all compare equal.
    tag.name = colon == std::string::npos ? name : name.substr(colon + 1);
    return tag;
}

// Appends the code point as UTF-8: 0xE9 becomes the bytes C3 A9. Values from 0x110000 up append
// nothing.
void appendCodePoint(unsigned long code, std::string& out)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x110000) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string decodeEntities(const std::string& text)
{
    std::string out;
    std::string::size_type i = 0;
    while (i < text.size()) {
        // An '&' with no ';' after it is not an entity and is copied as it stands.
        const std::string::size_type semicolon = text[i] == '&' ? text.find(';', i) : std::string::npos;
        if (semicolon == std::string::npos) {
            out += text[i++];
            continue;
        }
        const std::string entity = text.substr(i + 1, semicolon - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            // "#xE9" is read from its third character in base 16 and "#233" from its second in
            // base 10; both give 233.
            appendCodePoint(std::strtoul(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10), out);
        } else {
            out += text.substr(i, semicolon - i + 1);
        }
        // Moving past the whole entity keeps its result from being decoded again: "&amp;lt;" gives
        // the text "&lt;", not "<".
        i = semicolon + 1;
    }
    return out;
}

}  // namespace

bool readMultistatus(const std::string& body, std::vector<DavResponse>& responses)
{
    bool multistatus = false;
    bool inResponse = false;
    int resourceTypeDepth = 0;
    DavResponse current;
    std::string::size_type pos = 0;
    while ((pos = body.find('<', pos)) != std::string::npos) {
        const std::string::size_type end = body.find('>', pos);
        if (end == std::string::npos) {
            break;
        }
        const std::string inside = body.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        if (inside.empty() || inside[0] == '?' || inside[0] == '!') {
            continue;
        }
        const Tag tag = readTag(inside);
        if (tag.name == "multistatus") {
            multistatus = true;
        } else if (tag.name == "response") {
            if (!tag.closing && !tag.empty) {
                inResponse = true;
                // A fresh value, so that the href and collection flag of the previous response do
                // not carry over.
                current = DavResponse();
            } else if (tag.closing && inResponse) {
                // Stored at the closing tag only; a response cut off in the middle is left out.
                responses.push_back(current);
                inResponse = false;
            }
        } else if (inResponse && tag.name == "href" && !tag.empty) {
            if (!tag.closing) {
                const std::string::size_type next = body.find('<', pos);
                current.href = decodeEntities(body.substr(pos, next - pos));
            }
        } else if (inResponse && tag.name == "resourcetype" && !tag.empty) {
            // An empty <resourcetype/> is not counted, since no closing tag would bring the depth
            // down again.
            resourceTypeDepth += tag.closing ? -1 : 1;
        } else if (inResponse && tag.name == "collection" && resourceTypeDepth > 0 && !tag.closing) {
            current.collection = true;
        }
    }
    return multistatus;
}

std::string davPath(const std::string& hrefOrUrl)
{
    std::string path = hrefOrUrl;
    const std::string::size_type scheme = path.find("://");
    if (scheme != std::string::npos) {
        const std::string::size_type slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string("/") : path.substr(slash);
    }
    const std::string::size_type query = path.find_first_of("?#");
    if (query != std::string::npos) {
        path.erase(query);
    }
    std::string decoded;
    // A path that cannot be decoded is compared as it was written.
    if (!percentDecode(path, decoded)) {
        decoded = path;
    }
    while (decoded.size() > 1 && decoded[decoded.size() - 1] == '/') {
        decoded.erase(decoded.size() - 1);
    }
    return decoded.empty() ? std::string("/") : decoded;
}

}  // namespace zvfile
