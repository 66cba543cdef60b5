/*
 * Mirrors the rows of a backend table in memory and changes them over REST. Each network operation
 * notes the generation, sends its request without holding the mutex, then locks again and lets
 * current() compare generations before it touches the list. A change ends in publish(), which
 * releases the lock and hands observers a copy. Reply bodies pass through parseReply, and the rows
 * in them through readRow, which reports bad input as an empty optional, while refused writes
 * surface as WriteError.
 */
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace scrivet {

namespace {

const Log& transformsLog() {
    static const Log log("transforms", "store");
    return log;
}

std::optional<Json> parseReply(std::string_view body) {
    // Both bounds are checked on the raw text before parsing, so an oversized reply never gets
    // built into a tree.
    if (body.size() > TransformStore::maximumReplyBytes || jsonValueCountBound(body) > TransformStore::maximumReplyValues)
        return std::nullopt;
    try {
        return parseJson(body);
    } catch (const ScrivetError&) {
        return std::nullopt;
    }
}

std::optional<CustomTransform> readRow(const Json& row) {
    if (!row.is_object()) return std::nullopt;
    // The pointer refers into `row` and is valid only while that lives; a missing key and a value
    // of another type both give null.
    const auto text = [&](const char* key) -> const std::string* {
        const auto it = row.find(key);
        return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* id = text("id");
    const std::string* name = text("name");
    const std::string* prompt = text("prompt");
    if (!id || !name || !prompt) return std::nullopt;
    CustomTransform transform{*id, *name, *prompt, 0};
    const auto order = row.find("sort_order");
    // is_number_integer also holds for unsigned values, hence the second test inside. An unsigned
    // 9223372036854775808 is one past INT64_MAX and gives 0, a negative -2 is kept, and a fraction
    // such as 1.5 leaves the 0 set above.
    if (order != row.end() && order->is_number_integer()) {
        // An unsigned value beyond the signed range is no order this client wrote: 0, as for text.
        if (order->is_number_unsigned()) {
            const auto value = order->get<std::uint64_t>();
            transform.sortOrder = value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
        } else {
            transform.sortOrder = order->get<std::int64_t>();
        }
    }
    return transform;
}

// The trimmed name and prompt cut to their limits; WriteError when either is blank.
std::pair<std::string, std::string> written(const std::string& name, const std::string& prompt) {
    // Callers run this before taking the lock or sending, so blank input costs no request. White
    // space at the ends doesn't count towards the limits, because the cut follows the trimming.
    std::string trimmedName = Text::trimmed(name);
    std::string trimmedPrompt = Text::trimmed(prompt);
    if (trimmedName.empty() || trimmedPrompt.empty())
        throw TransformStore::WriteError(std::string(TransformStore::blankMessage));
    return {Text::graphemePrefix(trimmedName, TransformStore::maximumNameLength),
            Text::graphemePrefix(trimmedPrompt, TransformStore::maximumPromptLength)};
}

} // namespace

TransformStore::TransformStore(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                               std::shared_ptr<HttpClient> session, Clock& clock)
    : rest_(std::make_unique<SupabaseSync>(std::move(config), std::move(tokens), std::move(session), clock)) {}

// Defined here because destroying the unique_ptr needs the complete SupabaseSync, which the header
// only declares.
TransformStore::~TransformStore() = default;

std::vector<CustomTransform> TransformStore::transforms() const {
    std::lock_guard lock(mutex_);
    return transforms_;
}

std::optional<CustomTransform> TransformStore::transform(std::string_view withId) const {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(transforms_.begin(), transforms_.end(),
                                 [&](const CustomTransform& transform) { return transform.id == withId; });
    return it == transforms_.end() ? std::nullopt : std::optional(*it);
}

std::size_t TransformStore::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    // Ids count up from 1, so the id of a removed observer is not handed out again.
    observers_.emplace(++lastObserver_, std::move(observer));
    return lastObserver_;
}

void TransformStore::removeObserver(std::size_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

// Must be entered with the lock held and returns with it released. List and observers are copied
// first, so an observer may call back into the store, even to remove itself, without deadlock or
// an invalidated iterator.
void TransformStore::publish(std::unique_lock<std::mutex>& lock) {
    const auto list = transforms_;
    const auto observers = observers_;
    lock.unlock();
    for (const auto& [id, observer] : observers) observer(list);
}

std::uint64_t TransformStore::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

// An update that started at generation 4 finds 5 after a clear and is dropped. After false the
// lock is gone, so the caller must return without touching the list.
bool TransformStore::current(std::unique_lock<std::mutex>& lock, std::uint64_t started,
                             std::string_view operation) const {
    if (started == generation_) return true;
    lock.unlock();
    transformsLog().info("reply dropped after a clear " + Log::kv("operation", operation));
    return false;
}

void TransformStore::clear() {
    std::unique_lock lock(mutex_);
    // Advanced under the same lock that empties the list; a reply applied between the two steps
    // could otherwise refill it.
    ++generation_;
    transforms_.clear();
    publish(lock);
}

std::optional<TransformStore::Rows> TransformStore::readRows(std::string_view body) {
    const auto reply = parseReply(body);
    if (!reply || !reply->is_array()) return std::nullopt;
    Rows rows;
    for (const Json& element : *reply) {
        auto row = readRow(element);
        // Comparing addresses picks out the first element. The array [5, {a good row}] yields one
        // transform but firstRowRead false, which stops create from taking a later row for its
        // own; an empty array leaves it false too.
        if (&element == &reply->front()) rows.firstRowRead = row.has_value();
        if (row) rows.transforms.push_back(std::move(*row));
    }
    return rows;
}

std::string TransformStore::refusalMessage(std::string_view body) {
    const auto reply = parseReply(body);
    if (reply && reply->is_object()) {
        const auto it = reply->find("message");
        if (it != reply->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return std::string(fallbackMessage);
}

std::string TransformStore::rowPath(const std::string& id) {
    if (!Uuid::parse(id)) {
        transformsLog().error("row id refused " + Log::kv("id", id.substr(0, 64)));
        throw WriteError(std::string(fallbackMessage));
    }
    // "eq." is the backend's equality filter, so the path selects rows whose id equals this one.
    return std::string(table) + "?id=" + percentEncoded("eq." + id);
}

std::string TransformStore::send(std::string_view method, const std::string& path, std::optional<std::string> body,
                                 std::string_view prefer, const CancelToken& token) const {
    HttpHeaders headers;
    // A GET ignores `prefer`, which is why refresh passes an empty one.
    if (method != "GET") {
        headers.push_back({"Content-Type", "application/json"});
        headers.push_back({"Prefer", std::string(prefer)});
    }
    HttpResponse reply = rest_->request(method, path, headers, body, maximumReplyBytes, token);
    if (reply.status < 200 || reply.status > 299) {
        transformsLog().info("request refused " + Log::kv("method", method) + " " + Log::kv("status", reply.status));
        throw WriteError(refusalMessage(reply.body));
    }
    return std::move(reply.body);
}

bool TransformStore::refresh(CancelToken token) {
    // Read before the request goes out: taken afterwards, it would already include a clear made in
    // between, and the stale rows would be stored.
    const std::uint64_t started = generation();
    std::optional<Rows> rows;
    try {
        rows = readRows(send("GET", std::string(table) + "?select=id,name,prompt,sort_order&order=sort_order.asc",
                             std::nullopt, {}, token));
    } catch (...) {
        transformsLog().info("refresh failed " + Log::kv("error", Log::describe(std::current_exception())));
        return false;
    }
    // An empty array passes this test and empties the cache. Elements that don't read as rows are
    // left out without failing the refresh.
    if (!rows) {
        transformsLog().error("refresh reply is not a list; the cached transforms stay");
        return false;
    }
    std::unique_lock lock(mutex_);
    if (!current(lock, started, "refresh")) return false;
    transforms_ = std::move(rows->transforms);
    publish(lock);
    return true;
}

void TransformStore::create(const std::string& name, const std::string& prompt, CancelToken token) {
    const auto [sentName, sentPrompt] = written(name, prompt);
    std::int64_t order = 0;
    std::uint64_t started = 0;
    {
        std::lock_guard lock(mutex_);
        started = generation_;
        if (transforms_.size() >= maximumTransforms) throw WriteError(std::string(limitMessage));
        // One past the highest cached order: 0, 3 and 1 give 4, while an empty list gives 0.
        for (const auto& transform : transforms_) order = std::max(order, transform.sortOrder + 1);
    }
    const Json row = {{"name", sentName}, {"prompt", sentPrompt}, {"sort_order", order}};
    // "return=representation" asks for the inserted row in the reply, the source of the id that
    // the backend assigned.
    const std::string reply = send("POST", std::string(table), dumpJson(Json::array({row})), "return=representation", token);
    const auto rows = readRows(reply);
    if (!rows || !rows->firstRowRead) {
        // The insert was accepted, so the list is reloaded to pick it up. A failed reload is not
        // reported to the caller, and after a clear none is started.
        if (generation() == started) refresh(token);
        return;
    }
    std::unique_lock lock(mutex_);
    if (!current(lock, started, "create")) return;
    // firstRowRead guarantees that front() exists and came from the reply's first element.
    transforms_.push_back(rows->transforms.front());
    // The list may have changed during the request, so the end need not be the new row's place.
    // Stability keeps entries of equal order as they were, with the new one after them.
    std::stable_sort(transforms_.begin(), transforms_.end(),
                     [](const CustomTransform& a, const CustomTransform& b) { return a.sortOrder < b.sortOrder; });
    publish(lock);
}

void TransformStore::update(const CustomTransform& transform, const std::string& name, const std::string& prompt,
                            CancelToken token) {
    const auto [sentName, sentPrompt] = written(name, prompt);
    const std::uint64_t started = generation();
    // rowPath runs before send is entered, so a malformed id throws with nothing sent. The reply
    // carries no row, so the cache takes the trimmed and cut texts that were sent.
    send("PATCH", rowPath(transform.id), dumpJson(Json{{"name", sentName}, {"prompt", sentPrompt}}), "return=minimal",
         token);
    std::unique_lock lock(mutex_);
    if (!current(lock, started, "update")) return;
    // Looked up only now, as the list could change while unlocked; an entry that has gone is not
    // added back.
    const auto it = std::find_if(transforms_.begin(), transforms_.end(),
                                 [&](const CustomTransform& cached) { return cached.id == transform.id; });
    if (it == transforms_.end()) return;
    it->name = sentName;
    it->prompt = sentPrompt;
    publish(lock);
}

void TransformStore::deleteTransform(const CustomTransform& transform, CancelToken token) {
    const std::uint64_t started = generation();
    // The cache is touched only after a 2xx: when this throws, the entry stays listed.
    send("DELETE", rowPath(transform.id), std::nullopt, "return=minimal", token);
    std::unique_lock lock(mutex_);
    if (!current(lock, started, "delete")) return;
    std::erase_if(transforms_, [&](const CustomTransform& cached) { return cached.id == transform.id; });
    publish(lock);
}

} // namespace scrivet
