"""A reference call service for the tests and the demo, on aiohttp over TLS.

It serves resource discovery (checked against the YBQToken it is given), the calls
service's activation, the calls list, session refresh and termination, call creation and
ending, and the notification channel over a WebSocket or its fallback (a server-sent event
poll and a command URL). It listens on 127.0.0.1 only, on a free port, and stops by itself
after --lifetime seconds (or on SIGTERM, or a POST to its control URL).

At start it makes its certificates and prints one JSON line on standard output:
  {"port": P, "url": DISCOVERY-URL, "ca": CA-FILE, "control": CONTROL-URL, "dir": DIR}
and logs one line per exchange on standard error. It never prints the token.

A call goes: create-call (201 with the call id) -> createMediaRequest -> the client's
createMediaResponse with its SDP offer -> processMediaRequest with the service's SDP answer ->
the client's processMediaResponse -> callRinging, callEstablished; end-call -> callEnded. The
offer and the answer of each call are kept in its state (sessions.S.media.CID).

Every protocol violation it sees in what a client sends (a wrong media type or Accept, a
missing header, a parameter in a Content-Type, a token where none belongs, a missing session
cookie, an unknown channel message, a malformed document) is appended to DIR/violations.jsonl
and kept in its state, which DIR/state.json and GET CONTROL-URL/state show. The exit status
is 3 when there were violations, 0 otherwise.

Switches (also settable at run time by POSTing a JSON object to CONTROL-URL/switches):
  --refuse-websocket         answer the WebSocket handshake with 503
  --answer-without-crypto    answer an SRTP offer without keys (a=crypto), which a client that
                             insists on SRTP refuses
  --drop-websocket-after N   close the first WebSocket(s) N seconds after they open
  --drop-websocket-count K   how many WebSockets to drop (default 1)
  --fail NAME=STATUS[xCOUNT][+SKIP]
                             answer the exchange NAME with STATUS (COUNT times, or always),
                             after SKIP exchanges of that NAME went through
  --delay NAME=SECONDS       answer the exchange NAME after SECONDS
  --call-outcome OUTCOME     what follows a call's acknowledged answer: established (default),
                             unanswered (ringing only), failure (callFailure without an error
                             document), failure=CODE[/RETRY_MS] (with one of that errorCode,
                             naming RETRY_MS as retryAfter), drop
                             (ringing, then the session's notification channels are closed), or
                             established-drop (established, then the channels are closed)
  --refuse-reoffer CODE[xCOUNT][/RETRY_MS]
                             answer a client's re-offer during a call with a callFailure of that
                             errorCode (COUNT times, or always), naming RETRY_MS as retryAfter;
                             a 409 (a conflict) is followed by the service's own offer
  --reoffer                  offer new media (processMediaRequest with an OFFER) right after
                             callEstablished
  --unanswerable-reoffer     offer, right after callEstablished, an SDP no client can answer (the
                             client fails the call)
  --create-call-answer KIND  answer create-call with the call's document (created, the default),
                             a body that is not JSON (malformed), a document larger than 1 MiB
                             (huge), or a call document without its callId (no-call-id)
  --end-call-at MOMENT       the far end ends the call (callEnded) at that moment: established (right
                             after callEstablished and the offers that follow it), HOLD or UNHOLD (in
                             place of asking for the client's re-offer of that action)
Each call's re-offers (action, directions, connection address) and the client's answers to the
service's offers (directions) are kept in its media state.
NAMEs: discovery activation calls refresh terminate create-call end-call websocket poll
command subscribe notify, and for --delay also discovery-message (the channel's discovery).
"""
import argparse
import asyncio
import collections
import json
import os
import secrets
import shutil
import signal
import socket
import sys
import tempfile
import time

from aiohttp import WSMsgType, web

import service_protocol as proto
import service_tls

EXCHANGES = ("discovery", "activation", "calls", "refresh", "terminate", "create-call", "end-call",
             "websocket", "poll", "command", "subscribe", "notify")
DELAYS = EXCHANGES + ("discovery-message",)
# What a create-call may be answered with: the call's document, a body that is not JSON, a
# document larger than a client takes (1 MiB), a call document without its callId.
CREATE_CALL_ANSWERS = ("created", "malformed", "huge", "no-call-id")
# Where the far end may end a call: right after the call is established, at the announcement of a
# re-offer of that action.
END_CALL_MOMENTS = ("established", "HOLD", "UNHOLD")
COOKIE = "RMXSESSION"
VIOLATION_EXIT = 3


