/*
 * Builds masked copies of JSON values by recursion: one function walks arrays and objects, another
 * handles each text and, when it carries a document, parses it and hands it back to the walk. The
 * depth passed between them counts texts opened inside texts, not nested objects. Plain SRTP
 * masking works on any text and is also usable alone.
 */
#include "provider/http/protocol/HTTPLogMask.h"

#include <json/writer.h>

#include <memory>
#include <string_view>

#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {
namespace {

constexpr std::string_view kInline = "inline:";
// Embedded documents are nested a few levels at most; deeper texts are hidden whole.
constexpr int kMaxEmbeddingDepth = 4;

// Members whose values are secrets: the meeting's passcode and its token (the portal token).
bool IsSecretMember(const std::string& name)
{
    return name == httpkeys::kMeetingPasscode || name == httpkeys::kMeetingToken;
}

// A plain substring search, so a text that merely mentions one of the names also counts and may be
// hidden whole.
bool NamesSecret(const std::string& text)
{
    return text.find(httpkeys::kMeetingPasscode) != std::string::npos ||
           text.find(httpkeys::kMeetingToken) != std::string::npos;
}

// Quote and backslash end a key because SDP may sit inside JSON text, where a line end appears as
// a backslash and a letter.
bool EndsKey(char c)
{
    return c == '|' || c == ';' || c == '"' || c == '\\' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

Json::Value MaskValue(const Json::Value& value, int depth);

// A text that names a secret member is a document carried as text: mask it as a
// document, or hide it whole when it cannot be read as one.
std::string MaskEmbeddedText(const std::string& text, int depth)
{
    std::string masked = MaskSrtpKeys(text);
    if (!NamesSecret(masked)) {
        return masked;
    }
    // Top-level texts have depth 0, so documents are opened at depths 0 to 3. The original text is
    // parsed, not the masked one; the walk masks its keys again.
    if (depth < kMaxEmbeddingDepth) {
        Json::Value embedded;
        std::string errors;
        const bool parsed = ReadJson(text, embedded, errors);
        if (parsed && (embedded.isObject() || embedded.isArray())) {
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            return Json::writeString(writer, MaskValue(embedded, depth + 1));
        }
    }
    // Reached by broken JSON, by a bare scalar and by texts nested too deep.
    return kMaskedPasscode;
}

Json::Value MaskValue(const Json::Value& value, int depth)
{
    if (value.isString()) {
        return Json::Value(MaskEmbeddedText(value.asString(), depth));
    }
    if (value.isArray()) {
        Json::Value result(Json::arrayValue);
        for (const Json::Value& element : value) {
            result.append(MaskValue(element, depth));
        }
        return result;
    }
    if (value.isObject()) {
        Json::Value result(Json::objectValue);
        for (const std::string& name : value.getMemberNames()) {
            const Json::Value& member = value[name];
            // A null secret stays null, so the log still shows that none was set. Numbers and
            // objects under these names are replaced too.
            if (IsSecretMember(name) && !member.isNull()) {
                result[name] = kMaskedPasscode;
            } else {
                result[name] = MaskValue(member, depth);
            }
        }
        return result;
    }
    return value;
}

}  // namespace

std::string MaskSrtpKeys(const std::string& text)
{
    std::size_t found = text.find(kInline);
    if (found == std::string::npos) {
        return text;
    }
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    while (found != std::string::npos) {
        // For "inline:AbC|1" the key runs from 7 to 10, giving "inline:****|1". The search resumes
        // at the key's end, so the loop always advances.
        const std::size_t keyStart = found + kInline.size();
        std::size_t keyEnd = keyStart;
        while (keyEnd < text.size() && !EndsKey(text[keyEnd])) {
            ++keyEnd;
        }
        result.append(text, copied, keyStart - copied);
        result.append(kMaskedSrtpKey);
        copied = keyEnd;
        found = text.find(kInline, keyEnd);
    }
    result.append(text, copied, std::string::npos);
    return result;
}

Json::Value MaskProtocolLogJson(const Json::Value& value)
{
    return MaskValue(value, 0);
}

}  // namespace vantorkit
