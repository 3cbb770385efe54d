"""The reference call service, driven through each exchange by a small client that sends
exactly what the kit's client sends; then its switches and its record of violations."""
import asyncio
import contextlib
import json
import os
import re
import tempfile
import time
import unittest

from reference_service_client import (ACTIVATION, CALL_LIST, CREATE_CALL, DISCOVERY, NO_DOCUMENT, RunningService,
                                      client_headers, require_service)
import service_protocol as proto

require_service()

import aiohttp  # noqa: E402

TOKEN = "reference-token-7f3a"
LIMIT = aiohttp.ClientTimeout(total=10)
OFFER = "v=0\r\no=- 5 5 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\n"


class Client:
    """One client session of the service: discovery, then REST and channel exchanges."""

    def __init__(self, service):
        self.service = service
        self.http = aiohttp.ClientSession(cookie_jar=aiohttp.CookieJar(unsafe=True), timeout=LIMIT)
        self.resources = None
        self.subscribes = 0
        self.notifies = 0

    async def close(self):
        await self.http.close()

    async def request(self, method, url, accept, document=None, content_type=None, token=None):
        body = proto.compact(document).encode() if document is not None else None
        async with self.http.request(method, url, data=body, ssl=self.service.tls(),
                                     headers=client_headers(accept, content_type, token)) as answer:
            text = await answer.read()
            return answer.status, answer.headers.get("Content-Type"), json.loads(text) if text else None

    async def discover(self, token=TOKEN):
        status, media_type, document = await self.request("GET", self.service.url, DISCOVERY, token=token)
        if status == 200:
            self.resources = document
        return status, media_type, document

    def href(self, name):
        for resource in self.resources["resources"]:
            if resource["name"] == name:
                return resource["serviceReference"]["href"]
        raise KeyError(name)

    def subscribe(self):
        self.subscribes += 1
        return {"subscribe": {"requestId": f"subscribeTelephony{self.subscribes}", "version": "1",
                              "resources": [{"application": "RMX", "resource": self.href("calls"),
                                             "service": "telephony"}]}}

    def notify(self, message_type, call_id, action=None):
        self.notifies += 1
        contents = {"callId": call_id, "messageType": message_type}
        if action is not None:
            contents.update(messageDataType=proto.CALL_ACTION, messageData=proto.compact(action))
        return {"notify": {"requestId": f"notifyTelephony{self.notifies}/{message_type}/{call_id}", "version": "1",
                           "notifications": [{"application": "RMX", "resource": self.href("calls"),
                                              "service": "telephony", "contents": contents}]}}


def contents_of(message):
    return message["notification"]["contents"]


def action_of(message):
    return json.loads(contents_of(message)["messageData"])


async def read_events(response, count):
    """The next count server-sent events of a poll as (type, data) pairs."""
    events, event, data = [], None, None
    while len(events) < count:
        line = (await response.content.readline()).decode()
        if not line:
            break
        line = line.rstrip("\n")
        if line.startswith("event: "):
            event = line[len("event: "):]
        elif line.startswith("data:"):
            data = line[len("data:"):].lstrip(" ")
        elif line == "":
            events.append((event, json.loads(data) if data else None))
            event, data = None, None
    return events


