// The latency benchmark's transport (off whatever the environment) and its deterministic stub of
// the recognition and clean-up functions: which requests it answers, its replies byte for byte, the
// replies read back by Python's json, and the stub served by the test backend over HTTP.

#include "ScrivetCore/Backend/LatencyBenchmarkTransport.hpp"

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Backend/BackendTranscriptionForm.hpp"
#include "ScrivetCore/Model/LatencyBenchmark.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendLatencyStub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace DeterministicLatencyURLProtocol;

// Builds requests like the app's own and checks the stub's answers, first by calling canInit and
// reply directly, then through the test backend with the curl client. transcribeRequest and
// enhanceRequest give well-formed requests, and the cases alter a copy through with, so a
// different answer comes from that change. The path alone decides whether there is a reply at all;
// method, headers and body then decide between 200, 204 and 422. The benchmark transport itself is
// checked separately and must stay off even for a complete benchmark environment.
const std::string base = "https://qhx.supabase.co";

std::vector<float> spokenSecond() {
    // 16,000 samples at 16 kHz make one second, which matches the durationMs of "1000" in the
    // form.
    std::vector<float> samples(16'000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / 16'000.0));
    return samples;
}

// A recognition upload as the backend client builds it: the form with its FLAC file.
HttpRequest transcribeRequest(std::string_view contentType = "audio/flac", bool flac = true) {
    const auto samples = spokenSecond();
    std::vector<std::int16_t> pcm;
    // The tone peaks at 0.3, which scales to about 9,830, well inside the 16-bit range, so no
    // clamping is needed.
    for (const float s : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
    // With flac false the bytes are WAV while the file name and content type stay as they were, so
    // the stub can tell the difference by the file's content alone.
    const std::string file = flac ? FlacEncoder::encode(pcm, 16'000) : WAVEncoder::encode(samples, 16'000, 1.0f);
    HttpRequest request;
    request.method = "POST";
    request.url = base + "/functions/v1/transcribe";
    request.headers = {{"Authorization", "Bearer eyJ.token"}, {"apikey", "anon-key"}};
    // The prompt holds letters outside ASCII, so the form also has to carry multi-byte UTF-8 text.
    BackendTranscriptionForm::fill(request,
                                   {.provider = "groq", .language = "de", .prompt = "Zoë Müller, Søren", .durationMs = "1000",
                                    .localDay = "2026-12-14", .promptTerms = std::nullopt},
                                   {"take.flac", contentType, file}, std::nullopt, std::string("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
    return request;
}

HttpRequest enhanceRequest() {
    HttpRequest request;
    request.method = "POST";
    request.url = base + "/functions/v1/enhance";
    request.headers = {{"Authorization", "Bearer eyJ.token"}, {"apikey", "anon-key"}};
    request.setJsonBody({{"text", "meet José at the café on Rue de l'Église"}, {"mode", "email"}});
    return request;
}

// Takes the request by value, so a case changes its own copy and hands it on as one expression in
// the table.
HttpRequest with(HttpRequest request, const std::function<void(HttpRequest&)>& change) {
    change(request);
    return request;
}

void dropHeader(HttpRequest& request, std::string_view name) {
    // Takes the header out altogether. That is a different case from setting it to an empty
    // string, and the table tries both for apikey.
    std::erase_if(request.headers, [&](const HttpHeader& header) { return headerNameEquals(header.name, name); });
}

// The body is a view, so it has to point at text that outlives the table: the stub's reply
// constants or a literal.
struct StubCase {
    const char* what;
    HttpRequest request;
    int status;
    HttpHeaders headers;
    std::string_view body;
};

TEST(DeterministicLatencyURLProtocol, RepliesByteForByte) {
    const HttpHeaders json = {{"Content-Type", "application/json"}};
    const HttpHeaders events = {{"Content-Type", "text/event-stream"}};
    // The operation id comes back on a well-formed upload and on an acknowledgement, but not on a
    // clean-up stream and not on a HEAD. An unmet condition gives 422 with the JSON body of the
    // function addressed, also for clean-up, whose good reply is an event stream.
    const std::vector<StubCase> cases = {
        {"well-formed upload", transcribeRequest(), 200, json, transcribeReply},
        {"upload with an operation id",
         with(transcribeRequest(), [](auto& r) { r.setHeader("X-Operation-Id", "op-7"); }), 200,
         {{"Content-Type", "application/json"}, {"X-Operation-Id", "op-7"}}, transcribeReply},
        {"upload of WAV, no fLaC marker", transcribeRequest("audio/flac", false), 422, json, invalidTranscribe},
        {"upload whose file part is not audio/flac", transcribeRequest("audio/wav"), 422, json, invalidTranscribe},
        {"upload with an empty apikey", with(transcribeRequest(), [](auto& r) { r.setHeader("apikey", ""); }), 422, json,
         invalidTranscribe},
        {"upload without apikey", with(transcribeRequest(), [](auto& r) { dropHeader(r, "apikey"); }), 422, json,
         invalidTranscribe},
        {"upload with a lower-case bearer",
         with(transcribeRequest(), [](auto& r) { r.setHeader("Authorization", "bearer eyJ.token"); }), 422, json,
         invalidTranscribe},
        {"upload with PUT", with(transcribeRequest(), [](auto& r) { r.method = "PUT"; }), 422, json, invalidTranscribe},
        {"upload with a JSON content type",
         with(transcribeRequest(), [](auto& r) { r.setHeader("Content-Type", "application/json"); }), 422, json,
         invalidTranscribe},
        {"upload without a body", with(transcribeRequest(), [](auto& r) { r.body.reset(); }), 422, json, invalidTranscribe},
        {"HEAD", with(transcribeRequest(), [](auto& r) {
             // HEAD is answered with 204 although the body is gone, and the expected header list
             // is empty: op-1 is not echoed.
             r.method = "HEAD";
             r.setHeader("X-Operation-Id", "op-1");
             r.body.reset();
         }),
         204, {}, ""},
        {"acknowledgement with an id", with(transcribeRequest(), [](auto& r) {
             // Replacing the whole list also drops Authorization and apikey, and the body is not
             // JSON. The answer is still 204, so the action header is looked at before the checks
             // that lead to 422. The same method without that header gives 422 in the last entry.
             r.method = "GET";
             r.headers = {{"X-Operation-Action", "ack"}, {"X-Operation-Id", "op-9"}};
             r.body = "not json";
         }),
         204, {{"X-Operation-Id", "op-9"}}, ""},
        {"clean-up action without an id", with(enhanceRequest(), [](auto& r) {
             // The name is in lower case and the value empty: the header's presence counts,
             // whatever its case or value.
             r.method = "DELETE";
             r.headers = {{"x-operation-action", ""}};
             r.body.reset();
         }),
         204, {}, ""},
        {"well-formed clean-up", enhanceRequest(), 200, events, enhanceReply},
        {"clean-up with an operation id", with(enhanceRequest(), [](auto& r) { r.setHeader("X-Operation-Id", "op-3"); }),
         200, events, enhanceReply},
        {"clean-up whose query names transcribe",
         with(enhanceRequest(), [](auto& r) { r.query = {{"next", "/functions/v1/transcribe"}}; }), 200, events,
         enhanceReply},
        {"clean-up with a charset",
         with(enhanceRequest(), [](auto& r) { r.setHeader("Content-Type", "application/json; charset=utf-8"); }), 422,
         json, invalidEnhance},
        {"clean-up with an empty body", with(enhanceRequest(), [](auto& r) { r.body = ""; }), 422, json, invalidEnhance},
        {"clean-up without authorization", with(enhanceRequest(), [](auto& r) { dropHeader(r, "Authorization"); }), 422,
         json, invalidEnhance},
        {"clean-up with GET", with(enhanceRequest(), [](auto& r) { r.method = "GET"; }), 422, json, invalidEnhance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fatal, as is the check on the reply: the lines below dereference the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(canInit(c.request));
        const auto response = reply(c.request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        // Compares the whole list, so an extra header fails the case as much as a missing one.
        EXPECT_EQ(response->headers, c.headers);
        EXPECT_EQ(response->body, c.body);
    }
}

TEST(DeterministicLatencyURLProtocol, AnswersOnlyTheTwoFunctionPaths) {
    struct Case {
        std::string url;
        bool accepted;
    };
    // The path has to end in one of the two function paths once query and fragment are cut off. A
    // prefix such as "/edge" or a missing host does no harm, while a trailing slash, a longer name
    // or a match inside the query is refused.
    for (const Case& c : std::vector<Case>{
             {base + "/functions/v1/transcribe", true},
             {base + "/functions/v1/enhance", true},
             {"http://127.0.0.1:5400/edge/functions/v1/enhance?x=1#f", true},
             {"/functions/v1/transcribe", true},
             {base + "/functions/v1/transcribe/", false},
             {base + "/functions/v1/transcribe-chunk", false},
             {base + "/functions/v1/propose-terms", false},
             {base + "/api/enhance", false},
             {base + "/other?next=/functions/v1/transcribe", false},
             {base, false},
             {"", false},
         }) {
        // The rest stays a clean-up request even under the upload path. It still gets a reply
        // there, because bad content changes the status, whereas a wrong path gives no reply at
        // all.
        HttpRequest request = enhanceRequest();
        request.url = c.url;
        EXPECT_EQ(canInit(request), c.accepted) << c.url;
        EXPECT_EQ(reply(request).has_value(), c.accepted) << c.url;
    }
}

TEST(DeterministicLatencyURLProtocol, PythonJsonReadsEveryBodyAndEventLine) {
    // Skips the test where Python cannot run, so a machine without it does not report a failure in
    // the stub.
    if (testsupport::runPythonSource("print(1)").status != 0) GTEST_SKIP() << "python3 is not available";
    // Each payload parsed and written back compact in its own key order: the same bytes again.
    const std::string script = R"(
import json, sys
bodies = json.load(open(sys.argv[1], encoding='utf-8'))
for kind, body in bodies:
    payloads = [body]
    if kind == 'events':
        lines = body.split('\n')
        assert lines[-1] == '' and len(lines) == 4, lines
        assert all(line.startswith('data: ') for line in lines[:-1]), lines
        payloads = [line[len('data: '):] for line in lines[:-1] if line != 'data: [DONE]']
        assert lines[2] == 'data: [DONE]'
    for payload in payloads:
        print(json.dumps(json.loads(payload), separators=(',', ':'), ensure_ascii=False))
)";
    // Pairs of kind and body; the kind tells the script whether to read the body as one JSON text
    // or as event lines. The order has to match the expected output.
    const nlohmann::json input = nlohmann::json::array({
        {"json", reply(transcribeRequest())->body},
        {"events", reply(enhanceRequest())->body},
        {"json", fail(422, invalidTranscribe).body},
        {"json", fail(422, invalidEnhance).body},
    });
    // Four bodies give five lines, because the event stream holds two JSON payloads and its
    // "[DONE]" line is not JSON and is left out. The newline after each comes from Python's print.
    const std::string expected =
        std::string(transcribeReply) + "\n" +
        R"({"choices":[{"delta":{"content":"Velmora deterministic latency benchmark."}}]})" "\n" +
        R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":32,"completion_tokens":8}})" "\n" +
        std::string(invalidTranscribe) + "\n" + std::string(invalidEnhance) + "\n";
    // The script writes compact JSON in the order it read the keys, so equality also shows that
    // the stub's bodies have no stray spaces.
    EXPECT_EQ(testsupport::runPythonChecker(script, input.dump()), expected);
}

TEST(LatencyBenchmarkTransport, OffForEveryEnvironment) {
    const std::map<std::string, std::string> benchmark = {
        {"VELMORA_LATENCY_TRACE", "1"},          {"VELMORA_LATENCY_BENCHMARK_MODE", "1"},
        {"VELMORA_LATENCY_PROVIDER", "deterministic_local"}, {"VELMORA_LATENCY_PHASE", "ab"},
        {"VELMORA_LATENCY_SCENARIO", "dictation"}, {"VELMORA_LATENCY_PAIR_ID", "p1"},
        {"VELMORA_LATENCY_ARM", "candidate"},    {"VELMORA_LATENCY_JSONL", "/tmp/out.jsonl"},
        {"VELMORA_LATENCY_BINARY_ID", "b1"},     {"VELMORA_LATENCY_DEVICE_ID", "d1"},
        {"VELMORA_LATENCY_INPUT_ROUTE", "built-in"}, {"VELMORA_LATENCY_PAIR_ORDER", "control_candidate"},
        {"VELMORA_LATENCY_PAIR_INDEX", "0"},
    };
    // Proves that the map resolves to a valid run. Without this, the checks below could pass just
    // because a variable was missing or wrong.
    ASSERT_TRUE(LatencyBenchmarkRunConfiguration::resolve(benchmark, true)) << "the environment is a whole benchmark run";
    // Tries both extremes, the complete configuration and an empty environment.
    for (const auto& environment : {benchmark, std::map<std::string, std::string>{}}) {
        EXPECT_FALSE(LatencyBenchmarkTransport::isDeterministicConfigured(environment));
        EXPECT_EQ(LatencyBenchmarkTransport::sessionIfConfigured(environment), nullptr);
    }
}

TEST(DeterministicLatencyURLProtocol, TheTestBackendServesTheStub) {
    test::TestBackend backend;
    // As the standalone backend does: the scripted functions first, the stub over them.
    test::TestFunctionsBackend functions(backend);
    test::TestCleanupBackend cleanup(backend);
    test::installLatencyStub(backend);
    const auto client = makeCurlHttpClient();
    // Points a request at the test backend and leaves its method, headers and body as they are, so
    // the requests from the direct cases can be reused.
    const auto at = [&](HttpRequest request, std::string_view path) {
        request.url = backend.httpUrl(path);
        return request;
    };

    const HttpResponse upload = client->send(at(with(transcribeRequest(), [](auto& r) { r.setHeader("X-Operation-Id", "op-5"); }),
                                                "/functions/v1/transcribe"));
    EXPECT_EQ(upload.status, 200);
    EXPECT_EQ(upload.header("Content-Type"), "application/json");
    EXPECT_EQ(upload.header("X-Operation-Id"), "op-5");
    EXPECT_EQ(upload.body, transcribeReply);

    const HttpResponse head = client->send(at(with(transcribeRequest(), [](auto& r) {
                                                  r.method = "HEAD";
                                                  r.body.reset();
                                              }),
                                              "/functions/v1/transcribe"));
    EXPECT_EQ(head.status, 204);
    // A 204 has no body, so no Content-Type may appear either, even after passing through a real
    // server and client.
    EXPECT_EQ(head.header("Content-Type"), std::nullopt);

    // Opened as a stream, not sent as a whole: status and headers are read from the head before
    // the events are drained.
    auto stream = client->open(at(enhanceRequest(), "/functions/v1/enhance"));
    EXPECT_EQ(stream->head().status, 200);
    EXPECT_EQ(stream->head().header("Content-Type"), "text/event-stream");
    EXPECT_EQ(stream->readAll(), enhanceReply);

    const HttpResponse refused = client->send(
        at(with(enhanceRequest(), [](auto& r) { r.setHeader("Content-Type", "application/json; charset=utf-8"); }),
           "/functions/v1/enhance"));
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.header("Content-Type"), "application/json");
    EXPECT_EQ(refused.body, invalidEnhance);

    // Here the request keeps its headers and its valid body. Without the action header it would
    // get the 200 event stream, so the 204 is due to that header.
    const HttpResponse acknowledged = client->send(at(with(enhanceRequest(), [](auto& r) {
                                                          r.method = "POST";
                                                          r.setHeader("X-Operation-Action", "ack");
                                                          r.setHeader("X-Operation-Id", "op-6");
                                                      }),
                                                      "/functions/v1/enhance"));
    EXPECT_EQ(acknowledged.status, 204);
    EXPECT_EQ(acknowledged.header("X-Operation-Id"), "op-6");
    EXPECT_EQ(acknowledged.body, "");

    std::vector<std::string> methods;
    for (const auto& request : backend.requests()) methods.push_back(request.method);
    // Five requests in the order they were sent: the HEAD arrived as a HEAD, and the 422 was not
    // tried again.
    EXPECT_EQ(methods, (std::vector<std::string>{"POST", "HEAD", "POST", "POST", "POST"}));
}

} // namespace
} // namespace scrivet
