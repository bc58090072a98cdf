/*
 * Tests the kit's network client, made by makeNetwork, and the CurlTransport under it, against
 * loopback servers running in the test process. LoopbackHttpServer answers scripted responses and
 * records requests. LoopbackRawServer either relays to it, keeping the exact bytes the client
 * sent, or misbehaves in a chosen mode. Completions collects each request's outcome, including
 * whether the handler ran on the given queue and after the call returned. The tests cover gzip
 * bodies and headers, status and redirect handling, transport failures, response size caps,
 * teardown with requests in flight, TLS trust through ConnectTo, and logging.
 */
#include "LoopbackHttpServer.h"
#include "LoopbackRawServer.h"
#include "NetworkTestSupport.h"
#include "ProgressWait.h"
#include "TestCertificates.h"
#include "kit/core/Gzip.h"
#include "kit/core/KitContext.h"
#include "kit/core/network/CurlTransport.h"
#include "platform/concurrency/WorkStop.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

namespace kit {
namespace {

using platform::testing::LoopbackHttpServer;
using platform::testing::LoopbackRawServer;
using platform::testing::ScriptedResponse;
using testing::Completions;
using ::testing::HasSubstr;
using testing::NetworkTest;

// Copies the text's bytes as they stand with no terminator, so bytes("abc") is three bytes.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// One raw HTTP request as a client sent it.
struct RawRequest {
    // The first line of the head, for example "POST /upload HTTP/1.1".
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // Linear search where the first match wins; name must be given in lower case, because parseRaw
    // stores names lowered.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [field, value] : headers) {
            if (field == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// Splits the request at the first blank line. In the head, the first line becomes the request
// line, and every later line containing a colon becomes a lower-cased name plus a value with
// leading spaces removed; lines without a colon are skipped. Everything after the blank line is
// the body.
RawRequest parseRaw(const std::string& raw) {
    RawRequest request;
    const auto headEnd = raw.find("\r\n\r\n");
    // A missing blank line fails the test, but parsing still goes on: head is then the whole text
    // and the body stays empty.
    EXPECT_NE(headEnd, std::string::npos) << raw;
    const std::string head = raw.substr(0, headEnd);
    std::size_t start = 0;
    bool first = true;
    // The "<=" lets a last line without a trailing CRLF be read. end is clamped to head.size(), so
    // start then jumps past it and the loop ends. For example, with head "GET / HTTP/1.1\r\nA: 1",
    // lines start at 0 and 16, and start becomes 22 > 20.
    while (start <= head.size()) {
        const auto end = std::min(head.find("\r\n", start), head.size());
        const std::string line = head.substr(start, end - start);
        if (first) {
            request.requestLine = line;
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) {
                // The cast to unsigned char keeps std::tolower from receiving a negative char,
                // which it does not accept.
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(name, value);
        }
        start = end + 2;
    }
    request.body = headEnd == std::string::npos ? "" : raw.substr(headEnd + 4);
    return request;
}

// What `gzip -dc` makes of `compressed`.
std::string gunzipWithTool(const std::filesystem::path& directory, const std::string& compressed) {
    // Writes the bytes to a file under directory and reads the tool's standard output through a
    // pipe. The result is empty if popen fails.
    const auto file = directory / "body.gz";
    // The temporary ofstream is closed at the end of this statement, so the file is complete
    // before gzip reads it.
    std::ofstream(file, std::ios::binary) << compressed;
    std::string output;
    if (std::FILE* pipe = ::popen(("gzip -dc '" + file.string() + "'").c_str(), "r")) {
        char buffer[256];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, read);
        }
        // A nonzero exit status, for example on data that is not gzip, fails the test.
        EXPECT_EQ(::pclose(pipe), 0);
    }
    return output;
}

// Binds a socket to port 0 on loopback so the kernel picks a free port, reads that port back, then
// closes the socket without ever listening, so a connection made there soon after is refused.
int refusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);  // never listened on: connections are refused
    return ntohs(address.sin_port);
}

