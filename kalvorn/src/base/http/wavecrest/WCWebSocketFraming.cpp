// The frame layer of VTWCWebSocket: the read loop over the received bytes,
// frame headers and their checks, messages, close, ping and pong, and the writer.
#include <algorithm>
#include <string>

#include "base/http/wavecrest/WCFraming.h"
#include "base/http/wavecrest/WCHelpers.h"
#include "base/http/wavecrest/WCStreamProtocols.h"
#include "base/http/wavecrest/WCWebSocket.h"
#include "platform/streams/NetworkRunLoop.h"

namespace vantorkit {

namespace {

bool IsControl(std::uint8_t opcode)
{
    return opcode == VTWCOpCodeConnectionClose || opcode == VTWCOpCodePing || opcode == VTWCOpCodePong;
}

bool IsData(std::uint8_t opcode)
{
    return opcode == VTWCOpCodeContinueFrame || opcode == VTWCOpCodeTextFrame || opcode == VTWCOpCodeBinaryFrame;
}

std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t length)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

bool IsValidUTF8(const std::uint8_t* bytes, std::size_t length)
{
    return VTWCValidUTF8Prefix(bytes, length) == static_cast<std::int64_t>(length);
}

// A handshake answer whose header is not complete within this many bytes fails.
constexpr std::size_t kMaximumHeaderBytes = platform::httpmessage::CHttpMessage::kMaximumHeaderBytes;

// Bytes of the handshake answer to take: up to its empty line; 0 while it has not come.
std::size_t ScanHttpHeader(const std::uint8_t* bytes, std::size_t length)
{
    static const std::uint8_t kEnd[] = {'\r', '\n', '\r', '\n'};
    const auto* end = std::search(bytes, bytes + length, kEnd, kEnd + 4);
    if (end != bytes + length) {
        return static_cast<std::size_t>(end - bytes) + 4;
    }
    // Too long for a header: taken, so that the message turns malformed.
    return length > kMaximumHeaderBytes ? length : 0;
}

// The whole frame header when its extended length is there too, else its first two bytes.
std::size_t ScanFrameHeader(const std::uint8_t* bytes, std::size_t length)
{
    if (length < 2) {
        return 0;
    }
    const std::uint8_t shortLength = bytes[1] & 0x7F;
    const std::size_t whole = shortLength < 126 ? 2 : shortLength == 126 ? 4 : 10;
    return length >= whole ? whole : 2;
}

}  // namespace

// ---- Reading ----

void VTWCWebSocket::addConsumer(Consumer consumer) { m_Consumers.push_back(std::move(consumer)); }

void VTWCWebSocket::readFrameNew()
{
    m_CurrentFrameData.clear();
    m_CurrentText.clear();
    m_CurrentFrameOpcode = 0;
    m_CurrentFrameCount = 0;
    m_CurrentStringScanPosition = 0;
    readFrameContinue();
}

void VTWCWebSocket::readFrameContinue() { addConsumer({Consumer::Kind::kFrameHeader}); }

void VTWCWebSocket::frameHeaderRead(const std::uint8_t* header, std::size_t taken)
{
    if (header[0] & 0x70) {
        closeWithProtocolError("Server used RSV bits");
        return;
    }
    std::uint8_t opcode = header[0] & 0x0F;
    if (!IsControl(opcode)) {
        if (!IsData(opcode)) {
            closeWithProtocolError("Unknown opcode " + std::to_string(opcode));
            return;
        }
        if (opcode != VTWCOpCodeContinueFrame && m_CurrentFrameCount != 0) {
            closeWithProtocolError("all data frames after the initial data frame must have opcode 0");
            return;
        }
        if (opcode == VTWCOpCodeContinueFrame) {
            if (m_CurrentFrameCount == 0) {
                closeWithProtocolError("cannot continue a message");
                return;
            }
            opcode = m_CurrentFrameOpcode;
        }
    }
    const bool fin = (header[0] & 0x80) != 0;
    if (header[1] & 0x80) {
        closeWithProtocolError("Client must receive unmasked data");
        return;
    }
    const std::uint8_t length = header[1] & 0x7F;
    // A control frame never has an extended length (RFC 6455 5.5): 126 and 127 are refused
    // as lengths, before the extended length is read.
    if (length < 126 || IsControl(opcode)) {
        handleFrameHeader(fin, opcode, length);
        return;
    }
    const std::size_t extendedBytes = length == 126 ? 2 : 8;
    if (taken >= 2 + extendedBytes) {
        extendedLengthRead(fin, opcode, header + 2, extendedBytes);
        return;
    }
    addConsumer({Consumer::Kind::kExtendedLength, fin, opcode, extendedBytes});
}

