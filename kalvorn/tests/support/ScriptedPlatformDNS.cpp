#include "support/ScriptedPlatformDNS.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

namespace vantorkit::test {

addrinfo* NewAddressChain(const std::vector<std::string>& texts)
{
    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    for (const std::string& text : texts) {
        auto* entry = new addrinfo{};
        auto* address = new sockaddr_storage{};
        entry->ai_addr = reinterpret_cast<sockaddr*>(address);
        entry->ai_socktype = SOCK_DGRAM;
        if (auto* v4 = reinterpret_cast<sockaddr_in*>(address); inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            entry->ai_family = AF_INET;
            entry->ai_addrlen = sizeof(sockaddr_in);
        } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
                   inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            entry->ai_family = AF_INET6;
            entry->ai_addrlen = sizeof(sockaddr_in6);
        } else {
            address->ss_family = AF_UNIX;
            entry->ai_family = AF_UNIX;
            entry->ai_addrlen = sizeof(sockaddr_un);
        }
        *tail = entry;
        tail = &entry->ai_next;
    }
    return head;
}

void DeleteAddressChain(addrinfo* chain)
{
    while (chain != nullptr) {
        addrinfo* next = chain->ai_next;
        delete reinterpret_cast<sockaddr_storage*>(chain->ai_addr);
        delete chain;
        chain = next;
    }
}

int CScriptedPlatformDNS::getaddrinfo(const char* hostName, addrinfo** result)
{
    if (onLookup) {
        onLookup(hostName);
    }
    ++lookups;
    const auto found = answers.find(hostName);
    if (found == answers.end() || found->second.empty()) {
        return EAI_NONAME;
    }
    ++outstanding;
    *result = NewAddressChain(found->second);
    return 0;
}

void CScriptedPlatformDNS::freeaddrinfo(addrinfo* result)
{
    DeleteAddressChain(result);
    --outstanding;
}

int CScriptedPlatformDNS::res_query(const char* name, int, int, unsigned char* answer, int answerLength)
{
    if (onLookup) {
        onLookup(name);
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Queries.emplace_back(name);
    }
    const auto found = messages.find(name);
    if (found == messages.end() || answerLength < 0) {
        return -1;
    }
    const std::vector<unsigned char>& message = found->second;
    std::memcpy(answer, message.data(), std::min(message.size(), static_cast<std::size_t>(answerLength)));
    return static_cast<int>(message.size());
}

std::vector<std::string> CScriptedPlatformDNS::Queries() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Queries;
}

}  // namespace vantorkit::test
