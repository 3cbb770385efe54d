// The body of a streamed upload as the URL session reads it, on its worker
// thread: the request's body stream (rewound at every Open, so a body asked for
// again goes out from its start), with upload progress posted to the core
// thread at most once per 102400 bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/MemoryIOStream.h"
#include "platform/urlsession/UrlSession.h"

namespace vantorkit {

class VTHTTPDownoadTaskProxy;

class VTCoreFoundationCppInputStreamWrapper : public platform::urlsession::IUrlInputStream {
public:
    // The platform's stream states used here.
    enum Status : std::int32_t { eNOT_OPEN = 0, eOPEN = 2, eAT_END = 5, eCLOSED = 6 };

    static constexpr std::uint64_t kProgressStep = 102400;

    VTCoreFoundationCppInputStreamWrapper(std::shared_ptr<IInputStream> body,
                                          const std::shared_ptr<VTHTTPDownoadTaskProxy>& task);

    void Open() override;
    void Close() override;
    // -1 when the stream is not open.
    std::int64_t Read(std::uint8_t* buffer, std::size_t maximum) override;

    bool hasBytesAvailable() const { return !m_pBody->IsEndOfStream(); }
    Status streamStatus() const { return m_eStatus.load(); }
    bool isOpen() const;
    std::shared_ptr<IInputStream> cppInputStream() const { return m_pBody; }

private:
    const std::shared_ptr<IInputStream> m_pBody;
    const std::weak_ptr<VTHTTPDownoadTaskProxy> m_pTask;
    std::atomic<Status> m_eStatus{eNOT_OPEN};
};

}  // namespace vantorkit