// RFC 6455 5.2: a length in the fewest bytes, and a 64-bit one with its top bit clear.
void VTWCWebSocket::extendedLengthRead(bool fin, std::uint8_t opcode, const std::uint8_t* bytes, std::size_t count)
{
    const std::uint64_t length = BigEndian(bytes, count);
    if (count == 8 && (length >> 63) != 0) {
        closeWithProtocolError("Payload length must have its most significant bit clear");
        return;
    }
    if (length < (count == 2 ? 126 : 65536)) {
        closeWithProtocolError("Payload length must be written in the fewest bytes");
        return;
    }
    handleFrameHeader(fin, opcode, length);
}

// Hands what a consumer took to the step it was waiting for.
void VTWCWebSocket::consume(const Consumer& consumer, const std::uint8_t* bytes, std::size_t count)
{
    switch (consumer.kind) {
    case Consumer::Kind::kHttpHeader:
        httpHeaderRead(bytes, count);
        break;
    case Consumer::Kind::kFrameHeader:
        frameHeaderRead(bytes, count);
        break;
    case Consumer::Kind::kExtendedLength:
        extendedLengthRead(consumer.fin, consumer.opcode, bytes, count);
        break;
    case Consumer::Kind::kControlPayload:
        handleFrameWithData(Data(bytes, bytes + count), consumer.opcode);
        break;
    case Consumer::Kind::kFramePayload:
        if (consumer.fin) {
            finishMessage();
        } else {
            readFrameContinue();
        }
        break;
    }
}

void VTWCWebSocket::handleFrameHeader(bool fin, std::uint8_t opcode, std::uint64_t length)
{
    if (readyState() == VTWC_CLOSED) {
        return;
    }
    if (IsControl(opcode)) {
        if (!fin) {
            closeWithProtocolError("Fragmented control frames not allowed");
            return;
        }
        if (length >= 126) {
            closeWithProtocolError("Control frames cannot have payloads larger than 126 bytes");
            return;
        }
        if (length == 0) {
            handleFrameWithData({}, opcode);
            return;
        }
        addConsumer({Consumer::Kind::kControlPayload, fin, opcode, length});
        return;
    }
    // A message over the limit ends the connection before its bytes are read.
    const std::size_t assembled = opcode == VTWCOpCodeTextFrame ? m_CurrentText.size() : m_CurrentFrameData.size();
    if (length > m_ulMaximumMessageSize || assembled > m_ulMaximumMessageSize - length) {
        closeWithCodeAndDrop(1009, "Message too big");
        return;
    }
    m_CurrentFrameOpcode = opcode;
    ++m_CurrentFrameCount;
    if (length == 0) {
        if (fin) {
            finishMessage();
        } else {
            readFrameContinue();
        }
        return;
    }
    if (opcode == VTWCOpCodeTextFrame) {
        m_CurrentText.reserve(assembled + static_cast<std::size_t>(length));
    } else {
        m_CurrentFrameData.reserve(assembled + static_cast<std::size_t>(length));
    }
    addConsumer({Consumer::Kind::kFramePayload, fin, opcode, length});
}

void VTWCWebSocket::pumpScanner()
{
    if (m_bIsPumping) {
        return;
    }
    m_bIsPumping = true;
    // Once a read has emptied the stream, what comes later brings an event of its own: no
    // read after the bytes are handled only to find nothing.
    bool emptied = false;
    do {
        while (innerPumpScanner()) {
        }
    } while (readyState() != VTWC_CLOSED && !m_Consumers.empty() && !emptied && readAvailableBytes(emptied) > 0);
    m_bIsPumping = false;
}

