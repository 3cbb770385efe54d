/*
 * Feeds a request body to the URL session and tracks how much of it was sent. Open must come
 * before Read, and may come again after Close to send the body once more. The task is held weakly,
 * so reading goes on without progress reports once it is gone.
 */
#include "base/http/platform/VTCoreFoundationCppInputStreamWrapper.h"

#include "base/http/platform/CoreFoundationHttpSession.h"
#include "base/http/platform/VTHTTPDownoadTaskProxy.h"

namespace vantorkit {

VTCoreFoundationCppInputStreamWrapper::VTCoreFoundationCppInputStreamWrapper(
    std::shared_ptr<IInputStream> body, const std::shared_ptr<VTHTTPDownoadTaskProxy>& task)
    : m_pBody(std::move(body)), m_pTask(task)
{
}

void VTCoreFoundationCppInputStreamWrapper::Open()
{
    m_pBody->Rewind();
    m_eStatus = eOPEN;
    if (const auto task = m_pTask.lock()) {
        task->setDataLen(m_pBody->GetSize());
    }
}

void VTCoreFoundationCppInputStreamWrapper::Close()
{
    // A stream that was never opened keeps eNOT_OPEN.
    if (isOpen()) {
        m_eStatus = eCLOSED;
    }
}

bool VTCoreFoundationCppInputStreamWrapper::isOpen() const
{
    const Status status = m_eStatus.load();
    return status == eOPEN || status == eAT_END;
}

std::int64_t VTCoreFoundationCppInputStreamWrapper::Read(std::uint8_t* buffer, std::size_t maximum)
{
    // eAT_END still counts as open, so a read after the last byte reaches the body instead of
    // returning -1.
    if (!isOpen()) {
        return -1;
    }
    const std::uint64_t count = m_pBody->Read(buffer, maximum);
    if (m_pBody->IsEndOfStream()) {
        m_eStatus = eAT_END;
    }
    const auto task = m_pTask.lock();
    // Bytes are added to the position only while a progress handler is set.
    if (task && task->hasProgressHandler() && task->addPosition(count, kProgressStep)) {
        // A snapshot taken now, handed to a copy of the handler on the core thread.
        const CHTTPProgress progress = task->cppProgress();
        task->postToCoreThread([handler = task->cppProgressHandler(), progress] { handler(progress); });
    }
    return static_cast<std::int64_t>(count);
}

}  // namespace vantorkit
