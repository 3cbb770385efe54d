// The REST requests of a client session. Each carries what its connection needs
// to build the HTTP request (URL, method, body, content type, Accept list,
// token) and judges the answer: status, content type, JSON body, document by
// media type; the result goes to its own OnSuccessfulResponse or OnError. A
// request never keeps its connection alive: it holds the connection's
// liveness token weakly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/MemoryIOStream.h"
#include "base/http/ChannelError.h"
#include "base/http/HttpRequest.h"
#include "base/http/HttpResponse.h"
#include "base/http/ProxyInfo.h"
#include "provider/http/connection/HTTPConnectionLock.h"
#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/HTTPError.h"

namespace vantorkit {

class CHTTPTask;

class ICancellable {
public:
    virtual ~ICancellable() = default;
    virtual void Cancel() = 0;
};

class CHTTPConnectionRequest : public ICancellable, public std::enable_shared_from_this<CHTTPConnectionRequest> {
public:
    CHTTPConnectionRequest(HTTPConnectionLockWeakPtr connection, std::string sURL);
    ~CHTTPConnectionRequest() override;
    CHTTPConnectionRequest(const CHTTPConnectionRequest&) = delete;
    CHTTPConnectionRequest& operator=(const CHTTPConnectionRequest&) = delete;

    // Cancels the exchange in flight, if any.
    void Cancel() override;
    const std::string& GetURL() const { return m_sURL; }
    virtual CHTTPRequest::Method GetMethod() const = 0;
    // A stream over the body document's compact text; empty without a document.
    std::shared_ptr<IIOStream> GetBody();
    const std::string& GetContentType() const { return m_sContentType; }
    // The accept types, then the error type, joined by ",".
    std::string GetAcceptHeader() const;
    virtual std::string GetToken() const { return {}; }
    const std::vector<std::string>& GetAcceptTypes() const { return m_AcceptTypes; }
    virtual bool AcceptsContentType(const std::string& sContentType) const;
    // Method, URL, Accept, Content-Type, authorization and body for the log; the
    // token is shown as "****".
    std::string GetLogText(bool styled) const;
    // Judges an answer of the HTTP session.
    void OnResponse(const CHTTPResponse& response);

    // Hands the request to its connection; an empty pointer when the connection
    // has been released (the request's OnError then hears "Connection released.").
    std::shared_ptr<CHTTPConnectionRequest> Send();
    // Ignores every later answer and cancels the exchange.
    void Drop();
    bool IsDropped() const { return m_bDropped; }
    // A transport failure of the HTTP session.
    void OnChannelError(const CChannelError& error);

    const CProxyInfo& GetProxyInfo() const { return m_ProxyInfo; }
    const std::string& GetLogName() const { return m_sLogName; }

protected:
    virtual void OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>& pData) = 0;
    virtual void OnError(const std::shared_ptr<CHTTPError>& pError) = 0;

    void SetLogName(std::string sName) { m_sLogName = std::move(sName); }
    void SetBodyDocument(const std::shared_ptr<IHTTPChannelData>& pDocument);
    void SetAcceptTypes(std::vector<std::string> types) { m_AcceptTypes = std::move(types); }
    // The connection, or null once released; pLock keeps the token while it is used.
    IHTTPConnectionOperations* LockConnection(HTTPConnectionLockPtr& pLock) const;
    // The level-0 line every OnError but the end call's writes first.
    void LogError(const CHTTPError& error) const;

private:
    void FailWithJsonError(const std::string& sLog, const std::string& sErrors);
    // The failure of an answer with an error status without an error document; a
    // redirection that reached the request says where it led.
    static std::shared_ptr<CHTTPError> ErrorOfStatus(const CHTTPResponse& response);

    std::string m_sLogName = "CHTTPConnectionRequest";
    HTTPConnectionLockWeakPtr m_Connection;
    std::string m_sURL;
    std::string m_sContentType;
    std::shared_ptr<IHTTPChannelData> m_pBodyDocument;
    std::shared_ptr<IIOStream> m_pBody;
    std::vector<std::string> m_AcceptTypes;
    std::shared_ptr<CHTTPTask> m_pTask;
    CProxyInfo m_ProxyInfo;
    bool m_bDropped = false;
};

// Requests whose answer goes to the connection itself: what they share when it
// has been released.
class CHTTPConnectionTargetRequest : public CHTTPConnectionRequest {
public:
    using CHTTPConnectionRequest::CHTTPConnectionRequest;

protected:
    void OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>& pData) final;
    void OnError(const std::shared_ptr<CHTTPError>& pError) final;
    virtual void DeliverSuccess(IHTTPConnectionOperations& connection, const std::shared_ptr<IHTTPChannelData>& pData) = 0;
    virtual void DeliverError(IHTTPConnectionOperations& connection, const std::shared_ptr<CHTTPError>& pError) = 0;
};

// GET of the configured server URL with the service token: the resources.
class CHTTPDiscoverResourcesRequest final : public CHTTPConnectionTargetRequest {
public:
    CHTTPDiscoverResourcesRequest(HTTPConnectionLockWeakPtr connection, std::string sURL, std::string sToken);
    CHTTPRequest::Method GetMethod() const override { return CHTTPRequest::eGET; }
    std::string GetToken() const override { return m_sToken; }

protected:
    void DeliverSuccess(IHTTPConnectionOperations& connection, const std::shared_ptr<IHTTPChannelData>& pData) override;
    void DeliverError(IHTTPConnectionOperations& connection, const std::shared_ptr<CHTTPError>& pError) override;

private:
    std::string m_sToken;
};

// POST of the activation document to the "services" resource.
class CHTTPActivateCallsServiceRequest final : public CHTTPConnectionTargetRequest {
public:
    CHTTPActivateCallsServiceRequest(HTTPConnectionLockWeakPtr connection, std::string sURL);
    CHTTPRequest::Method GetMethod() const override { return CHTTPRequest::ePOST; }
    // An empty content type is accepted too.
    bool AcceptsContentType(const std::string& sContentType) const override;

protected:
    void DeliverSuccess(IHTTPConnectionOperations& connection, const std::shared_ptr<IHTTPChannelData>& pData) override;
    void DeliverError(IHTTPConnectionOperations& connection, const std::shared_ptr<CHTTPError>& pError) override;
};

// GET of the "calls" resource: the calls the service holds.
class CHTTPGetCallsRequest final : public CHTTPConnectionTargetRequest {
public:
    CHTTPGetCallsRequest(HTTPConnectionLockWeakPtr connection, std::string sURL);
    CHTTPRequest::Method GetMethod() const override { return CHTTPRequest::eGET; }

protected:
    void DeliverSuccess(IHTTPConnectionOperations& connection, const std::shared_ptr<IHTTPChannelData>& pData) override;
    void DeliverError(IHTTPConnectionOperations& connection, const std::shared_ptr<CHTTPError>& pError) override;
};

// GET of the refresh resource: keeps the client session alive.
class CHTTPSessionRefreshRequest final : public CHTTPConnectionTargetRequest {
public:
    CHTTPSessionRefreshRequest(HTTPConnectionLockWeakPtr connection, std::string sURL);
    CHTTPRequest::Method GetMethod() const override { return CHTTPRequest::eGET; }

protected:
    void DeliverSuccess(IHTTPConnectionOperations& connection, const std::shared_ptr<IHTTPChannelData>& pData) override;
    void DeliverError(IHTTPConnectionOperations& connection, const std::shared_ptr<CHTTPError>& pError) override;
};

}  // namespace vantorkit