bool VTWCWebSocket::innerPumpScanner()
{
    if (readyState() == VTWC_CLOSED || m_Consumers.empty()) {
        return false;
    }
    const std::size_t unread = m_ReadBuffer.size() - m_ReadBufferOffset;
    if (unread == 0) {
        return false;
    }
    Consumer& consumer = m_Consumers.front();
    const bool toCurrentFrame = consumer.kind == Consumer::Kind::kFramePayload;
    const std::uint8_t* bytes = m_ReadBuffer.data() + m_ReadBufferOffset;
    std::size_t count;
    if (consumer.kind == Consumer::Kind::kFrameHeader) {
        count = ScanFrameHeader(bytes, unread);
    } else if (consumer.kind == Consumer::Kind::kHttpHeader) {
        count = ScanHttpHeader(bytes, unread);
    } else if (consumer.bytesNeeded <= unread) {
        count = static_cast<std::size_t>(consumer.bytesNeeded);
    } else {
        count = toCurrentFrame ? unread : 0;
    }
    if (count == 0) {
        return false;
    }
    bool proceed = true;
    if (toCurrentFrame) {
        m_ReadBufferOffset += count;
        if (m_CurrentFrameOpcode != VTWCOpCodeTextFrame) {
            m_CurrentFrameData.insert(m_CurrentFrameData.end(), bytes, bytes + count);
        } else {
            m_CurrentText.append(reinterpret_cast<const char*>(bytes), count);
            const std::int64_t valid =
                VTWCValidUTF8Prefix(reinterpret_cast<const std::uint8_t*>(m_CurrentText.data()) +
                                        m_CurrentStringScanPosition,
                                    m_CurrentText.size() - m_CurrentStringScanPosition);
            if (valid < 0) {
                closeWithCodeAndDrop(1007, "Text frames must be valid UTF-8");
                return false;
            }
            m_CurrentStringScanPosition += static_cast<std::uint32_t>(valid);
        }
        consumer.bytesNeeded -= count;
        if (consumer.bytesNeeded == 0) {
            const Consumer done = consumer;
            m_Consumers.pop_front();
            consume(done, nullptr, 0);
        } else {
            proceed = false;
        }
    } else {
        // The handler gets its own copy of the bytes (frame headers on the stack).
        std::uint8_t small[16];
        Data large;
        const std::uint8_t* taken = small;
        if (count <= sizeof(small)) {
            std::copy(bytes, bytes + count, small);
        } else {
            large.assign(bytes, bytes + count);
            taken = large.data();
        }
        m_ReadBufferOffset += count;
        const Consumer done = consumer;
        m_Consumers.pop_front();
        consume(done, taken, count);
    }
    if (m_ReadBufferOffset == m_ReadBuffer.size()) {
        m_ReadBuffer.clear();
        m_ReadBufferOffset = 0;
    } else if (m_ReadBufferOffset > 4096 && m_ReadBufferOffset > m_ReadBuffer.size() / 2) {
        m_ReadBuffer.erase(m_ReadBuffer.begin(), m_ReadBuffer.begin() + static_cast<std::ptrdiff_t>(m_ReadBufferOffset));
        m_ReadBufferOffset = 0;
    }
    return proceed;
}

// ---- Frames ----

// A whole message: text was assembled where it is handed over from, the rest as data.
void VTWCWebSocket::finishMessage()
{
    if (m_CurrentFrameOpcode == VTWCOpCodeTextFrame) {
        handleTextMessage(std::move(m_CurrentText));
    } else {
        handleFrameWithData(std::move(m_CurrentFrameData), m_CurrentFrameOpcode);
    }
}

void VTWCWebSocket::handleTextMessage(std::string text)
{
    // Checked while it arrived, unless it ended inside a character.
    const bool checked = m_CurrentStringScanPosition == text.size();
    readFrameNew();
    if (!checked && !IsValidUTF8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        closeWithCodeAndDrop(1007, "Text frames must be valid UTF-8.");
        return;
    }
    std::string spare = m_DelegateController.performDelegateTextBlock(
        [](const std::shared_ptr<VTWCWebSocketDelegate>& delegate, VTWCDelegateAvailableMethods methods,
           const std::shared_ptr<VTWCWebSocket>& self, const std::string& text) {
            if (!delegate) {
                return;
            }
            if (methods.shouldConvertTextFrameToString && !delegate->shouldConvertTextFrameToString(self)) {
                const Data data(text.begin(), text.end());
                if (methods.didReceiveMessage) {
                    delegate->didReceiveMessage(self, data);
                }
                if (methods.didReceiveMessageWithData) {
                    delegate->didReceiveMessageWithData(self, data);
                }
                return;
            }
            if (methods.didReceiveMessage) {
                delegate->didReceiveMessage(self, text);
            }
            if (methods.didReceiveMessageWithString) {
                delegate->didReceiveMessageWithString(self, text);
            }
        },
        shared_from_this(), std::move(text));
    // The next text is assembled in the room of one told before.
    if (m_CurrentText.empty() && spare.capacity() > m_CurrentText.capacity()) {
        m_CurrentText = std::move(spare);
    }
}

