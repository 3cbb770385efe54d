#include "platform/urlsession/UrlRequest.h"

#include <curl/curl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include "platform/system/ExitTimeDestructor.h"

namespace platform::urlsession {

namespace {
// ASCII letters compared without regard to case; header names are ASCII. Inlined: it
// runs for every field of every response header line.
[[gnu::always_inline]] inline bool SameName(std::string_view left, std::string_view right)
{
    if (left.size() != right.size()) {
        return false;
    }
    // Most often spelt alike.
    if (std::char_traits<char>::compare(left.data(), right.data(), left.size()) == 0) {
        return true;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        const unsigned char a = static_cast<unsigned char>(left[i]);
        const unsigned char b = static_cast<unsigned char>(right[i]);
        if (a != b && ((a | 0x20) != (b | 0x20) || (a | 0x20) < 'a' || (a | 0x20) > 'z')) {
            return false;
        }
    }
    return true;
}

[[gnu::always_inline]] inline std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

#if defined(__SSE2__)
// Sixteen bytes at a time (the last block may overlap the one before); at least sixteen.
[[gnu::always_inline]] inline bool SafeLongText(const char* bytes, std::size_t size)
{
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    const auto safeBlock = [&](const char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i refused = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, carriageReturn),
                                                          _mm_cmpeq_epi8(block, lineFeed)),
                                             _mm_cmpeq_epi8(block, nul));
        return _mm_movemask_epi8(refused) == 0;
    };
    for (std::size_t at = 0; at + 16 < size; at += 16) {
        if (!safeBlock(bytes + at)) {
            return false;
        }
    }
    return safeBlock(bytes + size - 16);
}
#endif

// Eight bytes at a time (the last word may overlap the one before). The refused bytes are
// all below 14: a word without such a byte (the usual text) is passed at once; one with
// some is refused when it, or it xor a line feed or a carriage return in each byte, has
// a zero byte.
[[gnu::always_inline]] inline bool SafeText(std::string_view text)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101U;
    constexpr std::uint64_t kHighBits = 0x8080808080808080U;
    const auto safeWord = [](std::uint64_t word) {
        if (((word - kOnes * 14) & ~word & kHighBits) == 0) {
            return true;
        }
        const auto zeroByte = [](std::uint64_t w) { return (w - kOnes) & ~w; };
        return ((zeroByte(word) | zeroByte(word ^ (kOnes * '\n')) | zeroByte(word ^ (kOnes * '\r'))) & kHighBits) == 0;
    };
    const char* const bytes = text.data();
    const std::size_t size = text.size();
#if defined(__SSE2__)
    if (size >= 16) {
        return SafeLongText(bytes, size);
    }
#endif
    std::uint64_t word = 0;
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 < size; at += 8) {
            std::memcpy(&word, bytes + at, 8);
            if (!safeWord(word)) {
                return false;
            }
        }
        std::memcpy(&word, bytes + size - 8, 8);
        return safeWord(word);
    }
    if (size >= 4) {
        // Two words of four, which may overlap.
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + size - 4, 4);
        return safeWord(low | (std::uint64_t{high} << 32));
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\0' || bytes[i] == '\n' || bytes[i] == '\r') {
            return false;
        }
    }
    return true;
}

// Into the string's own storage, which the text is never part of. A spare field's text
// is most often the same field's of the last response, as long or longer: then it is
// overwritten and cut, without the library's general assignment.
[[gnu::always_inline]] inline void AssignText(std::string& to, std::string_view from)
{
    const std::size_t length = from.size();
    if (length > to.size()) {
        to.assign(from);
        return;
    }
    std::char_traits<char>::copy(to.data(), from.data(), length);
    to.erase(length);  // cut at the end: the library's inline path
}

// The bit of a name among a field list's names: its length and its last character
// without regard to ASCII case, so that names SameName finds equal share it.
[[gnu::always_inline]] inline std::uint64_t NameBit(std::string_view name)
{
    const unsigned last = name.empty() ? 0U : (static_cast<unsigned char>(name.back()) | 0x20U);
    return std::uint64_t{1} << ((name.size() * 7 + last) & 63U);
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string Part(CURLU* url, CURLUPart part, unsigned flags)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string result(text);
    curl_free(text);
    return result;
}

// The last URL a thread parsed and what came of it: a session sends to few URLs, and
// parsing one takes libcurl longer than a request's own work on a kept-alive connection.
template <class Result>
struct CLastParse {
    std::string url;
    Result result{};
    bool valid = false;

    template <class Parse>
    const Result& Of(const std::string& text, Parse parse)
    {
        if (!valid || url != text) {
            valid = false;  // stays so if the parse throws
            result = parse(text);
            url = text;
            valid = true;
        }
        return result;
    }
};

bool ParseOrigin(const std::string& url, CUrlOrigin& origin)
{
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    origin.scheme = Part(handle.get(), CURLUPART_SCHEME, 0);
    origin.host = Part(handle.get(), CURLUPART_HOST, 0);
    std::transform(origin.host.begin(), origin.host.end(), origin.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string port = Part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    origin.port = port.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(port));
    return !origin.scheme.empty() && !origin.host.empty();
}

std::string StripDefaultPort(const std::string& url)
{
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return url;
    }
    const std::string scheme = Part(handle.get(), CURLUPART_SCHEME, 0);
    const std::string port = Part(handle.get(), CURLUPART_PORT, 0);
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) {
        curl_url_set(handle.get(), CURLUPART_PORT, nullptr, 0);
        return Part(handle.get(), CURLUPART_URL, 0);
    }
    return url;
}
}  // namespace

bool IsSafeHeaderText(std::string_view text) { return SafeText(text); }