// A POST sent through the relay: the server checks the parsed request and the relay checks the
// exact bytes. The caller's Content-Type is replaced by the form type, the body is gzipped and
// sent with a Content-Length and no Expect header, and the completion runs on the given queue.
TEST_F(NetworkTest, PostSendsTheGzippedBodyWithTheFormHeaders) {
    LoopbackHttpServer server;
    server.script("/upload", {{200, {}, "ok"}});
    // Sits between client and server, so clientBytes() holds the raw bytes of each connection the
    // client opened.
    LoopbackRawServer relay(LoopbackRawServer::Mode::relay, server.port());
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    Completions completions;
    const std::string sessionID =
        network->postURL(relay.baseUrl() + "/upload", {{"Content-Type", "text/plain"}, {"X-A", "1"}}, bytes("abc"),
                         completions.queue(), false, completions.handler());
    EXPECT_THAT(sessionID, ::testing::StartsWith("com.lmu.network.background-upload-"));
    const auto outcome = completions.single();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 200);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(std::string(outcome.data.begin(), outcome.data.end()), "ok");
    EXPECT_TRUE(outcome.onGivenQueue);

    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].header("content-encoding"), "gzip");
    EXPECT_EQ(recorded[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(recorded[0].header("x-a"), "1");
    // headers here is the server's own record, so the count shows the Expect header was never
    // sent.
    EXPECT_EQ(recorded[0].headers.count("expect"), 0u);

    const auto raw = relay.clientBytes();
    ASSERT_EQ(raw.size(), 1u);
    const RawRequest request = parseRaw(raw[0]);
    EXPECT_EQ(request.requestLine, "POST /upload HTTP/1.1");
    EXPECT_EQ(request.header("content-length"), std::to_string(request.body.size()));
    EXPECT_FALSE(request.header("expect"));
    ASSERT_GE(request.body.size(), 2u);
    // Every gzip stream begins with these two bytes.
    EXPECT_EQ(static_cast<unsigned char>(request.body[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(request.body[1]), 0x8b);
    // Decoding with the separate gzip tool shows the body is a standard gzip stream, not one only
    // the kit's own code can read.
    EXPECT_EQ(gunzipWithTool(root(), request.body), "abc");
}

// An empty POST still goes out gzip-encoded, with Content-Length 0 and no body bytes. A GET
// carries the caller's headers and neither a length nor an encoding.
TEST_F(NetworkTest, EmptyPayloadAndGetSendNoBody) {
    LoopbackHttpServer server;
    server.setDefaultResponse({200, {}, ""});
    LoopbackRawServer relay(LoopbackRawServer::Mode::relay, server.port());
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    Completions post;
    network->postURL(relay.baseUrl() + "/empty", {}, {}, post.queue(), false, post.handler());
    EXPECT_FALSE(post.single().error);
    Completions get;
    network->getURL(relay.baseUrl() + "/get", {{"X-B", "2"}, {"If-None-Match", "\"e1\""}}, get.queue(), false,
                    get.handler());
    EXPECT_FALSE(get.single().error);

    const auto raw = relay.clientBytes();
    std::string all;
    // The two requests may share one kept-alive connection or use two, so all connections are
    // joined and then split where the GET's request line begins.
    for (const auto& connection : raw) {
        all += connection;
    }
    const auto split = all.find("GET /get");
    ASSERT_NE(split, std::string::npos) << all;
    const RawRequest emptyPost = parseRaw(all.substr(0, split));
    EXPECT_EQ(emptyPost.requestLine, "POST /empty HTTP/1.1");
    EXPECT_EQ(emptyPost.header("content-length"), "0");
    EXPECT_EQ(emptyPost.header("content-encoding"), "gzip");
    EXPECT_EQ(emptyPost.body, "");
    const RawRequest plainGet = parseRaw(all.substr(split));
    EXPECT_EQ(plainGet.requestLine, "GET /get HTTP/1.1");
    EXPECT_EQ(plainGet.header("x-b"), "2");
    EXPECT_EQ(plainGet.header("if-none-match"), "\"e1\"");
    EXPECT_FALSE(plainGet.header("content-length"));
    EXPECT_FALSE(plainGet.header("content-encoding"));
    EXPECT_EQ(plainGet.body, "");
}

TEST_F(NetworkTest, AnswersOfEveryStatusAreDeliveredWithoutError) {
    struct Row {
        int status;
        std::string location;  // of the first answer; empty: none
        int expectedStatus;    // of the answer delivered
        std::size_t expectedRequests;
        std::string secondMethod;  // of the second request, if any
    };
    // Every status reaches the handler as a response, not an error. Only 303 and 308 to a relative
    // Location are followed: 303 turns into a GET without a body, and 308 repeats the POST with
    // its body. Other redirects, and a 303 to a file URL, come back unfollowed. A 308 looping to
    // /start stops after 11 requests, the first plus ten follows, and delivers the 308.
    const Row rows[] = {
        {200, "", 200, 1, ""},
        {204, "", 204, 1, ""},
        {304, "", 304, 1, ""},
        {404, "", 404, 1, ""},
        {500, "", 500, 1, ""},
        {300, "/next", 300, 1, ""},
        {301, "/next", 301, 1, ""},
        {302, "/next", 302, 1, ""},
        {307, "/next", 307, 1, ""},
        {303, "/next", 200, 2, "GET"},
        {308, "/next", 200, 2, "POST"},
        {303, "file:///etc/hostname", 303, 1, ""},
        {308, "/start", 308, 11, "POST"},  // a loop
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.status << " to " << row.location);
        // A fresh server and client per row, so the recorded requests count only this row's
        // traffic.
        LoopbackHttpServer server;
        ScriptedResponse first{row.status, {}, "first"};
        if (!row.location.empty()) {
            first.headers.emplace_back("Location", row.location);
        }
        server.script("/start", {first});
        server.script("/next", {{200, {}, "second"}});
        auto network = makeNetwork();
        ASSERT_TRUE(network);
        Completions completions;
        network->postURL(server.baseUrl() + "/start", bytes("payload"), completions.queue(), false,
                         completions.handler());
        const auto outcome = completions.single();
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode, row.expectedStatus);
        EXPECT_FALSE(outcome.error);
        const auto recorded = server.requests();
        EXPECT_EQ(recorded.size(), row.expectedRequests);
        if (recorded.size() >= 2) {
            EXPECT_EQ(recorded[1].method, row.secondMethod);
            // A followed 308 must resend "payload", while a 303's GET must send nothing.
            EXPECT_EQ(recorded[1].body, row.secondMethod == "POST" ? "payload" : "");
        }
        // No upload may still be counted as in progress once the completion has run.
        EXPECT_FALSE(network->hasUploadInProgress());
    }
}

// An empty URL fails before any request is made. The session ID is empty, the error carries code 1
// in the kit's own domain with a Context string, and it is delivered on the given queue.
TEST_F(NetworkTest, EmptyUrlFailsWithCodeOneOnTheGivenQueueAfterTheCallReturned) {
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    for (const bool post : {true, false}) {
        Completions completions;
        // The call is bracketed by holdUntilCallReturned and callReturned, and afterCallReturned
        // is checked below, even though this failure is known inside the call itself.
        completions.holdUntilCallReturned();
        const std::string sessionID =
            post ? network->postURL("", bytes("abc"), completions.queue(), false, completions.handler())
                 : network->getURL("", {}, completions.queue(), false, completions.handler());
        completions.callReturned();
        EXPECT_EQ(sessionID, "");
        const auto outcome = completions.single();
        EXPECT_FALSE(outcome.response);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), "com.lmu.network.ErrorDomain");
        EXPECT_EQ(outcome.error->code(), 1);
        const platform::Value* context = outcome.error->userInfo().find("Context");
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->isString());
        EXPECT_EQ(*context->asString(), "Failed to create network request");
        EXPECT_TRUE(outcome.onGivenQueue);
        EXPECT_TRUE(outcome.afterCallReturned);
    }
}