// Binary messages and control frames.
void VTWCWebSocket::handleFrameWithData(Data data, std::uint8_t opcode)
{
    if (IsControl(opcode)) {
        readFrameContinue();
    } else {
        readFrameNew();
    }
    switch (opcode) {
    case VTWCOpCodeBinaryFrame:
        m_DelegateController.performDelegateBlock([self = shared_from_this(), data = std::move(data)](
                                                      const auto& delegate, VTWCDelegateAvailableMethods methods) {
            if (delegate && methods.didReceiveMessage) {
                delegate->didReceiveMessage(self, data);
            }
            if (delegate && methods.didReceiveMessageWithData) {
                delegate->didReceiveMessageWithData(self, data);
            }
        });
        break;
    case VTWCOpCodeConnectionClose:
        handleCloseWithData(data);
        break;
    case VTWCOpCodePing:
        m_DelegateController.performDelegateBlock([self = shared_from_this(), data = std::move(data)](
                                                      const auto& delegate, VTWCDelegateAvailableMethods methods) {
            if (delegate && methods.didReceivePing) {
                delegate->didReceivePing(self, data);
            }
            // Queued before anything the delegate sends after hearing the ping.
            const ProtocolSection section(*self);
            self->answerPing(data);
        });
        break;
    case VTWCOpCodePong:
        m_DelegateController.performDelegateBlock([self = shared_from_this(), data = std::move(data)](
                                                      const auto& delegate, VTWCDelegateAvailableMethods methods) {
            if (delegate && methods.didReceivePong) {
                delegate->didReceivePong(self, data);
            }
        });
        break;
    default:
        closeWithProtocolError("Unknown opcode " + std::to_string(opcode));
        break;
    }
}

void VTWCWebSocket::handleCloseWithData(const Data& data)
{
    if (data.empty()) {
        m_nCloseCode = 1005;
    } else if (data.size() == 1) {
        closeWithProtocolError("Payload for close must be larger than 2 bytes");
        return;
    } else {
        const auto code = static_cast<std::int32_t>(BigEndian(data.data(), 2));
        m_nCloseCode = code;
        if (!VTWCIsValidCloseCode(code)) {
            closeWithProtocolError("Cannot have close code of " + std::to_string(code));
            return;
        }
        if (data.size() > 2) {
            if (!IsValidUTF8(data.data() + 2, data.size() - 2)) {
                closeWithProtocolError("Close reason MUST be valid UTF-8");
                return;
            }
            m_sCloseReason.assign(data.begin() + 2, data.end());
        }
    }
    if (readyState() == VTWC_OPEN) {
        doClose(1000, std::nullopt);
    }
    m_Consumers.clear();
    closeConnection();
}

// Closes with the code and reason and ends the connection once written; nothing more is read.
void VTWCWebSocket::closeWithCodeAndDrop(std::int64_t code, const std::string& reason)
{
    m_Consumers.clear();
    doClose(code, reason);
    closeConnection();
}

void VTWCWebSocket::closeWithProtocolError(const std::string& message) { closeWithCodeAndDrop(1002, message); }

// ---- Writing ----

// A pong still waiting to be written answers the newer ping instead (RFC 6455 5.5.3): a
// peer that pings without reading cannot make the queue grow.
void VTWCWebSocket::answerPing(const Data& data)
{
    for (auto& task : m_MessagesToSend) {
        if (!task.data.empty() && (task.data[0] & 0x0F) == VTWCOpCodePong) {
            task.data = VTWCMakeFrame(VTWCOpCodePong, data.data(), data.size(), nextMaskKey());
            return;
        }
    }
    sendFrameWithOpcode(VTWCOpCodePong, data, nullptr);
}

