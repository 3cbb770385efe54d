// The REST requests that call transactions send: create call, end call and
// terminate session. Each answers to its transaction, held weakly; an answer
// for a transaction that has ended is only logged.
#pragma once

#include <memory>
#include <string>

#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/HTTPConnectionRequest.h"

namespace vantorkit {

class CHTTPEndCallTransaction;
class CHTTPStartCallTransaction;
class CHTTPTerminateSessionTransaction;

// POST of the call preferences to the "calls" resource: the new call.
class CHTTPCreateCallRequest final : public CHTTPConnectionRequest {
public:
    CHTTPCreateCallRequest(HTTPConnectionLockWeakPtr connection, std::weak_ptr<CHTTPStartCallTransaction> transaction,
                           std::string sURL, const std::shared_ptr<CHTTPCallPreferences_v1>& pPreferences);
    CHTTPRequest::Method GetMethod() const override { return CHTTPRequest::ePOST; }

protected:
    void OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>& pData) override;
    void OnError(const std::shared_ptr<CHTTPError>& pError) override;

private:
    std::weak_ptr<CHTTPStartCallTransaction> m_Transaction;
};

// POST of the call action END to the call's resource.
class CHTTPEndCallRequest final : public CHTTPConnectionRequest {
public:
    CHTTPEndCallRequest(HTTPConnectionLockWeakPtr connection, std::weak_ptr<CHTTPEndCallTransaction> transaction,
                        std::string sURL);
    CHTTPRequest::Method GetMethod() const override { return CHTTPRequest::ePOST; }

protected:
    void OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>& pData) override;
    void OnError(const std::shared_ptr<CHTTPError>& pError) override;

private:
    std::weak_ptr<CHTTPEndCallTransaction> m_Transaction;
};

// DELETE of the client session resource.
class CHTTPTerminateSessionRequest final : public CHTTPConnectionRequest {
public:
    CHTTPTerminateSessionRequest(HTTPConnectionLockWeakPtr connection,
                                 std::weak_ptr<CHTTPTerminateSessionTransaction> transaction, std::string sURL);
    CHTTPRequest::Method GetMethod() const override { return CHTTPRequest::eDELETE; }

protected:
    void OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>& pData) override;
    void OnError(const std::shared_ptr<CHTTPError>& pError) override;

private:
    std::weak_ptr<CHTTPTerminateSessionTransaction> m_Transaction;
};

}  // namespace vantorkit