// A timeout, a body shorter than announced and a refused connection each give an error from
// outside the kit's domain and no response. That error is still delivered on the given queue after
// the call returned.
TEST_F(NetworkTest, TransportFailuresGiveAnErrorAndNoResponse) {
    LoopbackHttpServer slow;
    // Answered only when the test ends, long past the client's half second.
    slow.setDefaultResponse({200, {}, "late", std::chrono::minutes(10)});
    LoopbackRawServer truncated(LoopbackRawServer::Mode::truncatedBody);
    struct Row {
        std::string name;
        std::string url;
        double timeout;
    };
    const Row rows[] = {
        {"delay past the timeout", slow.baseUrl() + "/slow", 0.5},
        {"body shorter than announced", truncated.baseUrl() + "/cut", 10},
        {"refused port", "http://127.0.0.1:" + std::to_string(refusedPort()) + "/", 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto network = makeNetwork();
        ASSERT_TRUE(network);
        // Only the slow row's 0.5 s matters here; the other rows fail before their 10 s run out.
        network->setTimeoutInterval(row.timeout);
        Completions completions;
        completions.holdUntilCallReturned();
        network->getURL(row.url, {}, completions.queue(), false, completions.handler());
        completions.callReturned();
        const auto outcome = completions.single();
        EXPECT_FALSE(outcome.response);
        ASSERT_TRUE(outcome.error);
        EXPECT_NE(outcome.error->domain(), "com.lmu.network.ErrorDomain");
        EXPECT_TRUE(outcome.onGivenQueue);
        EXPECT_TRUE(outcome.afterCallReturned);
        EXPECT_FALSE(network->hasUploadInProgress());
    }
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. Being a peak, it never
// falls between two readings.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An answer over the cap must fail, with the cap in the message and without memory growing by the
// answer's size. An announced length over the cap gives code 63, and a stream cut off at the cap
// gives code 23.
TEST_F(NetworkTest, AnswersPastTheCapFailWithoutTakingTheirLengthInMemory) {
    LoopbackRawServer declared(LoopbackRawServer::Mode::hugeDeclaredBody);
    LoopbackRawServer endless(LoopbackRawServer::Mode::endlessBody);
    struct Row {
        std::string name;
        std::string url;
        std::size_t cap;
        int code;  // the announced length is refused before any body byte; a stream is cut at the cap
    };
    const Row rows[] = {
        {"2 GiB announced, 1 MiB cap", declared.baseUrl() + "/config", std::size_t{1} << 20, 63},
        {"endless stream, 1 MiB cap", endless.baseUrl() + "/config", std::size_t{1} << 20, 23},
        {"2 GiB announced, 64 KiB cap", declared.baseUrl() + "/upload", std::size_t{64} << 10, 63},
        {"endless stream, 64 KiB cap", endless.baseUrl() + "/upload", std::size_t{64} << 10, 23},
    };
    const long before = peakResidentKilobytes();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto network = makeNetwork();
        ASSERT_TRUE(network);
        Completions completions;
        network->getURL(row.url, {}, completions.queue(), false, completions.handler(), row.cap);
        const auto outcome = completions.single();
        EXPECT_FALSE(outcome.response);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), row.code);
        EXPECT_EQ(std::string(outcome.error->what()),
                  "Response body larger than " + std::to_string(row.cap) + " bytes");
    }
    // Over all four rows the peak may grow by under 8 * 1024 KiB, that is 8 MiB, far below a
    // single 2 GiB answer, so no refused body was buffered whole.
    const long grown = peakResidentKilobytes() - before;
    std::printf("peak resident size grew by %ld KiB over the refused answers\n", grown);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory grows with every allocation: measured in
    // plain builds only.
    EXPECT_LT(grown, 8 * 1024);
