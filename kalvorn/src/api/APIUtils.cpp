#include "api/APIUtils.h"

#include <cctype>

#include "api/DialingRulesImpl.h"
#include "base/Log.h"
#include "base/StringUtils.h"
#include "provider/interface/common/URI.h"

namespace vantorkit {

const char* GetSDKVersionString() { return "4.39.1 (605.1.10 Build 1244)"; }

const char* GetSDKBuildTrain() { return "605.1.10"; }

bool HasSDKBuildNumber() { return true; }

const char* GetSDKBuildNumber() { return "1244"; }

bool ShouldUseFullRemoteAddress(const std::string& remoteAddress, const std::string& domain, bool exactDomain)
{
    const std::string host = CURI(remoteAddress).GetHost();
    if (CURI(CURI(remoteAddress).StripScheme()).UserHasLetters()) {
        return true;
    }
    bool hostHasLetter = false;
    for (const char c : host) {
        hostHasLetter = hostHasLetter || std::isalpha(static_cast<unsigned char>(c));
    }
    if (!domain.empty() && !host.empty() && hostHasLetter && host.find('[') == std::string::npos) {
        return !MatchesDomain(host, domain, exactDomain);
    }
    return false;
}

bool MatchesDomain(const std::string& host, const std::string& domain, bool exactDomain)
{
    if (exactDomain) {
        return host == domain;
    }
    const std::string lowerHost = ToLower(host);
    const std::string lowerDomain = ToLower(domain);
    auto h = lowerHost.rbegin();
    auto d = lowerDomain.rbegin();
    for (; h != lowerHost.rend() && d != lowerDomain.rend(); ++h, ++d) {
        if (*h != *d) {
            return false;
        }
    }
    return true;
}

std::string MakeDialableRemoteAddress(const std::shared_ptr<CDialingRulesImpl>& dialingRules,
                                      const std::string& remoteAddress)
{
    if (remoteAddress.find('@') != std::string::npos) {
        return remoteAddress;
    }
    const std::string result =
        dialingRules ? dialingRules->Apply(remoteAddress, false) : KeepDialCharacters(remoteAddress);
    VT_LOG_DEBUG << "MakeDialableRemoteAddress(): Remote address \"" << remoteAddress << "\" after processing: \""
                 << result << "\"";
    return result;
}

}  // namespace vantorkit