class ServiceTest(unittest.IsolatedAsyncioTestCase):
    arguments = ()

    def setUp(self):
        self.service = RunningService(TOKEN, lifetime=30, arguments=self.arguments).__enter__()

    async def asyncSetUp(self):
        self.client = Client(self.service)

    async def asyncTearDown(self):
        await self.client.close()

    def tearDown(self):
        self.service.__exit__(None, None, None)
        self.assertNotIn(TOKEN, self.service.stderr, "the service printed the token")

    @contextlib.asynccontextmanager
    async def websocket_channel(self):
        """The session's WebSocket, after the resource discovery: receive() the next message, send() one
        and get the list of the one message answering it."""
        client = self.client
        await client.discover()
        socket_url = client.resources["notificationService"]["websocket"]["href"]
        async with client.http.ws_connect(socket_url, ssl=self.service.tls()) as websocket:
            async def receive():
                return json.loads(await websocket.receive_str(timeout=10))

            async def send(message):
                await websocket.send_str(proto.compact(message))
                return [await receive()]

            yield receive, send

    def assertNoViolations(self):
        self.assertEqual(self.service.state()["violations"], [])

    async def call_flow(self, send, receive):
        """Create call, the media exchange, ringing and established, end call: over either channel."""
        client = self.client
        status, media_type, call = await client.request("POST", client.href("calls"), CREATE_CALL,
                                                        {"audioChannel": {"channelId": "a-1", "state": "ENABLE"}},
                                                        proto.CALL_PREFERENCES)
        self.assertEqual((status, media_type), (201, proto.CALL))
        call_id = call["callId"]
        self.assertEqual(contents_of(await receive())["messageType"], "createMediaRequest")

        offer = {"action": "INITIAL_MEDIA", "actionDetails": {"sdp": OFFER, "sdpType": "OFFER"}}
        notified, = await send(client.notify("createMediaResponse", call_id, offer))
        self.assertEqual(notified["notified"]["results"]["successful"][0]["resource"], client.href("calls"))
        answer = await receive()
        self.assertEqual(contents_of(answer)["messageType"], "processMediaRequest")
        self.assertEqual(action_of(answer)["actionDetails"]["sdpType"], "ANSWER")
        self.assertIn("m=audio 40000 RTP/AVP 0\r\n", action_of(answer)["actionDetails"]["sdp"])
        media = self.service.state()["sessions"]["S1"]["media"][call_id]
        self.assertEqual(media, {"offer": OFFER, "answer": action_of(answer)["actionDetails"]["sdp"]})

        await send(client.notify("processMediaResponse", call_id, {"action": "INITIAL_MEDIA"}))
        self.assertEqual(contents_of(await receive())["messageType"], "callRinging")
        self.assertEqual(contents_of(await receive())["messageType"], "callEstablished")

        status, media_type, _ = await client.request("POST", f"{client.href('calls')}/{call_id}", NO_DOCUMENT,
                                                     proto.END_CALL, proto.CALL_ACTION)
        self.assertEqual((status, media_type), (204, None))
        self.assertEqual(contents_of(await receive())["messageType"], "callEnded")


class RestExchanges(ServiceTest):
    async def test_discovery_checks_the_token(self):
        status, media_type, document = await self.client.discover(token="another-token")
        self.assertEqual((status, media_type), (401, proto.ERROR))
        self.assertEqual(document["error"][0]["errorCode"], 401)
        status, media_type, document = await self.client.discover()
        self.assertEqual((status, media_type), (200, proto.RESOURCES))
        self.assertTrue(self.client.href("calls").startswith(f"https://{self.service.base}/"))
        self.assertTrue(document["notificationService"]["websocket"]["href"].startswith("wss://"))
        self.assertEqual(list(self.service.state()["sessions"]), ["S1"])
        self.assertNoViolations()

    async def test_session_requests(self):
        client = self.client
        await client.discover()
        session = client.resources["clientManagement"]
        cases = [
            ("POST", client.href("services"), ACTIVATION, proto.ACTIVATION, proto.SERVICES, 204, None),
            ("GET", client.href("calls"), CALL_LIST, None, None, 200, proto.CALLS),
            ("GET", session["refreshClient"]["href"], NO_DOCUMENT, None, None, 204, None),
            ("DELETE", session["terminateClient"]["href"], NO_DOCUMENT, None, None, 204, None),
        ]
        for method, url, accept, document, content_type, status, answer_type in cases:
            with self.subTest(method=method, url=url):
                got = await client.request(method, url, accept, document, content_type)
                self.assertEqual(got[:2], (status, answer_type))
        self.assertNoViolations()
        session = self.service.state()["sessions"]["S1"]
        self.assertEqual((session["activated"], session["call_lists"], session["refreshes"], session["terminated"]),
                         (1, 1, 1, True))