#endif
}

// A reply whose status alone counts (an upload's): whatever follows the
// head, too long, expanding past the cap, broken off or dripping, the
// answer is delivered with its status; a 2xx at its head without the body,
// another with the body up to the cap.
TEST_F(NetworkTest, WhenOnlyTheStatusCountsTheBodyIsCutAtTheCapAndNeverFailsTheAnswer) {
    constexpr std::size_t kCap = std::size_t{64} << 10;
    // 50 MiB of a single repeated byte gzips to a small body that would expand far past the 64 KiB
    // cap.
    const auto expanding = kit::lmu_dataByGzippingData(std::vector<std::uint8_t>(std::size_t{50} << 20, 'z'));
    ASSERT_TRUE(expanding && *expanding);
    LoopbackHttpServer server;
    server.script("/long", {{200, {}, std::string(100000, 'b')}});
    server.script("/refused", {{500, {}, std::string(100000, 'b')}});
    server.script("/expanding",
                  {{200, {{"Content-Encoding", "gzip"}}, std::string((*expanding)->begin(), (*expanding)->end())}});
    // 100 s of body at this pace: far past the network timeout.
    server.script("/drip", {{200, {}, std::string(1000, 'd'), {}, false, std::chrono::milliseconds(100)}});
    LoopbackRawServer declared(LoopbackRawServer::Mode::hugeDeclaredBody);
    LoopbackRawServer endless(LoopbackRawServer::Mode::endlessBody);
    LoopbackRawServer truncated(LoopbackRawServer::Mode::truncatedBody);
    struct Row {
        std::string name;
        std::string url;
        int status;
        std::size_t bodyLength;
    };
    // Only the 500 row keeps a body, cut to kCap = 65,536 of its 100,000 bytes. Every 2xx row
    // delivers no bytes at all, whatever followed its head.
    const Row rows[] = {
        {"200 and 100,000 bytes", server.baseUrl() + "/long", 200, 0},
        {"500 and 100,000 bytes", server.baseUrl() + "/refused", 500, kCap},
        {"200 and gzip expanding to 50 MiB", server.baseUrl() + "/expanding", 200, 0},
        {"200 and a dripping body", server.baseUrl() + "/drip", 200, 0},
        {"200 and 2 GiB announced", declared.baseUrl() + "/a", 200, 0},
        {"200 and an endless stream", endless.baseUrl() + "/a", 200, 0},
        {"200 and a body shorter than announced", truncated.baseUrl() + "/a", 200, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto network = makeNetwork();
        ASSERT_TRUE(network);
        // The drip row's body would take 100 s, longer than this 30 s timeout, yet every row
        // expects no error.
        network->setTimeoutInterval(30);
        Completions completions;
        network->postURL(row.url, {}, bytes("batch"), completions.queue(), false, completions.handler(), kCap,
                         ResponseBody::statusDecides);
        const auto outcome = completions.single();
        EXPECT_FALSE(outcome.error);
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode, row.status);
        EXPECT_EQ(outcome.data.size(), row.bodyLength);
        EXPECT_FALSE(network->hasUploadInProgress());
    }

    // With nothing answered there is no status: still a transport error.
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    Completions completions;
    network->postURL("http://127.0.0.1:" + std::to_string(refusedPort()) + "/a", {}, bytes("batch"),
                     completions.queue(), false, completions.handler(), kCap, ResponseBody::statusDecides);
    const auto outcome = completions.single();
    EXPECT_FALSE(outcome.response);
    EXPECT_TRUE(outcome.error);
}