void VTWCWebSocket::sendFrameWithOpcode(std::uint8_t opcode, const std::optional<Data>& data, Completion completion)
{
    if (data) {
        sendFrameWithOpcode(opcode, data->data(), data->size(), std::move(completion));
    }
}

void VTWCWebSocket::sendFrameWithOpcode(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length,
                                        Completion completion)
{
    if (!frameForDirectWrite(opcode, payload, length, completion)) {
        return;
    }
    const auto output = m_pOutputStream;
    directWriteDone(output, output->write(m_FrameBuffer.data(), m_FrameBuffer.size()), std::move(completion));
}

// Under the protocol lock. When nothing waits to be written, the frame is built in the
// frame buffer, to be written at once (true); only what the stream does not take is kept
// then. Otherwise it is queued, or dropped once nothing more is written.
bool VTWCWebSocket::frameForDirectWrite(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length,
                                        Completion& completion)
{
    const std::uint8_t* mask = nextMaskKey();
    if (!canWriteDirectly(length)) {
        writeData(VTWCMakeFrame(opcode, payload, length, mask), std::move(completion));
        return false;
    }
    VTWCAssignFrame(m_FrameBuffer, opcode, payload, length, mask);
    return reserveWrite(m_FrameBuffer.size());
}

bool VTWCWebSocket::canWriteDirectly(std::size_t length) const
{
    return m_pOutputStream && m_WriterState.load(std::memory_order_acquire) == kWriterIn &&
           !m_CurrentSendingMessage && m_MessagesToSend.empty() &&
           length <= kDirectWriteLimit;
}

// What the stream took of the frame in the frame buffer: the rest waits for space, and the
// completion is told once all is written.
void VTWCWebSocket::directWriteDone(const platform::streams::NSOutputStreamPtr& output, std::int64_t written,
                                    Completion completion)
{
    if (written < 0) {
        m_CurrentSendingMessage = VTWCSendingTaskData{{}, std::move(completion)};
        failWithError(VTWCMakeError(2003, "Error writing to stream.", std::nullopt, output->streamError()));
        return;
    }
    const auto taken = static_cast<std::size_t>(written);
    if (taken < m_FrameBuffer.size()) {
        if (m_bFailed || readyState() == VTWC_CLOSED) {
            // Failed while the frame was being written: what was not taken is not written.
            if (completion) {
                auto error = VTWCMakeError(2003, "Error writing to stream.", std::nullopt, output->streamError());
                m_DelegateController.performDelegateQueueBlock(
                    [completion = std::move(completion), error = std::move(error)] { completion(error); });
            }
            return;
        }
        m_CurrentSendingMessage = VTWCSendingTaskData{Data(m_FrameBuffer.begin() + static_cast<std::ptrdiff_t>(taken),
                                                           m_FrameBuffer.end()),
                                                      std::move(completion)};
        m_OutputBufferOffset = 0;
    } else if (completion) {
        m_DelegateController.performDelegateQueueBlock([completion = std::move(completion)] { completion(nullptr); });
    }
}

// Masking keys come from the secure generator a batch at a time: one call per frame
// would cost more than the frame's own work.
const std::uint8_t* VTWCWebSocket::nextMaskKey()
{
    if (m_MaskKeyOffset + 4 > m_MaskKeys.size()) {
        const auto fresh = VTWCRandomData(m_MaskKeys.size());
        std::copy(fresh.begin(), fresh.end(), m_MaskKeys.begin());
        m_MaskKeyOffset = 0;
    }
    const std::uint8_t* key = m_MaskKeys.data() + m_MaskKeyOffset;
    m_MaskKeyOffset += 4;
    return key;
}

// Counts the write and reserves its bandwidth; false once nothing more is written.
bool VTWCWebSocket::reserveWrite(std::size_t bytes)
{
    ++m_ulMessageNr;
    if (m_pOutputStream && m_pBandwidthNotification) {
        m_pBandwidthNotification->reserveBandwidthForSize(bytes, m_ulMessageNr);
    }
    return !m_bCloseWhenFinishedWriting;
}

void VTWCWebSocket::writeData(Data data, Completion completion)
{
    if (!reserveWrite(data.size())) {
        return;
    }
    m_MessagesToSend.push_back({std::move(data), std::move(completion)});
    pumpWriting();
}