class WebSocketChannel(ServiceTest):
    async def test_discovery_subscribe_and_a_call(self):
        client = self.client
        async with self.websocket_channel() as (receive, send):
            discovery = (await receive())["discovery"]
            self.assertEqual(discovery["version"], "1.0.0")
            self.assertIn("notify", discovery["applications"][0]["services"][0]["capabilities"])
            subscribed, = await send(client.subscribe())
            self.assertEqual(subscribed["subscribed"]["requestId"], "subscribeTelephony1")
            self.assertEqual(subscribed["subscribed"]["results"]["failed"], [])
            await self.call_flow(send, receive)
        self.assertNoViolations()
        self.assertEqual(self.service.state()["sessions"]["S1"]["subscribed"], 1)


class FallbackChannel(ServiceTest):
    arguments = ("--refuse-websocket", "--ping-delay", "1")

    async def test_poll_and_commands(self):
        client = self.client
        await client.discover()
        service = client.resources["notificationService"]
        async with client.http.get(service["websocket"]["href"].replace("wss:", "https:"),
                                   ssl=self.service.tls(), headers={"Upgrade": "websocket"}) as refused:
            self.assertEqual(refused.status, 503)
        poll_headers = {"Accept": proto.EVENT_STREAM, "Cache-Control": "no-cache"}
        async with client.http.get(service["sse"]["href"], ssl=self.service.tls(), headers=poll_headers) as poll:
            self.assertEqual(poll.headers["Content-Type"], proto.EVENT_STREAM)
            (event, message), = await read_events(poll, 1)
            self.assertEqual(event, proto.SSE_NOTIFICATION)
            command_url = message["discovery"]["commandURL"]
            self.assertEqual(message["discovery"]["pingDelay"], 1)

            async def send(envelope, url=command_url):
                status, media_type, answer = await client.request("POST", url, proto.NOTIFICATION_RESULT, envelope,
                                                                  proto.NOTIFICATION_COMMAND)
                self.assertEqual((status, media_type), (200, proto.NOTIFICATION_RESULT))
                return [answer]

            async def receive():
                while True:
                    (event, message), = await read_events(poll, 1)
                    if event == proto.SSE_NOTIFICATION:
                        return message
                    self.assertEqual((event, message), (proto.SSE_PING, None))

            # Before the discovery names the command URL the client posts to the poll's URL.
            subscribed, = await send(client.subscribe(), url=service["sse"]["href"])
            self.assertEqual(subscribed["subscribed"]["requestId"], "subscribeTelephony1")
            await self.call_flow(send, receive)
            self.assertEqual(await read_events(poll, 1), [(proto.SSE_PING, None)])
        self.assertNoViolations()


class Switches(ServiceTest):
    arguments = ("--drop-websocket-after", "0.2", "--fail", "activation=500x1", "--delay", "refresh=0.3")

    async def test_drop_fail_and_delay(self):
        client = self.client
        await client.discover()
        socket_url = client.resources["notificationService"]["websocket"]["href"]
        for dropped in (True, False):
            async with client.http.ws_connect(socket_url, ssl=self.service.tls()) as websocket:
                self.assertIn("discovery", json.loads(await websocket.receive_str(timeout=10)))
                if dropped:
                    closing = await websocket.receive(timeout=10)
                    self.assertEqual((closing.type, closing.data), (aiohttp.WSMsgType.CLOSE, 1001))
        channels = self.service.state()["sessions"]["S1"]["channels"]
        self.assertEqual([channel["dropped"] for channel in channels], [True, False])

        activation = ("POST", client.href("services"), ACTIVATION, proto.ACTIVATION, proto.SERVICES)
        self.assertEqual((await client.request(*activation))[:2], (500, proto.ERROR))
        self.assertEqual((await client.request(*activation))[:2], (204, None))

        started = time.monotonic()
        refresh = client.resources["clientManagement"]["refreshClient"]["href"]
        self.assertEqual((await client.request("GET", refresh, NO_DOCUMENT))[0], 204)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

        # The first subscription goes through, the next one is refused, then they go through again.
        self.service.switches(fail=["subscribe=403000x1+1"])
        async with client.http.ws_connect(socket_url, ssl=self.service.tls()) as websocket:
            await websocket.receive_str(timeout=10)
            failed = []
            for _ in range(3):
                await websocket.send_str(proto.compact(client.subscribe()))
                results = json.loads(await websocket.receive_str(timeout=10))["subscribed"]["results"]
                failed.append([entry["error"]["errorCode"] for entry in results["failed"]])
            self.assertEqual(failed, [[], [403000], []])
        self.assertNoViolations()