// Destroying the client while a POST and a GET wait on a stalled server must drop both of their
// completions.
TEST_F(NetworkTest, ClientDestroyedMidRequestCallsNothing) {
    LoopbackHttpServer server;
    // Answered only when the test ends: nothing may reach the completions.
    server.setDefaultResponse({200, {}, "late", std::chrono::minutes(10)});
    Completions completions;
    {
        auto network = makeNetwork();
        ASSERT_TRUE(network);
        network->postURL(server.baseUrl() + "/upload", bytes("abc"), completions.queue(), false, completions.handler());
        network->getURL(server.baseUrl() + "/config", {}, completions.queue(), false, completions.handler());
        // Waits until the server has received a request, so the client is destroyed with a
        // transfer really in flight.
        ASSERT_TRUE(server.waitForRequests(1)) << "no request came";
    }
    // A window to see a late call in: a slower machine can only miss one,
    // never make this fail.
    EXPECT_FALSE(completions.arriveWithin(1, std::chrono::milliseconds(900)));
}

// 200 POSTs against a server that resets each connection must all complete with an error and no
// response, and then no upload may remain in progress.
TEST_F(NetworkTest, FastFailuresOnAnotherQueueLeaveNoRequestInFlight) {
    LoopbackRawServer resetting(LoopbackRawServer::Mode::reset);
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    Completions completions;
    constexpr std::size_t kRequests = 200;
    for (std::size_t index = 0; index < kRequests; ++index) {
        network->postURL(resetting.baseUrl() + "/upload", bytes("abc"), completions.queue(), false,
                         completions.handler());
    }
    // On failure, reports how many of the 200 completions arrived.
    ASSERT_TRUE(completions.waitFor(kRequests)) << completions.outcomes().size() << " of " << kRequests << " completed";
    for (const auto& outcome : completions.outcomes()) {
        EXPECT_FALSE(outcome.response);
        EXPECT_TRUE(outcome.error);
    }
    EXPECT_FALSE(network->hasUploadInProgress());
}

