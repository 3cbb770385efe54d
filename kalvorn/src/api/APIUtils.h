// Free functions of the native API: the framework's version texts, whether a
// call's remote party is shown whole or by its number, and the dialable form of
// a remote address.
#pragma once

#include <memory>
#include <string>

namespace vantorkit {

class CDialingRulesImpl;

// "4.39.1 (605.1.10 Build 1244)".
const char* GetSDKVersionString();
// "605.1.10".
const char* GetSDKBuildTrain();
bool HasSDKBuildNumber();
// "1244".
const char* GetSDKBuildNumber();

// True when the remote party is shown with its whole address: its user part has
// letters, or its host is a name outside the user's domain.
bool ShouldUseFullRemoteAddress(const std::string& remoteAddress, const std::string& domain, bool exactDomain);
// With exactDomain the same bytes; otherwise, ignoring case, one is a tail of the other.
bool MatchesDomain(const std::string& host, const std::string& domain, bool exactDomain);
// An address with '@' as it is; otherwise the dialing rules' form of it, or, without
// rules, its dialable characters.
std::string MakeDialableRemoteAddress(const std::shared_ptr<CDialingRulesImpl>& dialingRules,
                                      const std::string& remoteAddress);

}  // namespace vantorkit