class Violations(ServiceTest):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.arguments = ("--dir", self.directory.name)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.directory.cleanup()

    async def test_each_violation_is_recorded(self):
        client = self.client
        await client.discover()
        calls, services = client.href("calls"), client.href("services")
        activation = proto.compact(proto.ACTIVATION)
        cases = [
            ("wrong media type", "POST", services, {"Accept": ACTIVATION, "Content-Type": proto.CALL_ACTION},
             activation, "wrong media type in Content-Type"),
            ("charset", "POST", services, {"Accept": ACTIVATION, "Content-Type": proto.SERVICES + "; charset=utf-8"},
             activation, "parameter in Content-Type"),
            ("missing Accept", "GET", calls, {}, None, "missing header Accept"),
            ("token outside discovery", "GET", calls, {"Accept": CALL_LIST, "Authorization": f"YBQToken {TOKEN}"},
             None, "Authorization header outside resource discovery"),
            ("unknown channel message", "POST", client.resources["notificationService"]["sse"]["href"],
             {"Accept": proto.NOTIFICATION_RESULT, "Content-Type": proto.NOTIFICATION_COMMAND},
             '{"unsubscribe":{"version":"1"}}', "unknown channel message type unsubscribe"),
        ]
        for name, method, url, headers, body, expected in cases:
            with self.subTest(name):
                before = len(self.service.state()["violations"])
                async with client.http.request(method, url, data=body, headers=headers, ssl=self.service.tls(),
                                               skip_auto_headers=["Accept", "Content-Type"]) as answer:
                    await answer.read()
                texts = [entry["text"] for entry in self.service.state()["violations"][before:]]
                self.assertTrue(any(text.startswith(expected) for text in texts), texts)
        recorded = self.service.state()["violations"]
        self.assertNotIn(TOKEN, json.dumps(recorded), "a violation record shows the token")
        self.assertEqual(self.service.wait_exit(), 3)
        with open(os.path.join(self.directory.name, "violations.jsonl"), encoding="utf-8") as lines:
            self.assertEqual([json.loads(line) for line in lines], recorded)


class Lifetime(unittest.TestCase):
    def test_stops_by_itself_without_violations(self):
        with RunningService(TOKEN, lifetime=1) as service:
            self.assertEqual(service.process.wait(timeout=15), 0)


