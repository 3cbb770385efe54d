#include "sipmsg/Header.h"

#include <cstring>
#include <string_view>

#include "sipmsg/Builder.h"
#include "sipmsg/CharClass.h"
#include "sipmsg/Message.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipHashTable.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

struct HeaderRow {
    const char* registry;  // lower case; null for rows that are no key
    const char* compact;
    const char* written;
};

// Indexed by type number.
constexpr HeaderRow kHeaderRows[kHeaderTypeCount] = {
    {nullptr, nullptr, ""},
    {"from", "f", "From"},
    {"to", "t", "To"},
    {"call-id", "i", "Call-ID"},
    {"cseq", nullptr, "CSeq"},
    {"max-forwards", nullptr, "Max-Forwards"},
    {"via", "v", "Via"},
    {"supported", nullptr, "Supported"},
    {"allow", nullptr, "Allow"},
    {"allow-events", "u", "Allow-Events"},
    {"user-agent", nullptr, "User-Agent"},
    {nullptr, nullptr, ""},
    {"contact", "m", "Contact"},
    {"content-disposition", nullptr, "Content-Disposition"},
    {"content-encoding", "e", "Content-Encoding"},
    {"content-language", nullptr, "Content-Language"},
    {"content-type", "c", "Content-Type"},
    {"content-length", "l", "Content-Length"},
    {"call-info", nullptr, "Call-Info"},
    {"route", nullptr, "Route"},
    {"accept", nullptr, "Accept"},
    {"accept-encoding", nullptr, "Accept-Encoding"},
    {"accept-language", nullptr, "Accept-Language"},
    {"accept-contact", "a", "Accept-Contact"},
    {"alert-info", nullptr, "Alert-Info"},
    {"authentication-info", nullptr, "Authentication-Info"},
    {"authorization", nullptr, "Authorization"},
    {"date", nullptr, "Date"},
    {"error-info", nullptr, "Error-Info"},
    {"event", "o", "Event"},
    {"expires", nullptr, "Expires"},
    {"history-info", nullptr, "History-Info"},
    {"in-reply-to", nullptr, "In-Reply-To"},
    {"mime-version", nullptr, "MIME-Version"},
    {"min-expires", nullptr, "Min-Expires"},
    {"min-se", nullptr, "Min-SE"},
    {"organization", nullptr, "Organization"},
    {"p-asserted-identity", nullptr, "P-Asserted-Identity"},
    {"p-preferred-identity", nullptr, "P-Preferred-Identity"},
    {"priority", nullptr, "Priority"},
    {"proxy-authenticate", nullptr, "Proxy-Authenticate"},
    {"proxy-authorization", nullptr, "Proxy-Authorization"},
    {"proxy-require", nullptr, "Proxy-Require"},
    {"rack", nullptr, "RAck"},
    {"record-route", nullptr, "Record-Route"},
    {"reject-contact", "j", "Reject-Contact"},
    {"refer-to", nullptr, "Refer-To"},
    {"reply-to", nullptr, "Reply-To"},
    {"request-disposition", "d", "Request-Disposition"},
    {"require", nullptr, "Require"},
    {"retry-after", nullptr, "Retry-After"},
    {"rseq", nullptr, "RSeq"},
    {"server", nullptr, "Server"},
    {"session-expires", "x", "Session-Expires"},
    {"subject", "s", "Subject"},
    {"subscription-state", nullptr, "Subscription-State"},
    {"timestamp", nullptr, "Timestamp"},
    {"unsupported", nullptr, "Unsupported"},
    {"warning", nullptr, "Warning"},
    {"www-authenticate", nullptr, "WWW-Authenticate"},
    {"reason", nullptr, "Reason"},
    {"join", nullptr, "Join"},
    {"replaces", nullptr, "Replaces"},
    {"privacy", nullptr, "Privacy"},
    {"referred-by", "b", "Referred-By"},
    {"user-to-user", nullptr, "User-To-User"},
    {"p-charging-vector", nullptr, "P-Charging-Vector"},
    {"p-called-party-id", nullptr, "P-Called-Party-ID"},
    {"p-conference", nullptr, "P-Conference"},
    {"p-associated-uri", nullptr, "p-associated-uri"},
    {"p-charging-function-addresses", nullptr, "p-charging-function-addresses"},
    {"p-access-network-info", nullptr, "p-access-network-info"},
    {"p-visited-network-id", nullptr, "p-visited-network-id"},
    {"diversion", nullptr, "Diversion"},
    {"resource-priority", nullptr, "Resource-Priority"},
    {"ap-loc", nullptr, "AP-Loc"},
    {"feature-cap", nullptr, "FeatureCap"},
    {"feature-caps", nullptr, "Feature-Caps"},
    {"norvane-user-data", nullptr, "Norvane-User-Data"},
    {"nv-correlation-id", nullptr, "NV-Correlation-ID"},
    {"nv-3pcc-refer-id", nullptr, "Nv-3pcc-Refer-Id"},
    {"alternate-cli", nullptr, "Alternate-CLI"},
    {"geolocation", nullptr, "Geolocation"},
    {"geolocation-routing", nullptr, "Geolocation-Routing"},
    {"geolocation-error", nullptr, "Geolocation-Error"},
    {"", nullptr, ""},
};

