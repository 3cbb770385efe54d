// Proxy auto-configuration: a PAC script's FindProxyForURL(url, host) run in
// duktape with the standard helper functions (isPlainHostName, dnsDomainIs,
// localHostOrDomainIs, isResolvable, isInNet, dnsResolve, myIpAddress,
// dnsDomainLevels, shExpMatch, weekdayRange, dateRange, timeRange) and nothing
// else of the host, under an execution budget; PAC files fetched directly (never
// through a proxy). The asynchronous forms run on one worker thread of their
// own, never on the caller's.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/proxy/ProxySettings.h"

namespace platform::proxy {

struct CPacResult {
    std::vector<CProxyDictionary> proxies;  // in the script's order; DIRECT as a "none" entry
    std::optional<std::string> error;
};

// The budget of one evaluation (one second unless set).
void SetPacExecutionBudget(std::chrono::milliseconds budget);
std::chrono::milliseconds PacExecutionBudget();

// Runs the script for the URL on the calling thread.
CPacResult CopyProxiesForAutoConfigurationScript(const std::string& script, const std::string& url);
// The answer of FindProxyForURL ("PROXY h:p; SOCKS h:p; DIRECT") as entries.
std::vector<CProxyDictionary> ParsePacAnswer(const std::string& answer);

struct CPacDownload {
    std::optional<std::string> script;  // the body of a 200 answer
    std::string error;                  // otherwise what went wrong
};
// Fetches a PAC file over http or https, directly, on the calling thread.
CPacDownload DownloadAutoConfigurationFile(const std::string& url);

// Runs the work on the PAC worker thread, in order.
void RunOnPacThread(std::function<void()> work);
bool IsPacThread();

}  // namespace platform::proxy