// The last owner of a transport may let go of it in a completion, on the
// network thread, while a stop (a kit context ending) is joining that very
// thread: the transport ends there and the stop still finishes.
TEST_F(NetworkTest, ATransportReleasedInItsCompletionDuringAStopLetsTheStopFinish) {
    LoopbackHttpServer server;
    server.script("/config", {{200, {}, "configuration"}});
    // The transport sits in a shared unique_ptr that the completion also captures. The completion
    // can then destroy the transport by resetting it, and the test can check afterwards that it
    // did.
    auto owner = std::make_shared<std::unique_ptr<CurlTransport>>(std::make_unique<CurlTransport>());
    std::promise<void> completed;
    TransportRequest request;
    request.url = server.baseUrl() + "/config";
    // The completion first signals it ran, then waits until work is stopped, then sleeps, and only
    // then destroys the transport. This order puts the destruction inside stopAllWork's join.
    ASSERT_TRUE((*owner)->start(std::move(request), [owner, &completed](TransportResult) {
        completed.set_value();
        (void)platform::testing::eventuallyWhileWorking([] { return platform::workStopped(); });
        // Time for the stop to reach the join, so the transport ends under it;
        // a stop slower to get there only lets the test pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        owner->reset();
    }));
    ASSERT_TRUE(platform::testing::readyWhileWorking(completed.get_future())) << "the request never completed";
    platform::stopAllWork();  // hung here when the transport waited for the stop's join lock
    platform::resumeAllWork();
    // The completion ran to its end and the transport is gone.
    EXPECT_FALSE(*owner);
}

// A request's session can be let go last on the network thread while its
// kit context ends: here its transport ended in the completion, during the
// context's stop, so the stop does not join that thread. What the session
// touches then must be its own, never a service the context frees.
TEST_F(NetworkTest, ASessionLetGoOnTheNetworkThreadWhileItsContextEndsTouchesNothingTheContextFrees) {
    // Stopped before the transport: lets the completion end the transport,
    // then waits until it has.
    struct Gate final : platform::Stoppable {
        std::promise<void> completed;
        std::promise<void> stopping;
        std::promise<void> transportEnded;
        std::shared_future<void> stoppingSeen = stopping.get_future().share();
        std::future<void> transportEndedSeen = transportEnded.get_future();
        bool stopped = false;  // stop thread only

        // Runs only once, since a second call returns at once. It tells the completion the stop
        // has begun, then blocks until the completion has destroyed the transport, so the
        // transport ends while the stop is under way.
        void stopAndJoin() override {
            if (std::exchange(stopped, true)) {
                return;
            }
            stopping.set_value();
            EXPECT_TRUE(platform::testing::readyWhileWorking(transportEndedSeen)) << "the transport never ended";
        }
    };
    LoopbackHttpServer server;
    server.setDefaultResponse({200, {}, "configuration"});
    // The window is a few instructions wide; a race checker sees it in one
    // round or another.
    for (int round = 0; round < 20; ++round) {
        // A fresh KitContext per round; resetting it below is what ends the context.
        auto context = std::make_unique<KitContext>();
        auto gate = std::make_shared<Gate>();
        platform::registerStoppable(gate);
        auto owner = std::make_shared<std::unique_ptr<CurlTransport>>(std::make_unique<CurlTransport>());
        // The session borrows the transport through **owner and has no logger delegate.
        auto session = std::make_shared<LMUNetworkURLSession>(std::weak_ptr<LMUNetworkLoggerDelegate>(), **owner);
        TransportRequest request;
        request.url = server.baseUrl() + "/config";
        // The completion signals it ran, waits for the stop to begin, destroys the transport on
        // the network thread, and then signals that the transport ended, which releases
        // Gate::stopAndJoin.
        const std::string sessionID = session->sessionIDFromAsyncGETRequest(
            std::move(request),
            [owner, gate](std::optional<HTTPURLResponse>, std::vector<std::uint8_t>, std::optional<platform::Error>) {
                gate->completed.set_value();
                EXPECT_TRUE(platform::testing::readyWhileWorking(gate->stoppingSeen)) << "the stop never came";
                owner->reset();  // on its own thread with work stopped: the thread is let go, not joined
                gate->transportEnded.set_value();
            });
        ASSERT_FALSE(sessionID.empty());
        session.reset();  // the transfer holds the last reference now
        ASSERT_TRUE(platform::testing::readyWhileWorking(gate->completed.get_future()))
            << "the request never completed";
        // Ending the context reaches the Gate, which holds the stop until the completion has reset
        // the transport.
        context.reset();
        EXPECT_FALSE(*owner);
        // Once the transfer has ended, its session ID no longer finds a fetcher.
        EXPECT_FALSE(LMUNetworkURLSession::fetcherWithSessionIdentifier(sessionID));
    }
}