constexpr std::uint32_t kRegistryCapacity = 106;

const SipHashTable* Registry()
{
    static const SipHashTable* table = [] {
        SipHashTable* built = SipHashTable::Create(kRegistryCapacity);
        if (built) {
            for (std::uint32_t type = 1; type < kHeaderTypeCount; ++type) {
                built->Insert(kHeaderRows[type].registry, type);
                built->Insert(kHeaderRows[type].compact, type);
            }
        }
        return built;
    }();
    return table;
}

// Built before any message is parsed; the table stays for the life of the process.
[[maybe_unused]] const SipHashTable* const gRegistryAtStartup = Registry();

}  // namespace

RStoreBase* MessageStore(_Message* message)
{
    return message;
}

std::uint32_t LookupHeaderType(const HashKey& key)
{
    const SipHashTable* table = Registry();
    return table ? table->Lookup(key) : 0;
}

const char* RegistryHeaderName(std::uint32_t type)
{
    const char* name = type < kHeaderTypeCount ? kHeaderRows[type].registry : nullptr;
    return name ? name : "";
}

const char* WrittenHeaderName(std::uint32_t type)
{
    return type < kHeaderTypeCount ? kHeaderRows[type].written : "";
}

bool NameStartsWith(const HashKey& key, const char* known)
{
    return key.mText && std::strncmp(key.mText, known, std::strlen(known)) == 0;
}

void AppendTextParam(Builder& builder, const char* name, TextRef value)
{
    if (value.IsNull() || value.IsEmpty()) {
        return;
    }
    bool plain = true;
    for (const char c : value.View()) {
        plain = plain && IsInClass(c, kParamChar);
    }
    if (plain) {
        builder.AppendParam(name, value, '=');
    } else {
        builder.AppendQuotedParam(name, value);
    }
}

// Rules, in order: a null text changes nothing; a text already in the used part
// of the store's last block is taken as it is; an equal text changes nothing; a
// text that fits over the current one (which must itself lie in the store,
// never in the parsed input) is copied in place; otherwise a new copy is made.
bool Header::SetString(TextRef text, TextRef& field)
{
    if (text.IsNull()) {
        return true;
    }
    const Builder* last = mMessage->Last();
    if (last->mBuffer && text.data >= last->mBuffer && text.data + text.length <= last->mBuffer + last->mLength) {
        field = text;
        return true;
    }
    if (!field.IsNull() && field.View() == text.View()) {
        return true;
    }
    if (!field.IsNull() && text.length <= field.length && mMessage->Contains(field.data, field.length + 1)) {
        char* target = const_cast<char*>(field.data);
        std::memmove(target, text.data, text.length);
        target[text.length] = 0;
        field.length = text.length;
        return true;
    }
    const TextRef copy = StoreText(text);
    if (copy.IsNull()) {
        return false;
    }
    field = copy;
    return true;
}

TextRef Header::StoreText(TextRef text) const
{
    if (text.IsNull()) {
        return text;
    }
    const char* copy = mMessage->CopyString(text.data, text.length);
    return copy ? TextRef(copy, text.length) : TextRef();
}

void Header::WriteName(Builder& builder) const
{
    builder.AppendHeaderName(Name());
}

bool Header::ParseValue(Scanner&)
{
    return false;
}

bool Header::ParseList(Scanner& scanner, const ListRule& rule)
{
    if (!ParseValue(scanner)) {
        return false;
    }
    for (;;) {
        scanner.SkipLWS();
        if (scanner.AtEnd() || scanner.mCurrent != ',') {
            return true;
        }
        scanner.Advance(1);
        scanner.SkipLWS();
        Header* next = mMessage->NewHeader(mType);
        if (!next) {
            SipLibraryLogText(0, rule.tag, rule.text);
            return !rule.failWithoutHeader;
        }
        // One header per value, parsed in a loop so that a long list costs no recursion.
        if (!next->ParseValue(scanner)) {
            return !rule.propagate;
        }
    }
}

bool ParameterHeader::StoreFields()
{
    return Parameters::CopyTo(mMessage);
}

bool BaseExtensionHeader::Parse(Scanner& scanner)
{
    const char* text = scanner.ScanLine(mMessage);
    mValue = text ? scanner.Token() : TextRef();
    return true;
}

bool BaseExtensionHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mValue);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool BaseExtensionHeader::StoreFields()
{
    return StoreStringField(mValue, mMessage);
}

bool ExtensionHeader::StoreFields()
{
    return BaseExtensionHeader::StoreFields() && StoreStringField(mName, mMessage);
}

}  // namespace com::norvane::sip