class Switches:
    def __init__(self):
        self.refuse_websocket = False
        self.answer_without_crypto = False
        self.drop_websocket_after = 0.0
        self.drop_websocket_count = 1
        self.fail = {}  # name -> [status, remaining count or None, exchanges still to let through]
        self.delay = {}  # name -> seconds
        self.ping_delay = 20
        self.poll_seconds = 0.0
        self.client_timeout = 180
        self.call_outcome = "established"
        self.refuse_reoffer = None  # [error code, remaining count or None, retry-after ms or None]
        self.reoffer = False
        self.unanswerable_reoffer = False
        self.create_call_answer = "created"
        self.end_call_at = None

    def update(self, values):
        for key, value in values.items():
            if key == "fail":
                for spec in value:
                    self.add_failure(spec)
            elif key == "delay":
                for spec in value:
                    self.add_delay(spec)
            elif key == "refuse_reoffer":
                self.set_refuse_reoffer(value)
            elif key in ("refuse_websocket", "answer_without_crypto", "reoffer", "unanswerable_reoffer"):
                setattr(self, key, bool(value))
            elif key in ("drop_websocket_after", "poll_seconds"):
                setattr(self, key, float(value))
            elif key in ("drop_websocket_count", "ping_delay", "client_timeout"):
                setattr(self, key, int(value))
            elif key == "call_outcome":
                self.set_call_outcome(value)
            elif key == "create_call_answer":
                self.set_create_call_answer(value)
            elif key == "end_call_at":
                if value and value not in END_CALL_MOMENTS:
                    raise ValueError(f"bad moment {value!r}: {', '.join(END_CALL_MOMENTS)}")
                self.end_call_at = value or None
            else:
                raise ValueError(f"unknown switch {key}")

    def add_failure(self, spec):
        name, _, rest = spec.partition("=")
        rest, _, skip = rest.partition("+")
        status, _, count = rest.partition("x")
        if (name not in EXCHANGES or not status.isdigit() or (count and not count.isdigit())
                or (skip and not skip.isdigit())):
            raise ValueError(f"bad failure {spec!r}: NAME=STATUS[xCOUNT][+SKIP] with NAME one of "
                             f"{' '.join(EXCHANGES)}")
        self.fail[name] = [int(status), int(count) if count else None, int(skip) if skip else 0]

    def set_call_outcome(self, outcome):
        kind, _, code = outcome.partition("=")
        code, _, retry = code.partition("/")
        if not ((outcome in ("established", "unanswered", "failure", "drop", "established-drop"))
                or (kind == "failure" and code.isdigit() and (not retry or retry.isdigit()))):
            raise ValueError(f"bad call outcome {outcome!r}: established, unanswered, failure, "
                             "failure=CODE[/RETRY_MS], drop or established-drop")
        self.call_outcome = outcome

    def set_create_call_answer(self, answer):
        if answer not in CREATE_CALL_ANSWERS:
            raise ValueError(f"bad create-call answer {answer!r}: {', '.join(CREATE_CALL_ANSWERS)}")
        self.create_call_answer = answer

    def set_refuse_reoffer(self, spec):
        if not spec:
            self.refuse_reoffer = None
            return
        rest, _, retry = str(spec).partition("/")
        code, _, count = rest.partition("x")
        if not code.isdigit() or (count and not count.isdigit()) or (retry and not retry.isdigit()):
            raise ValueError(f"bad re-offer refusal {spec!r}: CODE[xCOUNT][/RETRY_MS]")
        self.refuse_reoffer = [int(code), int(count) if count else None, int(retry) if retry else None]

    def reoffer_refusal(self):
        """The error code and retry delay that refuse a re-offer now, or None; counts the refusal."""
        entry = self.refuse_reoffer
        if entry is None or entry[1] == 0:
            return None
        if entry[1] is not None:
            entry[1] -= 1
        return entry[0], entry[2]

    def add_delay(self, spec):
        name, _, seconds = spec.partition("=")
        try:
            value = float(seconds)
        except ValueError:
            value = -1.0
        if name not in DELAYS or value < 0:
            raise ValueError(f"bad delay {spec!r}: NAME=SECONDS with NAME one of {' '.join(DELAYS)}")
        self.delay[name] = value

    def failure(self, name):
        """The status that fails this exchange now, or None; counts the failure."""
        entry = self.fail.get(name)
        if entry is None:
            return None
        status, remaining, skip = entry
        if skip > 0:
            entry[2] = skip - 1
            return None
        if remaining is not None:
            if remaining == 0:
                return None
            entry[1] = remaining - 1
        return status

    async def wait(self, name):
        seconds = self.delay.get(name, 0)
        if seconds > 0:
            await asyncio.sleep(seconds)

    def as_dict(self):
        return {
            "refuse_websocket": self.refuse_websocket,
            "answer_without_crypto": self.answer_without_crypto,
            "drop_websocket_after": self.drop_websocket_after,
            "drop_websocket_count": self.drop_websocket_count,
            "fail": {name: {"status": s, "remaining": r, "skip": k} for name, (s, r, k) in self.fail.items()},
            "delay": dict(self.delay),
            "ping_delay": self.ping_delay,
            "poll_seconds": self.poll_seconds,
            "call_outcome": self.call_outcome,
            "client_timeout": self.client_timeout,
            "refuse_reoffer": self.refuse_reoffer,
            "reoffer": self.reoffer,
            "unanswerable_reoffer": self.unanswerable_reoffer,
            "create_call_answer": self.create_call_answer,
            "end_call_at": self.end_call_at,
        }


class Outbox:
    """Messages for a session's notification channel, taken by whichever channel is current."""

    def __init__(self):
        self.items = collections.deque()
        self.changed = asyncio.Event()
        self.owner = None

    def put(self, message):
        self.items.append(message)
        self.changed.set()

    def take_over(self, owner):
        self.owner = owner
        self.changed.set()

    async def get(self, owner, timeout):
        """The next message for owner; None on time-out; raises LookupError once owner lost the channel."""
        deadline = time.monotonic() + timeout
        while True:
            if self.owner is not owner:
                raise LookupError("channel replaced")
            if self.items:
                return self.items.popleft()
            self.changed.clear()
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            try:
                await asyncio.wait_for(self.changed.wait(), remaining)
            except asyncio.TimeoutError:
                return None


