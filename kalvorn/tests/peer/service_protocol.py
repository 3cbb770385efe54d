"""The call service's vocabulary and the documents the reference service writes.

Media types, message types and event types are the exact texts of the wire; the
documents are plain dicts, written as compact JSON by the service.
"""
import base64
import json
import re
import secrets

# Media types of the REST documents and of the notification channel's commands.
RESOURCES = "application/vnd.norvane.rmx.resources.v1+json"
SERVICES = "application/vnd.norvane.rmx.services.v1+json"
CALLS = "application/vnd.norvane.rmx.calls.v1+json"
CALL = "application/vnd.norvane.rmx.call.v1+json"
CALL_PREFERENCES = "application/vnd.norvane.rmx.callpreferences.v1+json"
CALL_ACTION = "application/vnd.norvane.rmx.callaction.v1+json"
ERROR = "application/vnd.norvane.rmx.error.v1+json"
NOTIFICATION_COMMAND = "application/vnd.norvane.notification.command.v1+json"
NOTIFICATION_RESULT = "application/vnd.norvane.notification.result.v1+json"
EVENT_STREAM = "text/event-stream"

# Server-sent event types of the fallback channel.
SSE_NOTIFICATION = "QHFNotification"
SSE_PING = "Ping"

APPLICATION = "RMX"
TELEPHONY = "telephony"
TOKEN_SCHEME = "YBQToken"

DISCOVERY_VERSION = "1.0.0"
MESSAGE_VERSION = "1"

# Telephony message types the client may send in a "notify".
CLIENT_TELEPHONY_TYPES = {
    "createMediaResponse",
    "processMediaRequest",
    "processMediaResponse",
    "createMediaOfferResponse",
    "videoKeyFrameRequest",
}

SUBSCRIBE_ID = re.compile(r"^subscribeTelephony[0-9]+$")
NOTIFY_ID = re.compile(r"^notifyTelephony[0-9]+/([^/]+)/([^/]+)$")

ACTIVATION = {
    "action": "ACTIVATE",
    "extendedData": {"mediaServiceType": "STANDARD", "mode": "COMPUTER"},
    "service": "CALLS",
}
END_CALL = {"action": "END"}


def accept(*types):
    """The Accept text of a REST request: its own types, then the error type."""
    return ",".join(list(types) + [ERROR])


def compact(document):
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False)


def error_document(code, message, display=None):
    element = {"errorCode": code, "errorMsg": message}
    if display:
        element["displayMsg"] = display
    return {"error": [element]}


def resources(base, sid, timeout):
    rmx = f"https://{base}/rmx/s/{sid}"
    notify = f"{base}/notify/{sid}"
    return {
        "resources": [
            {"name": "calls", "serviceReference": {"href": f"{rmx}/calls"}},
            {"name": "services", "serviceReference": {"href": f"{rmx}/services"}},
            {"name": "clients", "serviceReference": {"href": f"{rmx}/clients"}},
        ],
        "notificationService": {
            "websocket": {"href": f"wss://{notify}/ws"},
            "sse": {"href": f"https://{notify}/sse"},
        },
        "sessionManagement": {"href": rmx, "timeout": timeout, "username": sid},
        "clientManagement": {
            "refreshClient": {"href": f"{rmx}/refresh", "method": "GET"},
            "terminateClient": {"href": rmx, "method": "DELETE"},
            "timeout": timeout,
        },
    }


def discovery(base, sid, ping_delay, timeout):
    return {
        "discovery": {
            "version": DISCOVERY_VERSION,
            "applications": [
                {
                    "name": APPLICATION,
                    "services": [
                        {
                            "name": TELEPHONY,
                            "version": MESSAGE_VERSION,
                            "capabilities": ["getState", "subscribe", "unsubscribe", "notify"],
                        }
                    ],
                }
            ],
            "commandURL": f"https://{base}/notify/{sid}/cmd",
            "pingDelay": ping_delay,
            "sessionManagement": {"href": f"https://{base}/notify/{sid}", "timeout": timeout},
        }
    }


def results(kind, request_id, resource, failure=None):
    """A "subscribed" or "notified" answer; failure is an error code that fails the resource."""
    element = {"application": APPLICATION, "service": TELEPHONY, "resource": resource}
    if failure is None:
        outcome = {"successful": [element], "failed": []}
    else:
        failed = dict(element, error={"errorCode": failure, "errorMsg": "Refused by the reference service"})
        outcome = {"successful": [], "failed": [failed]}
    return {kind: {"version": MESSAGE_VERSION, "requestId": request_id, "results": outcome}}


def telephony(resource, call_id, message_type, action=None):
    """A "notification" of the telephony service; action is a call action document or None."""
    contents = {"callId": call_id, "messageType": message_type}
    if action is not None:
        contents["messageDataType"] = CALL_ACTION
        contents["messageData"] = compact(action)
    return {
        "notification": {
            "version": MESSAGE_VERSION,
            "application": APPLICATION,
            "service": TELEPHONY,
            "resource": resource,
            "contents": contents,
        }
    }


def call_document(calls_href, call_id, state):
    return {"callId": call_id, "href": f"{calls_href}/{call_id}", "state": state}


# The direction an answer takes to each offered direction.
ANSWER_DIRECTIONS = {"sendrecv": "sendrecv", "sendonly": "recvonly", "recvonly": "sendonly", "inactive": "inactive"}


def media_directions(sdp):
    """The direction of each media line of an SDP text, in order (sendrecv when it names none)."""
    directions = []
    for line in sdp.replace("\r\n", "\n").split("\n"):
        if line.startswith("m="):
            directions.append("sendrecv")
        elif directions and line[2:] in ANSWER_DIRECTIONS and line.startswith("a="):
            directions[-1] = line[2:]
    return directions


def connection_address(sdp):
    """The address of the session's (or first) c= line, or None."""
    for line in sdp.replace("\r\n", "\n").split("\n"):
        if line.startswith("c="):
            return line.split()[-1]
    return None


def answer_sdp(offer, crypto=True, version=1):
    """An answer to an SDP offer: each media line accepted on a local port with its first format,
    in the direction that answers the offered one. A line offered over SRTP (RTP/SAVP) takes the
    suite of its first a=crypto line with a key of the service's own, unless crypto is false (an
    answer a client that insists on SRTP refuses). Version is the origin's session version."""
    lines = [line for line in offer.replace("\r\n", "\n").split("\n") if line]
    directions = iter(media_directions(offer))
    answer = ["v=0", f"o=- 1 {version} IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1", "t=0 0"]
    port = 40000
    media = None
    keyed = False
    for line in lines:
        if line.startswith("m="):
            fields = line[2:].split()
            direction = ANSWER_DIRECTIONS[next(directions)]
            if len(fields) < 4:
                media = None
                continue
            media = fields[3]
            keyed = not crypto
            answer.append(f"m={fields[0]} {port} {fields[2]} {media}")
            answer.append(f"a={direction}")
            port += 2
        elif media is not None and line.startswith(f"a=rtpmap:{media} "):
            answer.append(line)
        elif media is not None and not keyed and line.startswith("a=crypto:"):
            fields = line[len("a=crypto:"):].split()
            if len(fields) >= 2:
                key = base64.b64encode(secrets.token_bytes(30)).decode()
                answer.append(f"a=crypto:{fields[0]} {fields[1]} inline:{key}")
                keyed = True
    return "\r\n".join(answer) + "\r\n"