// A TLS server on loopback for "collect.test.invalid", with its certificates
// and the ConnectTo entry that leads the name to it.
struct TlsLoopback {
    // Members are initialised in declaration order: certificates, then the server from their
    // files, then connectTo from the server's port. The declarations below must keep that order.
    // connectTo sends port 443 of the name to the loopback port.
    explicit TlsLoopback(const std::filesystem::path& folder)
        : certificates(platform::testing::makeTestCertificates(folder, {"collect.test.invalid"})),
          server(platform::testing::LoopbackTlsFiles{certificates.certificateFile.string(),
                                                     certificates.privateKeyFile.string()}),
          connectTo("collect.test.invalid:443:127.0.0.1:" + std::to_string(server.port())) {}

    platform::testing::TestCertificates certificates;
    LoopbackHttpServer server;
    std::string connectTo;
};

// With the test CA trusted and the name led to loopback, the HTTPS GET succeeds. The Host header
// keeps the name from the URL, not the loopback address.
TEST_F(NetworkTest, TrustedServerIsReachedThroughConnectTo) {
    TlsLoopback tls(root());
    tls.server.script("/config", {{200, {}, "configuration"}});

    // As a test's endpoints resource would give them.
    const auto endpoints = kit::Endpoints::fromDictionary(platform::Value(platform::Value::Dictionary{
        {"CAFile", tls.certificates.caFile.string()},
        {"ConnectTo", platform::Value(platform::Value::Array{tls.connectTo})},
    }));
    auto trusting = makeNetwork(kit::TransportOptions::fromEndpoints(endpoints));
    ASSERT_TRUE(trusting);
    Completions completions;
    trusting->getURL("https://collect.test.invalid/config", {}, completions.queue(), false, completions.handler());
    const auto outcome = completions.single();
    ASSERT_TRUE(outcome.response) << (outcome.error ? outcome.error->what() : "");
    EXPECT_EQ(outcome.response->statusCode, 200);
    EXPECT_EQ(std::string(outcome.data.begin(), outcome.data.end()), "configuration");
    const auto recorded = tls.server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].header("host"), "collect.test.invalid");
}

// Fetches the config page through `network`, which logs to a recorder
// meanwhile: what it answered, and the recorder.
std::pair<testing::Outcome, std::shared_ptr<testing::RecordingLoggerDelegate>> fetchConfigLogged(LMUNetwork& network) {
    auto logger = std::make_shared<testing::RecordingLoggerDelegate>();
    // setLoggerDelegate takes a weak pointer, so the shared_ptr returned with the outcome is what
    // keeps the recorder alive.
    network.setLoggerDelegate(logger);
    Completions completions;
    network.getURL("https://collect.test.invalid/config", {}, completions.queue(), false, completions.handler());
    return {completions.single(), logger};
}

TEST_F(NetworkTest, UntrustedServerFailsAndLogsTheCancelledChallenge) {
    TlsLoopback tls(root());
    // The ConnectTo entry only, with no CA file given, so the test certificate is not trusted.
    auto network = makeNetwork({"", {tls.connectTo}});
    ASSERT_TRUE(network);
    const auto [outcome, logger] = fetchConfigLogged(*network);
    EXPECT_FALSE(outcome.response);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(logger->hasCode(901006));
    EXPECT_TRUE(logger->hasCode(901007));
    EXPECT_TRUE(logger->hasCode(901017));
    EXPECT_FALSE(logger->hasCode(901008));
    // The server never saw an HTTP request, so the connection ended before any request was sent.
    EXPECT_TRUE(tls.server.requests().empty());
}