class MidCall(ServiceTest):
    arguments = ("--refuse-reoffer", "409x1", "--reoffer")

    async def test_reoffers_refusals_and_the_services_own_offer(self):
        client = self.client
        async with self.websocket_channel() as (receive, send):
            await receive()
            await send(client.subscribe())
            status, _, call = await client.request("POST", client.href("calls"), CREATE_CALL,
                                                   {"audioChannel": {"channelId": "a-1", "state": "ENABLE"}},
                                                   proto.CALL_PREFERENCES)
            cid = call["callId"]
            await receive()
            offer = {"action": "INITIAL_MEDIA", "actionDetails": {"sdp": OFFER, "sdpType": "OFFER"}}
            await send(client.notify("createMediaResponse", cid, offer))
            await receive()
            await send(client.notify("processMediaResponse", cid, {"action": "INITIAL_MEDIA"}))
            types = [contents_of(await receive())["messageType"] for _ in range(3)]
            self.assertEqual(types, ["callRinging", "callEstablished", "processMediaRequest"])

            # The first re-offer meets a conflict and the service's own offer; the second goes through.
            await send(client.notify("processMediaRequest", cid, {"action": "HOLD"}))
            failure = contents_of(await receive())
            self.assertEqual(failure["messageType"], "callFailure")
            self.assertEqual(json.loads(failure["messageData"])["error"][0]["errorCode"], 409)
            service_offer = await receive()
            self.assertEqual(action_of(service_offer)["actionDetails"]["sdpType"], "OFFER")
            self.assertIn("o=- 1 3 ", action_of(service_offer)["actionDetails"]["sdp"])
            answer = {"action": "UPDATE_VIDEO", "actionDetails": {"sdp": OFFER, "sdpType": "ANSWER"}}
            await send(client.notify("processMediaResponse", cid, answer))
            await send(client.notify("processMediaRequest", cid, {"action": "HOLD"}))
            self.assertEqual(action_of(await receive()), {"action": "HOLD"})
            held_offer = OFFER.replace("a=rtpmap:0", "c=IN IP4 127.0.0.2\r\na=sendonly\r\na=rtpmap:0")
            held = {"action": "HOLD", "actionDetails": {"sdp": held_offer, "sdpType": "OFFER"}}
            await send(client.notify("processMediaResponse", cid, held))
            reanswer = action_of(await receive())["actionDetails"]["sdp"]
            self.assertIn("a=recvonly", reanswer)
        media = self.service.state()["sessions"]["S1"]["media"][cid]
        self.assertEqual(media["reoffers"], [{"action": "HOLD", "directions": ["sendonly"], "address": "127.0.0.2"}])
        self.assertEqual(media["answers"], [{"action": "UPDATE_VIDEO", "directions": ["sendrecv"]}])
        self.assertNoViolations()


class Answers(unittest.TestCase):
    def test_each_offered_direction_is_answered_by_its_counterpart(self):
        for offered, answered in proto.ANSWER_DIRECTIONS.items():
            with self.subTest(offered=offered):
                offer = OFFER.replace("a=rtpmap:0", f"a={offered}\r\na=rtpmap:0")
                self.assertEqual(proto.media_directions(proto.answer_sdp(offer)), [answered])

    SRTP_OFFER = ("v=0\r\no=- 5 5 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 5004 RTP/SAVP 0\r\n"
                  "a=rtpmap:0 PCMU/8000\r\na=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:OFFERKEY\r\n"
                  "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:OTHERKEY\r\n")

    def test_an_srtp_offer_is_answered_with_a_key_of_the_service(self):
        answer = proto.answer_sdp(self.SRTP_OFFER)
        crypto = [line for line in answer.split("\r\n") if line.startswith("a=crypto:")]
        self.assertEqual(len(crypto), 1)
        self.assertRegex(crypto[0], r"^a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:[A-Za-z0-9+/]{40}$")
        self.assertNotIn("OFFERKEY", answer)
        self.assertNotIn("a=crypto:", proto.answer_sdp(self.SRTP_OFFER, crypto=False))


class Vocabulary(unittest.TestCase):
    def test_texts_match_the_client(self):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "provider", "http",
                              "protocol", "HTTPJSONKeys.h")
        client = {}
        with open(header, encoding="utf-8") as text:
            for name, value in re.findall(r'inline constexpr char (k\w+)\[\] = "([^"]*)";', text.read()):
                client.setdefault(name, set()).add(value)
        ours = {
            "kResources": proto.RESOURCES, "kServices": proto.SERVICES, "kCalls": proto.CALLS, "kCall": proto.CALL,
            "kCallPreferences": proto.CALL_PREFERENCES, "kCallAction": proto.CALL_ACTION, "kError": proto.ERROR,
            "kNotificationCommand": proto.NOTIFICATION_COMMAND, "kNotificationResult": proto.NOTIFICATION_RESULT,
            "kEventStream": proto.EVENT_STREAM, "kSSEEventNotification": proto.SSE_NOTIFICATION,
            "kSSEEventPing": proto.SSE_PING, "kRMX": proto.APPLICATION, "kServiceTelephony": proto.TELEPHONY,
        }
        for name, text in ours.items():
            with self.subTest(name):
                self.assertIn(text, client.get(name, set()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