void CHeaderFields::Look(std::string_view text) { m_bUnsafe |= !SafeText(text); }

CHeaderFields::Field* CHeaderFields::Named(std::string_view name)
{
    if ((m_ulNames & NameBit(name)) == 0) {
        return nullptr;
    }
    for (std::size_t i = 0; i < m_nLive; ++i) {
        Field& field = m_Fields[i];
        // Lengths first, here: most names differ in theirs.
        if (field.first.size() == name.size() && SameName(field.first, name)) {
            return &field;
        }
    }
    return nullptr;
}

void CHeaderFields::Join(std::string& joined, std::string_view separator, std::string_view value)
{
    const std::less_equal<const char*> notAfter;
    if (notAfter(joined.data(), value.data()) && notAfter(value.data(), joined.data() + joined.size())) {
        // Its own text: copied before joining may move it.
        const std::string copy(value);
        joined.append(separator).append(copy);
    } else {
        joined.append(separator).append(value);
    }
}

void CHeaderFields::Add(std::string_view name, std::string_view value)
{
    Look(name);
    Look(value);
    if (Field* field = Named(name)) {
        Join(field->second, ", ", value);
        return;
    }
    Append(name, value);
}

void CHeaderFields::Append(std::string_view name, std::string_view value)
{
    m_ulNames |= NameBit(name);
    if (m_nLive < m_Fields.size()) {
        // Over a cleared field's texts (no view can be of them).
        Field& field = m_Fields[m_nLive];
        AssignText(field.first, name);
        AssignText(field.second, value);
        ++m_nLive;
        return;
    }
    if (m_Fields.capacity() == 0) {
        m_Fields.reserve(kTypicalFields);
    }
    // Built before the fields may move: the views may be of a field's text.
    m_Fields.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
    ++m_nLive;
}

void CHeaderFields::Clear()
{
    // The cleared fields stay in their order: the next response likely has the same
    // ones, whose texts then fit as they are.
    m_ulNames = 0;
    m_bUnsafe = false;
    m_nLive = 0;
}

void CHeaderFields::Set(std::string_view name, std::string_view value)
{
    Look(name);
    Look(value);
    if (Field* field = Named(name)) {
        field->second.assign(value);
        return;
    }
    Append(name, value);
}

void CHeaderFields::Remove(std::string_view name)
{
    const auto live = m_Fields.begin() + static_cast<std::ptrdiff_t>(m_nLive);
    const auto kept = std::remove_if(m_Fields.begin(), live, [&](const Field& field) { return SameName(field.first, name); });
    m_nLive = static_cast<std::size_t>(kept - m_Fields.begin());
}

const std::string* CHeaderFields::Find(std::string_view name) const
{
    const Field* field = const_cast<CHeaderFields*>(this)->Named(name);
    return field != nullptr ? &field->second : nullptr;
}

void CHttpUrlResponse::Clear()
{
    url.clear();
    statusCode = 0;
    headers.Clear();
    expectedContentLength = -1;
}

std::int64_t ParseStatusCode(std::string_view line)
{
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) {
        return 0;
    }
    std::int64_t code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

void ReadResponseHeaderLine(std::string_view line, CHttpUrlResponse& building, std::string& lastName)
{
    if (line.empty()) {
        return;
    }
    CHeaderFields& headers = building.headers;
    if (line.front() == ' ' || line.front() == '\t') {
        // Continues the field the last line went to, in place.
        CHeaderFields::Field* field = !lastName.empty()
                                          ? headers.Named(lastName)
                                          : (headers.m_nLive == 0 ? nullptr : &headers.m_Fields[headers.m_nLive - 1]);
        if (field != nullptr) {
            headers.Look(line);
            CHeaderFields::Join(field->second, " ", Trim(line));
        }
        return;
    }
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        building.Clear();
        building.statusCode = ParseStatusCode(line);
        lastName.clear();
        return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return;
    }
    const std::string_view name = Trim(line.substr(0, colon));
    if (name.empty()) {
        lastName.assign(":");  // no field's name: what continues this line is dropped with it
        return;
    }
    const std::string_view value = Trim(line.substr(colon + 1));
    headers.Look(line);  // the name and the value at once
    if (CHeaderFields::Field* field = headers.Named(name)) {
        CHeaderFields::Join(field->second, ", ", value);
        lastName.assign(name);
        return;
    }
    // A new field is the last one, which needs no name kept (the usual case).
    headers.Append(name, value);
    lastName.clear();
}

bool ParseUrlOrigin(const std::string& url, CUrlOrigin& origin)
{
    // Freed when its thread ends: the library's threads that parse come and go.
    KIT_EXIT_TIME_DESTRUCTOR_BEGIN
    thread_local CLastParse<std::pair<bool, CUrlOrigin>> last;
    KIT_EXIT_TIME_DESTRUCTOR_END
    const auto& [ok, parsed] = last.Of(url, [](const std::string& text) {
        CUrlOrigin found;
        const bool valid = ParseOrigin(text, found);
        return std::pair<bool, CUrlOrigin>(valid, std::move(found));
    });
    origin = parsed;
    return ok;
}

std::string WithoutDefaultPort(const std::string& url)
{
    // Freed when its thread ends: the library's threads that parse come and go.
    KIT_EXIT_TIME_DESTRUCTOR_BEGIN
    thread_local CLastParse<std::string> last;
    KIT_EXIT_TIME_DESTRUCTOR_END
    return last.Of(url, StripDefaultPort);
}

std::string ResolveUrl(const std::string& base, const std::string& location)
{
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return {};
    }
    return Part(handle.get(), CURLUPART_URL, 0);
}

}  // namespace platform::urlsession