class Session:
    def __init__(self, sid, base):
        self.sid = sid
        self.calls_href = f"https://{base}/rmx/s/{sid}/calls"
        self.activated = 0
        self.subscribed = 0
        self.refreshes = 0
        self.call_lists = 0
        self.terminated = False
        self.channels = []
        self.calls = {}
        self.media = {}  # call id -> {"offer": SDP, "answer": SDP}
        self.outbox = Outbox()
        self.websockets = {}  # open WebSocket -> the task closing it, or None
        self.websocket_drops = 0

    def as_dict(self):
        return {
            "activated": self.activated,
            "subscribed": self.subscribed,
            "refreshes": self.refreshes,
            "call_lists": self.call_lists,
            "terminated": self.terminated,
            "channels": self.channels,
            "calls": dict(self.calls),
            "media": dict(self.media),
        }


class ReferenceService:
    def __init__(self, token, directory, switches):
        self.token = token
        self.directory = directory
        self.switches = switches
        self.control_key = secrets.token_hex(8)
        self.base = None
        self.sessions = {}
        self.exchanges = []
        self.violations = []
        self.started = time.monotonic()
        self.stopping = asyncio.Event()
        self.call_counter = 0

    # ---- Records ----

    def log(self, text):
        print(f"[{time.monotonic() - self.started:7.3f}] {text}", file=sys.stderr, flush=True)

    def record(self, name, sid, status, note=""):
        self.exchanges.append({"name": name, "session": sid, "status": status,
                               "time": round(time.monotonic() - self.started, 3), "note": note})
        self.log(f"{name} {sid or '-'} -> {status}{' ' + note if note else ''}")
        self.write_state()

    def violation(self, exchange, text):
        entry = {"exchange": exchange, "text": text}
        self.violations.append(entry)
        self.log(f"VIOLATION {exchange}: {text}")
        with open(os.path.join(self.directory, "violations.jsonl"), "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")
        self.write_state()

    def state(self):
        return {
            "sessions": {sid: session.as_dict() for sid, session in self.sessions.items()},
            "exchanges": self.exchanges,
            "violations": self.violations,
            "switches": self.switches.as_dict(),
        }

    def write_state(self):
        path = os.path.join(self.directory, "state.json")
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            json.dump(self.state(), out)
        os.replace(path + ".tmp", path)

    # ---- Checks of what the client sends ----

    def check_media_type(self, exchange, header, value, expected):
        if value is None:
            self.violation(exchange, f"missing header {header}")
        elif ";" in value:
            self.violation(exchange, f"parameter in {header}: {value}")
        elif value != expected:
            self.violation(exchange, f"wrong media type in {header}: {value} (expected {expected})")

    def check_request(self, exchange, request, body, accept, content_type=None, sid=None):
        """Accept (unless None), Content-Type (only with a body), no token outside discovery, the
        session cookie."""
        if accept is not None:
            self.check_media_type(exchange, "Accept", request.headers.get("Accept"), accept)
        if content_type is not None:
            self.check_media_type(exchange, "Content-Type", request.headers.get("Content-Type"), content_type)
            if not body:
                self.violation(exchange, "missing body")
        else:
            if "Content-Type" in request.headers:
                self.violation(exchange, "Content-Type on a request without a body")
            if body:
                self.violation(exchange, "body on a request that has none")
        if sid is not None:
            if "Authorization" in request.headers:
                self.violation(exchange, "Authorization header outside resource discovery")
            cookie = request.cookies.get(COOKIE)
            if cookie is None:
                self.violation(exchange, f"missing session cookie {COOKIE}")
            elif cookie != sid:
                self.violation(exchange, f"session cookie of another session: {cookie}")

    def parse_body(self, exchange, body):
        """The JSON object of a body, or None after a violation."""
        try:
            document = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self.violation(exchange, "body is not JSON")
            return None
        if not isinstance(document, dict):
            self.violation(exchange, "body is not a JSON object")
            return None
        if b"\n" in body:
            self.violation(exchange, "body is not compact JSON")
        return document

    # ---- Answers ----

    @staticmethod
    def document(status, media_type, document, headers=None):
        all_headers = {"Content-Type": media_type}
        all_headers.update(headers or {})
        return web.Response(status=status, body=proto.compact(document).encode(), headers=all_headers)

    def error(self, status, message):
        return self.document(status, proto.ERROR, proto.error_document(status, message))

    async def gate(self, name, sid):
        """The delay of the exchange, then its forced failure when one is set."""
        await self.switches.wait(name)
        status = self.switches.failure(name)
        if status is None:
            return None
        self.record(name, sid, status, "(failure switch)")
        return self.error(status, f"{name} failed by the reference service")

    def session_of(self, exchange, request):
        sid = request.match_info["sid"]
        session = self.sessions.get(sid)
        if session is None or session.terminated:
            self.violation(exchange, f"request for an unknown or terminated session {sid}")
            return sid, None
        return sid, session

    async def begin(self, name, request, accept, content_type=None, check=None):
        """Reads and checks a request on a client session: (session, JSON body, None) to go on, or
        (None, None, the answer) when a switch fails it or the session is unknown."""
        body = await request.read()
        sid, session = self.session_of(name, request)
        self.check_request(name, request, body, accept, content_type, sid)
        document = self.parse_body(name, body) if content_type and check else None
        if document is not None:
            check(document)
        failed = await self.gate(name, sid)
        if failed is None and session is None:
            failed = self.error(404, "No such session")
        return (None, None, failed) if failed is not None else (session, document, None)

    def expect_document(self, name, expected):
        def check(document):
            if document != expected:
                self.violation(name, f"unexpected {name} document {proto.compact(document)}")
        return check

    # ---- REST exchanges ----

    async def discovery(self, request):
        body = await request.read()
        self.check_request("discovery", request, body, proto.accept(proto.RESOURCES))
        authorization = request.headers.get("Authorization")
        if authorization is None:
            self.violation("discovery", "missing header Authorization")
        refused = self.token_refused(authorization)
        failed = await self.gate("discovery", None)
        if failed is not None:
            return failed
        if refused:
            self.record("discovery", None, 401, "(token refused)")
            return self.error(401, "Invalid token")
        sid = f"S{len(self.sessions) + 1}"
        session = Session(sid, self.base)
        self.sessions[sid] = session
        self.record("discovery", sid, 200)
        response = self.document(200, proto.RESOURCES,
                                 proto.resources(self.base, sid, self.switches.client_timeout))
        response.set_cookie(COOKIE, sid, path="/", secure=True, httponly=True)
        return response

    def token_refused(self, authorization):
        expected = f"{proto.TOKEN_SCHEME} {self.token}"
        return authorization is None or not secrets.compare_digest(authorization.encode(), expected.encode())

    async def activation(self, request):
        session, _, failed = await self.begin("activation", request, proto.accept(proto.SERVICES), proto.SERVICES,
                                              self.expect_document("activation", proto.ACTIVATION))
        if failed is not None:
            return failed
        session.activated += 1
        self.record("activation", session.sid, 204)
        return web.Response(status=204)

    async def calls(self, request):
        session, _, failed = await self.begin("calls", request, proto.accept(proto.CALLS))
        if failed is not None:
            return failed
        session.call_lists += 1
        self.record("calls", session.sid, 200)
        listed = [proto.call_document(session.calls_href, cid, state)
                  for cid, state in session.calls.items() if state != "ended"]
        return self.document(200, proto.CALLS, {"calls": listed})

    async def refresh(self, request):
        session, _, failed = await self.begin("refresh", request, proto.ERROR)
        if failed is not None:
            return failed
        session.refreshes += 1
        self.record("refresh", session.sid, 204)
        return web.Response(status=204)

    async def terminate(self, request):
        session, _, failed = await self.begin("terminate", request, proto.ERROR)
        if failed is not None:
            return failed
        session.terminated = True
        self.record("terminate", session.sid, 204)
        for websocket in list(session.websockets):
            self.close_websocket(session, websocket, 1000, b"Session terminated")
        session.outbox.take_over(None)
        return web.Response(status=204)

    async def create_call(self, request):
        def check(document):
            if "sdpOffer" in document:
                self.violation("create-call", "call preferences carry an sdpOffer")

        session, _, failed = await self.begin("create-call", request, proto.accept(proto.CALL),
                                              proto.CALL_PREFERENCES, check)
        if failed is not None:
            return failed
        self.call_counter += 1
        cid = f"C{self.call_counter}"
        answer = self.switches.create_call_answer
        if answer != "created":
            self.record("create-call", session.sid, 201, f"({answer} answer)")
            if answer == "malformed":
                return web.Response(status=201, body=b'{"callId": "', headers={"Content-Type": proto.CALL})
            document = proto.call_document(session.calls_href, cid, "created")
            if answer == "huge":
                document["subject"] = "x" * (1024 * 1024 + 1)
            else:
                del document["callId"]
            return self.document(201, proto.CALL, document)
        session.calls[cid] = "created"
        self.record("create-call", session.sid, 201, cid)
        session.outbox.put(proto.telephony(session.calls_href, cid, "createMediaRequest"))
        return self.document(201, proto.CALL, proto.call_document(session.calls_href, cid, "created"))

    async def end_call(self, request):
        session, _, failed = await self.begin("end-call", request, proto.ERROR, proto.CALL_ACTION,
                                              self.expect_document("end-call", proto.END_CALL))
        if failed is not None:
            return failed
        cid = request.match_info["cid"]
        if cid not in session.calls:
            self.record("end-call", session.sid, 404, cid)
            return self.error(404, "No such call")
        session.calls[cid] = "ended"
        self.record("end-call", session.sid, 204, cid)
        session.outbox.put(proto.telephony(session.calls_href, cid, "callEnded"))
        return web.Response(status=204)

    # ---- Notification channel ----

    async def channel_message(self, session, text, exchange):
        """The answer to one client message and the notifications that follow it."""
        try:
            envelope = json.loads(text)
        except ValueError:
            self.violation(exchange, "channel message is not JSON")
            return {"error": {"errorCode": 400, "errorMsg": "Invalid JSON"}}, []
        if not isinstance(envelope, dict) or len(envelope) != 1:
            self.violation(exchange, "channel message is not an envelope of one member")
            return {"error": {"errorCode": 400, "errorMsg": "Invalid envelope"}}, []
        kind, message = next(iter(envelope.items()))
        if kind not in ("subscribe", "notify"):
            self.violation(exchange, f"unknown channel message type {kind}")
            return {"error": {"errorCode": 400, "errorMsg": f"Unknown message type {kind}"}}, []
        if not isinstance(message, dict):
            self.violation(exchange, f"{kind} is not an object")
            message = {}
        if message.get("version") != proto.MESSAGE_VERSION:
            self.violation(exchange, f"{kind} version {message.get('version')!r}")
        request_id = message.get("requestId")
        if not isinstance(request_id, str):
            self.violation(exchange, f"{kind} without requestId")
            request_id = ""
        await self.switches.wait(kind)
        if kind == "subscribe":
            return self.subscribe(session, message, request_id, exchange), []
        return self.notify(session, message, request_id, exchange)

    def expected_resource(self, session, element, exchange, kind):
        want = {"application": proto.APPLICATION, "service": proto.TELEPHONY, "resource": session.calls_href}
        have = {key: element.get(key) for key in want} if isinstance(element, dict) else element
        if have != want:
            self.violation(exchange, f"{kind} resource {proto.compact(have)}")

    def subscribe(self, session, message, request_id, exchange):
        if not proto.SUBSCRIBE_ID.match(request_id):
            self.violation(exchange, f"subscribe requestId {request_id!r}")
        resources = message.get("resources")
        if not isinstance(resources, list) or len(resources) != 1:
            self.violation(exchange, "subscribe without exactly one resource")
        else:
            self.expected_resource(session, resources[0], exchange, "subscribe")
        status = self.switches.failure("subscribe")
        self.record("subscribe", session.sid, status or 200)
        if status is None:
            session.subscribed += 1
        return proto.results("subscribed", request_id, session.calls_href, status)

    def notify(self, session, message, request_id, exchange):
        match = proto.NOTIFY_ID.match(request_id)
        if not match:
            self.violation(exchange, f"notify requestId {request_id!r}")
        notifications = message.get("notifications")
        if not isinstance(notifications, list) or len(notifications) != 1:
            self.violation(exchange, "notify without exactly one notification")
            notifications = [{}]
        element = notifications[0] if isinstance(notifications[0], dict) else {}
        self.expected_resource(session, element, exchange, "notify")
        if "version" in element:
            self.violation(exchange, "notification inside a notify carries a version")
        contents = element.get("contents") if isinstance(element.get("contents"), dict) else {}
        message_type = contents.get("messageType")
        cid = contents.get("callId")
        if message_type not in proto.CLIENT_TELEPHONY_TYPES:
            self.violation(exchange, f"unknown telephony message type {message_type!r}")
        if match and (match.group(1) != message_type and match.group(1) != "keyFrameRequest"
                      or match.group(2) != cid):
            self.violation(exchange, f"notify requestId {request_id!r} does not name {message_type}/{cid}")
        action = None
        if "messageData" in contents or "messageDataType" in contents:
            if contents.get("messageDataType") != proto.CALL_ACTION:
                self.violation(exchange, f"messageDataType {contents.get('messageDataType')!r}")
            try:
                action = json.loads(contents.get("messageData", ""))
            except (TypeError, ValueError):
                action = None
            if not isinstance(action, dict):
                self.violation(exchange, "messageData is not a JSON object text")
                action = None
        status = self.switches.failure("notify")
        self.record("notify", session.sid, status or 200, f"{message_type} {cid}")
        answer = proto.results("notified", request_id, session.calls_href, status)
        if status is not None or cid not in session.calls:
            if status is None:
                self.violation(exchange, f"notify for an unknown call {cid!r}")
            return answer, []
        return answer, self.telephony_reply(session, cid, message_type, action or {})

    def telephony_reply(self, session, cid, message_type, action):
        """What the service sends after a client's telephony notify."""
        details = action.get("actionDetails") if isinstance(action.get("actionDetails"), dict) else {}
        offer = details.get("sdp") if details.get("sdpType") == "OFFER" else None
        name = action.get("action", "INITIAL_MEDIA")
        href = session.calls_href
        if message_type in ("createMediaResponse", "createMediaOfferResponse") and offer:
            session.calls[cid] = "media"
            sdp = proto.answer_sdp(offer, crypto=not self.switches.answer_without_crypto)
            session.media[cid] = {"offer": offer, "answer": sdp}
            self.write_state()
            answer = {"action": name, "actionDetails": {"sdp": sdp, "sdpType": "ANSWER"}}
            return [proto.telephony(href, cid, "processMediaRequest", answer)]
        media = session.media.get(cid)
        if message_type == "processMediaResponse" and offer:
            version = self.next_version(media)
            sdp = proto.answer_sdp(offer, crypto=not self.switches.answer_without_crypto, version=version)
            if media is not None:
                media.setdefault("reoffers", []).append({
                    "action": name, "directions": proto.media_directions(offer),
                    "address": proto.connection_address(offer)})
                self.write_state()
            answer = {"action": name, "actionDetails": {"sdp": sdp, "sdpType": "ANSWER"}}
            return [proto.telephony(href, cid, "processMediaResponse", answer)]
        if message_type == "processMediaResponse" and details.get("sdpType") == "ANSWER" and media is not None:
            media.setdefault("answers", []).append({"action": name,
                                                    "directions": proto.media_directions(details.get("sdp", ""))})
            self.write_state()
            return []
        if message_type == "processMediaResponse" and session.calls.get(cid) == "media":
            return self.call_outcome(session, cid)
        if message_type == "processMediaRequest":
            if self.switches.end_call_at == name:
                return [self.end_remotely(session, cid)]
            refusal = self.switches.reoffer_refusal() if session.calls.get(cid) == "established" else None
            if refusal is not None:
                return self.refuse_reoffer(session, cid, *refusal)
            return [proto.telephony(href, cid, "processMediaRequest", {"action": name})]
        return []

    def end_remotely(self, session, cid):
        """The far end's end of the call."""
        self.log(f"call {cid} ended by the far end (end-call-at switch)")
        session.calls[cid] = "ended"
        self.write_state()
        return proto.telephony(session.calls_href, cid, "callEnded")

    @staticmethod
    def next_version(media):
        """The session version of the service's next SDP of the call."""
        if media is None:
            return 1
        media["version"] = media.get("version", 1) + 1
        return media["version"]

    def refuse_reoffer(self, session, cid, code, retry_after):
        """A callFailure refusing the client's re-offer; after a conflict, the service's own offer."""
        self.log(f"re-offer of {cid} refused with {code}")
        error = proto.error_document(code, "Re-offer refused")
        if retry_after is not None:
            error["additionalData"] = {"retryAfter": retry_after}
        failure = proto.telephony(session.calls_href, cid, "callFailure")
        failure["notification"]["contents"].update({"messageDataType": proto.ERROR,
                                                    "messageData": proto.compact(error)})
        followers = [failure]
        if code == 409:
            followers.append(self.service_offer(session, cid))
        return followers

    def service_offer(self, session, cid):
        """The service's own offer of new media for the call: its last answer one version on, each
        media line moved to another port."""
        media = session.media[cid]
        version = self.next_version(media)
        lines = media["answer"].replace("o=- 1 1 ", f"o=- 1 {version} ", 1).split("\r\n")
        for index, line in enumerate(lines):
            fields = line.split(" ")
            if line.startswith("m=") and len(fields) > 1 and fields[1].isdigit():
                fields[1] = str(int(fields[1]) + 100 * (version - 1))
                lines[index] = " ".join(fields)
        sdp = "\r\n".join(lines)
        offer = {"action": "UPDATE_VIDEO", "actionDetails": {"sdp": sdp, "sdpType": "OFFER"}}
        return proto.telephony(session.calls_href, cid, "processMediaRequest", offer)

    def call_outcome(self, session, cid):
        """The service's side of an answered call, as the call-outcome switch says."""
        href = session.calls_href
        ringing = proto.telephony(href, cid, "callRinging", {"action": "RINGING"})
        outcome, _, code = self.switches.call_outcome.partition("=")
        if outcome in ("established", "established-drop"):
            session.calls[cid] = "established"
            followers = [ringing, proto.telephony(href, cid, "callEstablished")]
            if self.switches.reoffer:
                followers.append(self.service_offer(session, cid))
            if self.switches.unanswerable_reoffer:
                offer = {"action": "UPDATE_VIDEO", "actionDetails": {"sdp": "v=0\r\n", "sdpType": "OFFER"}}
                followers.append(proto.telephony(href, cid, "processMediaRequest", offer))
            if outcome == "established-drop":
                asyncio.get_running_loop().call_later(0.5, self.drop_channels, session)
            if self.switches.end_call_at == "established":
                followers.append(self.end_remotely(session, cid))
            return followers
        if outcome == "failure":
            session.calls[cid] = "failed"
            failure = {"callId": cid, "messageType": "callFailure"}
            if code:
                code, _, retry_after = code.partition("/")
                error = proto.error_document(int(code), "Call failed")
                if retry_after:
                    error["additionalData"] = {"retryAfter": int(retry_after)}
                failure["messageDataType"] = proto.ERROR
                failure["messageData"] = proto.compact(error)
            notification = proto.telephony(href, cid, "callFailure")
            notification["notification"]["contents"] = failure
            return [ringing, notification]
        if outcome == "drop":
            # After the ringing has gone out.
            asyncio.get_running_loop().call_later(0.2, self.drop_channels, session)
        return [ringing]

    def drop_channels(self, session):
        self.log("notification channels dropped (call outcome switch)")
        for websocket in list(session.websockets):
            self.close_websocket(session, websocket, 1001, b"Going away")

    def open_channel(self, session, transport):
        owner = object()
        session.outbox.take_over(owner)
        session.channels.append({"transport": transport, "opened": round(time.monotonic() - self.started, 3),
                                 "closed": None, "dropped": False})
        return owner, session.channels[-1]

    def close_channel(self, record):
        record["closed"] = round(time.monotonic() - self.started, 3)
        self.write_state()

    async def websocket(self, request):
        session, _, failed = await self.begin("websocket", request, None)
        if failed is not None:
            return failed
        sid = session.sid
        if self.switches.refuse_websocket:
            self.record("websocket", sid, 503, "(refused)")
            return self.error(503, "WebSocket refused by the reference service")
        websocket = web.WebSocketResponse(autoping=True)
        await websocket.prepare(request)
        self.record("websocket", sid, 101)
        owner, record = self.open_channel(session, "websocket")
        session.websockets[websocket] = None
        writer = asyncio.ensure_future(self.websocket_writer(session, owner, websocket))
        drop = None
        if self.switches.drop_websocket_after > 0 and session.websocket_drops < self.switches.drop_websocket_count:
            session.websocket_drops += 1
            drop = asyncio.get_running_loop().call_later(self.switches.drop_websocket_after, self.drop_websocket,
                                                         session, websocket, record)
        try:
            async for frame in websocket:
                if frame.type == WSMsgType.BINARY:
                    self.violation("websocket", "binary frame")
                    text = frame.data.decode("utf-8", errors="replace")
                elif frame.type == WSMsgType.TEXT:
                    text = frame.data
                else:
                    continue
                answer, followers = await self.channel_message(session, text, "websocket")
                for message in [answer] + followers:
                    session.outbox.put(message)
        finally:
            writer.cancel()
            if drop:
                drop.cancel()
            # A close asked for elsewhere ends the loop above; it sends its own code once this
            # handler waits for it.
            closing = session.websockets.pop(websocket, None)
            if closing:
                await closing
            self.close_channel(record)
            self.log(f"websocket {sid} closed")
        return websocket

    @staticmethod
    def close_websocket(session, websocket, code, reason):
        if websocket in session.websockets and session.websockets[websocket] is None:
            session.websockets[websocket] = asyncio.ensure_future(websocket.close(code=code, message=reason))

    def drop_websocket(self, session, websocket, record):
        record["dropped"] = True
        self.log("websocket dropped (drop switch)")
        self.close_websocket(session, websocket, 1001, b"Going away")

    async def websocket_writer(self, session, owner, websocket):
        await self.switches.wait("discovery-message")
        await websocket.send_str(proto.compact(self.discovery_message(session)))
        try:
            while not websocket.closed:
                message = await session.outbox.get(owner, 1.0)
                if message is not None:
                    await websocket.send_str(proto.compact(message))
        except LookupError:
            pass

    def discovery_message(self, session):
        return proto.discovery(self.base, session.sid, self.switches.ping_delay, self.switches.client_timeout)

    async def poll(self, request):
        if request.headers.get("Cache-Control") != "no-cache":
            self.violation("poll", f"Cache-Control {request.headers.get('Cache-Control')!r}")
        session, _, failed = await self.begin("poll", request, proto.EVENT_STREAM)
        if failed is not None:
            return failed
        sid = session.sid
        stream = web.StreamResponse(status=200, headers={"Content-Type": proto.EVENT_STREAM,
                                                         "Cache-Control": "no-cache"})
        await stream.prepare(request)
        self.record("poll", sid, 200)
        owner, record = self.open_channel(session, "sse")
        ends = time.monotonic() + (self.switches.poll_seconds or 1e9)
        try:
            await self.switches.wait("discovery-message")
            await self.send_event(stream, proto.SSE_NOTIFICATION, self.discovery_message(session))
            while not self.stopping.is_set():
                wait = min(self.switches.ping_delay, ends - time.monotonic())
                if wait <= 0:
                    break
                message = await session.outbox.get(owner, wait)
                if message is not None:
                    await self.send_event(stream, proto.SSE_NOTIFICATION, message)
                elif time.monotonic() < ends:
                    await self.send_event(stream, proto.SSE_PING, None)
            await stream.write_eof()
        except (LookupError, ConnectionError):
            pass
        finally:
            self.close_channel(record)
            self.log(f"poll {sid} ended")
        return stream

    @staticmethod
    async def send_event(stream, event, message):
        data = proto.compact(message) if message is not None else ""
        await stream.write(f"event: {event}\ndata: {data}\n\n".encode())

    async def command(self, request):
        session, _, failed = await self.begin("command", request, proto.NOTIFICATION_RESULT,
                                              proto.NOTIFICATION_COMMAND)
        if failed is not None:
            return failed
        body = (await request.read()).decode("utf-8", errors="replace")
        answer, followers = await self.channel_message(session, body, "command")
        self.record("command", session.sid, 200, request.path.rsplit("/", 1)[-1])
        response = self.document(200, proto.NOTIFICATION_RESULT, answer)
        await response.prepare(request)
        await response.write_eof()
        for message in followers:
            session.outbox.put(message)
        return response

    # ---- Unknown resources and control ----

    async def unknown(self, request):
        await request.read()
        self.violation("unknown", f"unknown resource {request.method} {request.path}")
        return self.error(404, "No such resource")

    def control_allowed(self, request):
        return secrets.compare_digest(request.match_info["key"].encode(), self.control_key.encode())

    async def control(self, request):
        if not self.control_allowed(request):
            return web.Response(status=403)
        action = request.match_info["action"]
        if action == "state" and request.method == "GET":
            return web.json_response(self.state())
        if request.method != "POST":
            return web.Response(status=405)
        try:
            values = await request.json()
        except ValueError:
            values = None
        if action == "switches" and isinstance(values, dict):
            try:
                self.switches.update(values)
            except (ValueError, TypeError) as problem:
                return web.json_response({"error": str(problem)}, status=400)
            return web.json_response(self.switches.as_dict())
        if action == "push" and isinstance(values, dict) and isinstance(values.get("message"), dict):
            session = self.sessions.get(values.get("session") or f"S{len(self.sessions)}")
            if session is None:
                return web.json_response({"error": "no such session"}, status=404)
            session.outbox.put(values["message"])
            return web.json_response({"session": session.sid})
        if action == "stop":
            self.stopping.set()
            return web.json_response({"stopping": True})
        return web.Response(status=400)

    def application(self):
        app = web.Application()
        app.router.add_route("*", "/control/{key}/{action}", self.control)
        app.router.add_get("/rmx/discovery", self.discovery)
        app.router.add_post("/rmx/s/{sid}/services", self.activation)
        app.router.add_get("/rmx/s/{sid}/calls", self.calls)
        app.router.add_post("/rmx/s/{sid}/calls", self.create_call)
        app.router.add_post("/rmx/s/{sid}/calls/{cid}", self.end_call)
        app.router.add_get("/rmx/s/{sid}/refresh", self.refresh)
        app.router.add_delete("/rmx/s/{sid}", self.terminate)
        app.router.add_get("/notify/{sid}/ws", self.websocket)
        app.router.add_get("/notify/{sid}/sse", self.poll)
        app.router.add_post("/notify/{sid}/sse", self.command)
        app.router.add_post("/notify/{sid}/cmd", self.command)
        app.router.add_route("*", "/{tail:.*}", self.unknown)
        return app

    async def shutdown(self):
        self.stopping.set()
        for session in self.sessions.values():
            session.outbox.take_over(None)
            for websocket in list(session.websockets):
                self.close_websocket(session, websocket, 1001, b"Service stopping")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Reference call service for tests and the demo.")
    parser.add_argument("--token", required=True, help="the token resource discovery accepts")
    parser.add_argument("--lifetime", type=float, default=60.0, help="seconds before it stops by itself")
    parser.add_argument("--dir", help="folder for certificates, state and violations (default: a new one, removed)")
    parser.add_argument("--refuse-websocket", action="store_true")
    parser.add_argument("--answer-without-crypto", action="store_true")
    parser.add_argument("--drop-websocket-after", type=float, default=0.0, metavar="SECONDS")
    parser.add_argument("--drop-websocket-count", type=int, default=1, metavar="COUNT")
    parser.add_argument("--fail", action="append", default=[], metavar="NAME=STATUS[xCOUNT]")
    parser.add_argument("--delay", action="append", default=[], metavar="NAME=SECONDS")
    parser.add_argument("--call-outcome", default="established", metavar="OUTCOME")
    parser.add_argument("--refuse-reoffer", default="", metavar="CODE[xCOUNT][/RETRY_MS]")
    parser.add_argument("--reoffer", action="store_true")
    parser.add_argument("--unanswerable-reoffer", action="store_true")
    parser.add_argument("--create-call-answer", default="created", metavar="KIND")
    parser.add_argument("--end-call-at", default="", metavar="MOMENT")
    parser.add_argument("--ping-delay", type=int, default=20, metavar="SECONDS",
                        help="pingDelay of the fallback's discovery; pings are sent at this interval")
    parser.add_argument("--poll-seconds", type=float, default=0.0,
                        help="end each fallback poll after this many seconds (0: keep it open)")
    parser.add_argument("--client-timeout", type=int, default=180, metavar="SECONDS",
                        help="the client session time-out the discovery names")
    arguments = parser.parse_args(argv)
    if not arguments.token or arguments.lifetime <= 0:
        parser.error("a token and a positive lifetime are needed")
    switches = Switches()
    try:
        switches.update({
            "refuse_websocket": arguments.refuse_websocket,
            "answer_without_crypto": arguments.answer_without_crypto,
            "drop_websocket_after": arguments.drop_websocket_after,
            "drop_websocket_count": arguments.drop_websocket_count,
            "fail": arguments.fail,
            "delay": arguments.delay,
            "ping_delay": arguments.ping_delay,
            "poll_seconds": arguments.poll_seconds,
            "client_timeout": arguments.client_timeout,
            "call_outcome": arguments.call_outcome,
            "refuse_reoffer": arguments.refuse_reoffer,
            "reoffer": arguments.reoffer,
            "unanswerable_reoffer": arguments.unanswerable_reoffer,
            "create_call_answer": arguments.create_call_answer,
            "end_call_at": arguments.end_call_at,
        })
    except ValueError as problem:
        parser.error(str(problem))
    return arguments, switches