void VTWCWebSocket::updateCurrentSendingMessage()
{
    if (m_CurrentSendingMessage && m_OutputBufferOffset >= m_CurrentSendingMessage->data.size()) {
        m_CurrentSendingMessage.reset();
        m_OutputBufferOffset = 0;
    }
    if (!m_CurrentSendingMessage && !m_MessagesToSend.empty()) {
        m_CurrentSendingMessage = std::move(m_MessagesToSend.front());
        m_MessagesToSend.pop_front();
        m_OutputBufferOffset = 0;
    }
}

// Under the protocol lock: whether a sender is writing outside it; one that is comes back
// through the lock (marked), and writes what waits then.
bool VTWCWebSocket::writerOut()
{
    std::uint8_t state = m_WriterState.load(std::memory_order_acquire);
    while (state == kWriterOut) {
        if (m_WriterState.compare_exchange_weak(state, kWriterOutWithWork, std::memory_order_acquire)) {
            return true;
        }
    }
    return state == kWriterOutWithWork;
}

void VTWCWebSocket::pumpWriting()
{
    // A sender writing outside the lock writes what waits once it is back.
    if (writerOut()) {
        return;
    }
    const auto output = m_pOutputStream;
    updateCurrentSendingMessage();
    // A stream without space takes nothing (the write answers 0): no separate look first.
    while (output && m_CurrentSendingMessage) {
        const Data& data = m_CurrentSendingMessage->data;
        const std::int64_t written =
            output->write(data.data() + m_OutputBufferOffset, data.size() - m_OutputBufferOffset);
        if (written < 0) {
            failWithError(VTWCMakeError(2003, "Error writing to stream.", std::nullopt, output->streamError()));
            return;
        }
        if (written == 0) {
            break;
        }
        m_OutputBufferOffset += static_cast<std::size_t>(written);
        if (m_OutputBufferOffset >= data.size()) {
            if (auto completion = std::move(m_CurrentSendingMessage->completeNotification)) {
                m_DelegateController.performDelegateQueueBlock(
                    [completion = std::move(completion)] { completion(nullptr); });
            }
            updateCurrentSendingMessage();
        }
    }
    updateCurrentSendingMessage();
    const auto input = m_pInputStream;
    if (m_bCloseWhenFinishedWriting && !m_CurrentSendingMessage && m_MessagesToSend.empty() && input &&
        input->streamStatus() != platform::streams::NSStreamStatusNotOpen &&
        input->streamStatus() != platform::streams::NSStreamStatusClosed && !m_bSentClose) {
        m_bSentClose = true;
        m_bStreamsClosed = true;
        const bool failed = m_bFailed;
        const std::int32_t code = m_nCloseCode;
        const std::string reason = m_sCloseReason;
        platform::streams::CNetworkRunLoop::Shared().Async([self = shared_from_this(), failed, code, reason] {
            self->closeStreams(false);
            if (!failed) {
                self->m_DelegateController.performDelegateBlock(
                    [self, code, reason](const auto& delegate, VTWCDelegateAvailableMethods methods) {
                        if (delegate && methods.didCloseWithCode) {
                            delegate->didCloseWithCode(self, code, reason, true);
                        }
                    });
            }
            self->scheduleCleanup();
        });
    }
}

std::vector<VTWCSendingTaskData> VTWCWebSocket::takeRemainingDataTaskToFail()
{
    std::vector<VTWCSendingTaskData> taken;
    if (m_CurrentSendingMessage) {
        taken.push_back(std::move(*m_CurrentSendingMessage));
        m_CurrentSendingMessage.reset();
        m_OutputBufferOffset = 0;
    }
    for (auto& task : m_MessagesToSend) {
        taken.push_back(std::move(task));
    }
    m_MessagesToSend.clear();
    return taken;
}

void VTWCWebSocket::closeConnection()
{
    m_bCloseWhenFinishedWriting = true;
    pumpWriting();
    if (!m_bCloseTimerArmed && !m_bSentClose && readyState() != VTWC_CLOSED) {
        m_bCloseTimerArmed = true;
        m_pWorkQueue->asyncAfter(m_CloseHandshakeTimeout, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                const ProtocolSection section(*self);
                self->closeHandshakeTimedOut();
            }
        });
    }
}

}  // namespace vantorkit
