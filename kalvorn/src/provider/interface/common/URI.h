// A URI text with the pieces the call objects need: scheme, user, host and the
// text without scheme or parameters. Every operation answers a new text.
#pragma once

#include <string>

namespace vantorkit {

class CURI {
public:
    explicit CURI(std::string text) : m_sText(std::move(text)) {}
    virtual ~CURI() = default;

    const std::string& GetText() const { return m_sText; }

    // The text before the first ':' when it is exactly "sip", "sips", "http",
    // "https", "tel", "pres" or "xmpp"; otherwise empty.
    std::string GetScheme() const;
    // The text after the first ':' when that ':' comes before the first '@' (or
    // there is no '@'); otherwise the whole text.
    std::string StripScheme() const;
    // The text up to the first ';'.
    std::string StripParameters() const;
    std::string StripSchemeAndParameters() const;
    // The part before the first '@' without leading ':' and known schemes.
    std::string GetUser() const;
    // The part after '@' (or after a known scheme) up to the first '/', when it
    // holds a '.' or a ':'; otherwise empty.
    std::string GetHostPart() const;
    // GetHostPart without parameters and port; a bracketed IPv6 address keeps its brackets.
    std::string GetHost() const;
    // A letter before the first '@'; false without '@'.
    bool UserHasLetters() const;
    // Without a leading '+' when the text is longer than two characters.
    std::string StripLeadingPlus() const;

private:
    std::string m_sText;
};

}  // namespace vantorkit