async def serve(arguments, switches, directory):
    ca = service_tls.make_certificates(directory)
    service = ReferenceService(arguments.token, directory, switches)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    service.base = f"127.0.0.1:{port}"
    service.write_state()
    runner = web.AppRunner(service.application(), handle_signals=False)
    await runner.setup()
    await web.SockSite(runner, listener, ssl_context=service_tls.server_context(directory),
                       shutdown_timeout=1.0).start()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, service.stopping.set)
    print(json.dumps({"port": port, "url": f"https://{service.base}/rmx/discovery", "ca": ca,
                      "control": f"https://{service.base}/control/{service.control_key}", "dir": directory}),
          flush=True)
    service.log(f"listening on 127.0.0.1:{port} for {arguments.lifetime:g} s")
    try:
        await asyncio.wait_for(service.stopping.wait(), arguments.lifetime)
        service.log("stopping on request")
    except asyncio.TimeoutError:
        service.log("lifetime over")
    await service.shutdown()
    await runner.cleanup()
    service.write_state()
    for entry in service.violations:
        service.log(f"violation in {entry['exchange']}: {entry['text']}")
    service.log(f"stopped; {len(service.violations)} violation(s)")
    return VIOLATION_EXIT if service.violations else 0


def main(argv):
    arguments, switches = parse_arguments(argv)
    directory = arguments.dir or tempfile.mkdtemp(prefix="reference-service-")
    os.makedirs(directory, exist_ok=True)
    try:
        return asyncio.run(serve(arguments, switches, directory))
    finally:
        if not arguments.dir:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
