// The HTTP client's bulk path against the loopback test backend: a 50 MB body read whole and piece
// by piece, and 100,000 event-stream lines read one by one. The peers fetch the same URLs from the
// same server: libcurl's easy interface in this process, with the receive buffer the curl command
// uses (its write callback only counts the bytes, or makes each line a string, or keeps the body in
// memory as readAll does), and the curl command itself (`curl -s -o /dev/null URL`, its process
// start included). Besides wall time, each reports the CPU time of the whole process per transfer
// (all_cpu_ms), which the machine's load disturbs less.

#include "ScrivetCore/Net/HttpClient.hpp"
#include "Support/TestBackend/TestBackend.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using namespace scrivet;

constexpr std::size_t kBodyBytes = 50 * 1000 * 1000;
constexpr std::size_t kLineCount = 100'000;

// Bytes that do not compress to a pattern: a JSON-ish export, as a storage download would give.
std::shared_ptr<const std::string> makeBody() {
    auto body = std::make_shared<std::string>();
    body->reserve(kBodyBytes);
    std::uint32_t seed = 12345;
    while (body->size() < kBodyBytes) {
        seed = seed * 1664525u + 1013904223u;
        *body += "{\"id\":" + std::to_string(seed) + ",\"text\":\"Grüße an José, take " + std::to_string(seed >> 7) +
                 "\",\"ok\":true}\n";
    }
    body->resize(kBodyBytes);
    return body;
}

// A chat completion streamed as server-sent events: data lines of one token each, a blank line
// after every event, and the end marker.
std::shared_ptr<const std::string> makeEvents() {
    auto events = std::make_shared<std::string>();
    const char* words[] = {"the", "Kubernetes", "migration", "Café", "next", "Tuesday,", "PostgreSQL", "notes"};
    for (std::size_t line = 0; line + 2 < kLineCount; line += 2) {
        *events += "data: {\"id\":\"chatcmpl-7\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\" ";
        *events += words[line / 2 % 8];
        *events += "\"}}]}\n\n";
    }
    *events += "data: [DONE]\n\n";
    return events;
}

// One server for every benchmark of the program.
test::TestBackend& backend() {
    static test::TestBackend* server = [] {
        auto* created = new test::TestBackend();
        test::ScriptedResponse body;
        body.headers = {{"Content-Type", "application/octet-stream"}};
        body.sharedBody = makeBody();
        created->route("GET", "/body", body);
        auto events = test::ScriptedResponse::eventStream({});
        events.sharedBody = makeEvents();
        created->route("GET", "/events", events);
        return created;
    }();
    return *server;
}

// The CPU time of the whole process, the server's and the transfer threads' included, and of the
// curl commands it ran: the work a transfer costs, whatever the machine's load does to wall time.
double processCpuMillis() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
        total += usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    }
    return total;
}

// Reports the process CPU time per iteration since `start` as the counter "all_cpu_ms".
void reportProcessCpu(benchmark::State& state, double start) {
    state.counters["all_cpu_ms"] = (processCpuMillis() - start) / static_cast<double>(state.iterations());
}

HttpRequest requestFor(const char* path) {
    HttpRequest request;
    request.url = backend().httpUrl(path);
    request.idleTimeout = std::chrono::seconds(30);
    return request;
}