// A check that cannot run is no refusal: with the CA store unreadable no
// peer was asked for its certificate.
TEST_F(NetworkTest, AnUnreadableCAStoreLeavesTheServerTrustUnevaluated) {
    TlsLoopback tls(root());
    tls.server.script("/config", {{200, {}, "configuration"}});
    // The two cases expect disjoint code sets: 901008 and 901017 for the missing CA file, and
    // 901006 for the trusted one. Only the trusted case gets a response.
    const struct {
        const char* label;
        std::string caFile;
        bool answered;
        std::vector<int> logged;
        std::vector<int> notLogged;
    } cases[] = {
        {"unreadable", (root() / "missing-ca.pem").string(), false, {901008, 901017}, {901006, 901007}},
        {"trusted", tls.certificates.caFile.string(), true, {901006}, {901007, 901008, 901017}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        auto network = makeNetwork({testCase.caFile, {tls.connectTo}});
        ASSERT_TRUE(network);
        const auto [outcome, logger] = fetchConfigLogged(*network);
        EXPECT_EQ(outcome.response.has_value(), testCase.answered);
        for (const int code : testCase.logged) {
            EXPECT_TRUE(logger->hasCode(code)) << code;
        }
        for (const int code : testCase.notLogged) {
            EXPECT_FALSE(logger->hasCode(code)) << code;
        }
        // Each 901008 line must be an error with two contexts, the second being the URL requested.
        for (const auto& line : logger->lines()) {
            if (line.code == 901008) {
                EXPECT_EQ(line.level, kLMUNetworkLogLevelError);
                ASSERT_EQ(line.contexts.size(), 2u);
                EXPECT_EQ(line.contexts[1], "https://collect.test.invalid/config");
            }
        }
    }
}

// With the network's debug mode off, a debug line is dropped even though the kit's logger is in
// debug mode. An error line is written with its contexts joined by commas and a missing context
// shown as (nil). Turning the network's debug mode on lets debug lines through.
TEST_F(NetworkTest, BuiltInLoggingDropsDebugLinesAndWritesContexts) {
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    LMULoggerEnableDebugMode();  // the kit's logger would write a debug line
    // Empties the log so that only the lines below are counted.
    drainLog();
    network->LMUNetwork_logWithLevel(kLMUNetworkLogLevelDebug, 900001, "dropped", LMUNetworkLogContexts{});
    network->LMUNetwork_logWithLevel(kLMUNetworkLogLevelError, 900002, "m",
                                     LMUNetworkLogContexts{std::string("c1"), std::nullopt});
    const auto entries = drainLog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries[0].line, HasSubstr("I-NET900002"));
    EXPECT_THAT(entries[0].line, HasSubstr("<Lumen/Utilities/Network/ERROR> m: c1, (nil)"));

    network->setIsDebugModeEnabled(true);
    network->LMUNetwork_logWithLevel(kLMUNetworkLogLevelDebug, 900001, "kept");
    const auto debug = drainLines();
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_THAT(debug[0], HasSubstr("<Lumen/Utilities/Network/DEBUG> kept"));
}

// Setting an expired weak pointer as delegate is refused with code 900004 and does not unset a
// delegate already set. That delegate receives every line, including a debug line with debug mode
// off.
TEST_F(NetworkTest, LoggerDelegateTakesEveryLineAndAnExpiredOneIsRefused) {
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    auto logger = std::make_shared<testing::RecordingLoggerDelegate>();
    network->setLoggerDelegate(std::weak_ptr<LMUNetworkLoggerDelegate>());
    network->setLoggerDelegate(logger);
    network->setLoggerDelegate(std::weak_ptr<LMUNetworkLoggerDelegate>());
    network->LMUNetwork_logWithLevel(kLMUNetworkLogLevelDebug, 900001, "to the delegate", std::string("ctx"));
    // The second refusal went to the delegate kept; the first, with none
    // yet, to the built-in logging.
    const auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].code, 900004);
    EXPECT_EQ(lines[1].level, 7);
    EXPECT_EQ(lines[1].message, "to the delegate");
    EXPECT_EQ(lines[1].contexts, (LMUNetworkLogContexts{std::string("ctx")}));
    const auto written = drainLines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_THAT(written[0], HasSubstr("I-NET900004"));
}

TEST_F(NetworkTest, BackgroundSessionEventsAreLoggedAndHandledAtOnce) {
    bool called = false;
    // The handler must already have run by the time this call returns, and exactly one line is
    // logged.
    LMUNetwork::handleEventsForBackgroundURLSessionID("com.lmu.network.background-upload-X", [&] { called = true; });
    EXPECT_TRUE(called);
    const auto lines = drainLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("I-NET900003"));
}

}  // namespace
}  // namespace kit