void BM_ClientReadAll(benchmark::State& state) {
    auto client = makeCurlHttpClient();
    backend(); // the server and its bodies exist before the measurement
    const double cpuStart = processCpuMillis();
    for (auto _ : state) {
        const auto response = client->send(requestFor("/body"));
        if (response.body.size() != kBodyBytes) state.SkipWithError("short body");
        benchmark::DoNotOptimize(response.body.data());
    }
    reportProcessCpu(state, cpuStart);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_ClientReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientChunks(benchmark::State& state) {
    auto client = makeCurlHttpClient();
    backend(); // the server and its bodies exist before the measurement
    const double cpuStart = processCpuMillis();
    for (auto _ : state) {
        auto stream = client->open(requestFor("/body"));
        std::size_t bytes = 0;
        std::size_t chunks = 0;
        while (auto chunk = stream->nextChunk()) {
            bytes += chunk->size();
            ++chunks;
        }
        if (bytes != kBodyBytes) state.SkipWithError("short body");
        state.counters["chunks"] = static_cast<double>(chunks);
    }
    reportProcessCpu(state, cpuStart);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_ClientChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientLines(benchmark::State& state) {
    auto client = makeCurlHttpClient();
    backend(); // the server and its bodies exist before the measurement
    const double cpuStart = processCpuMillis();
    for (auto _ : state) {
        auto stream = client->open(requestFor("/events"));
        std::size_t lines = 0;
        while (auto line = stream->nextLine()) {
            benchmark::DoNotOptimize(line->data());
            ++lines;
        }
        if (lines != kLineCount) state.SkipWithError("wrong line count");
    }
    reportProcessCpu(state, cpuStart);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLineCount));
}
BENCHMARK(BM_ClientLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Peers ------------------------------------------------------------------------------------------

// The receive buffer the curl command gives libcurl.
constexpr long kCurlToolBufferBytes = 100 * 1024;

struct Count {
    std::size_t bytes = 0;
    std::size_t lineEnds = 0;
    bool countLines = false;
    std::string carry; // the start of a line cut by the end of a write
};

// With countLines, each LF-ended line is made a string of its own, as a reader of lines needs it.
std::size_t countWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto& counted = *static_cast<Count*>(user);
    const std::size_t length = size * count;
    counted.bytes += length;
    if (counted.countLines) {
        const char* end = data + length;
        const char* start = data;
        for (const char* p; (p = static_cast<const char*>(std::memchr(start, '\n', end - start))); start = p + 1) {
            std::string line = std::exchange(counted.carry, {});
            line.append(start, p);
            benchmark::DoNotOptimize(line.data());
            ++counted.lineEnds;
        }
        counted.carry.append(start, end);
    }
    return length;
}

void curlEasy(benchmark::State& state, const char* path, bool countLines) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init(); // kept across iterations, so its connection is reused as ours is
    const std::string url = backend().httpUrl(path);
    Count counted;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlToolBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &countWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &counted);
    backend(); // the server and its bodies exist before the measurement
    const double cpuStart = processCpuMillis();
    for (auto _ : state) {
        counted = {0, 0, countLines, {}};
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
        if (countLines ? counted.lineEnds != kLineCount : counted.bytes != kBodyBytes) {
            state.SkipWithError("wrong size");
        }
    }
    reportProcessCpu(state, cpuStart);
    curl_easy_cleanup(easy);
    if (countLines) state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLineCount));
    else state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

void BM_PeerLibcurlBody(benchmark::State& state) { curlEasy(state, "/body", false); }
BENCHMARK(BM_PeerLibcurlBody)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerLibcurlLines(benchmark::State& state) { curlEasy(state, "/events", true); }
BENCHMARK(BM_PeerLibcurlLines)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t keepWrite(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The whole body kept in memory, as readAll keeps it, in a string reserved for its full size.
void BM_PeerLibcurlBodyInMemory(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    const std::string url = backend().httpUrl("/body");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlToolBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keepWrite);
    backend(); // the server and its bodies exist before the measurement
    const double cpuStart = processCpuMillis();
    for (auto _ : state) {
        std::string body;
        body.reserve(kBodyBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(easy) != CURLE_OK || body.size() != kBodyBytes) state.SkipWithError("curl failed");
        benchmark::DoNotOptimize(body.data());
    }
    reportProcessCpu(state, cpuStart);
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_PeerLibcurlBodyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void curlCommand(benchmark::State& state, const char* path) {
    const std::string command = "curl -s -o /dev/null " + backend().httpUrl(path);
    backend(); // the server and its bodies exist before the measurement
    const double cpuStart = processCpuMillis();
    for (auto _ : state) {
        FILE* process = popen(command.c_str(), "r");
        if (!process || pclose(process) != 0) state.SkipWithError("the curl command failed");
    }
    reportProcessCpu(state, cpuStart);
}

void BM_PeerCurlCommandBody(benchmark::State& state) { curlCommand(state, "/body"); }
BENCHMARK(BM_PeerCurlCommandBody)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerCurlCommandLines(benchmark::State& state) { curlCommand(state, "/events"); }
BENCHMARK(BM_PeerCurlCommandLines)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
