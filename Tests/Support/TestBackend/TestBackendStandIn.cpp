/*
 * Plays the batch transcription and chat routes with deterministic answers. install() loads the
 * samples once and registers both handlers. An upload is unpacked from its multipart body and
 * compared with the samples byte for byte; without a match it gets either the fixed note or an
 * answer based on its length and the optional hearing function. A chat request goes through its
 * last user message to tidyUp(), and the result is streamed as word deltas.
 */
#include "Support/TestBackend/TestBackendStandIn.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "Support/TestBackend/TestBackendAudioLength.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace scrivet::test::BatchStandIn {
namespace {

struct Sample {
    std::string audio;
    std::string transcript;
};

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload reports a missing path as false instead of throwing. An empty
    // regular file is not a failure and yields an empty string.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return bytes;
}

// Only trailing commas and full stops are ignored, so "Um,..." counts as a filler while "um?" does
// not.
bool isFiller(std::string_view word) {
    static constexpr std::array fillers = {"um", "umm", "uh", "uhh", "er", "erm", "ah", "hmm"};
    std::string bare = Text::lowercased(word);
    while (!bare.empty() && (bare.back() == ',' || bare.back() == '.')) bare.pop_back();
    for (const char* filler : fillers)
        if (bare == filler) return true;
    return false;
}

bool endsSentence(std::string_view word) {
    return !word.empty() && (word.back() == '.' || word.back() == '!' || word.back() == '?');
}

// The user message of a chat request: the content of its last "user" message.
std::string userMessageOf(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("messages") || !json["messages"].is_array()) return {};
    // Overwritten by each matching message, so the last one wins. Content that is not a plain
    // string is skipped, and the result is empty when nothing matches.
    std::string content;
    for (const auto& message : json["messages"])
        if (message.is_object() && message.value("role", "") == "user" && message.contains("content") &&
            message["content"].is_string())
            content = message["content"].get<std::string>();
    return content;
}

ScriptedResponse chatAnswer(const RecordedRequest& request) { return tidyStream(userMessageOf(request.body)); }

} // namespace

ScriptedResponse tidyStream(std::string_view text) {
    const std::string tidy = tidyUp(text);
    std::vector<std::string> deltas;
    // Every delta but the first carries its blank in front, so joining them restores the text
    // exactly: "Hello there." becomes "Hello" and " there.".
    for (auto& word : Text::split(tidy, " ")) deltas.push_back(deltas.empty() ? word : " " + word);
    const auto words = static_cast<std::int64_t>(deltas.size());
    return CleanupReply::stream(deltas, TokenCounts{words, words, 0});
}

FunctionReply lengthAnswer(std::string_view audio, const Hearing& hear) {
    // The length is read before anything is heard, so unreadable audio gets the 400 without `hear`
    // being called.
    const auto seconds = AudioLength::seconds(audio);
    if (!seconds)
        return FunctionReply::status(400, R"({"error":{"message":"unreadable audio: a WAV or FLAC file was expected"}})");
    if (hear)
        if (auto words = hear(audio); words && !Text::trimmed(*words).empty())
            return FunctionReply::transcript(Text::trimmed(*words), "en", *seconds);
    return FunctionReply::transcript(AudioLength::standInSentence(*seconds), "en", *seconds);
}

void install(TestBackend& backend, const std::vector<std::filesystem::path>& samples, UnknownAudio unknown,
             Hearing hear) {
    auto known = std::make_shared<std::vector<Sample>>();
    for (const auto& path : samples) {
        auto audio = readFile(path);
        // Thrown before either route is registered, so a bad sample leaves the backend's routes as
        // they were.
        if (!audio) throw std::runtime_error("cannot read the sample " + path.string());
        known->push_back({std::move(*audio), transcriptBeside(path).value_or(std::string(unknownAudioTranscript))});
    }

    backend.route("POST", std::string(TestCleanupBackend::batchTranscriptionPath),
                  [known, unknown, hear = std::move(hear)](const RecordedRequest& request) {
                      const auto boundary = multipartBoundary(request.header("Content-Type").value_or(""));
                      const auto parts = boundary ? parseMultipart(request.body, *boundary) : std::nullopt;
                      if (!parts) return ScriptedResponse::json(400, R"({"error":{"message":"not a multipart upload"}})");
                      // If several parts are named "file", the last one is used; likewise the last
                      // of several samples with equal bytes.
                      const MultipartPart* file = nullptr;
                      for (const auto& part : *parts)
                          if (part.name == "file") file = &part;
                      if (!file) return ScriptedResponse::json(400, R"({"error":{"message":"no file part"}})");
                      const Sample* sample = nullptr;
                      for (const auto& candidate : *known)
                          if (candidate.audio == file->data) sample = &candidate;
                      // `hear` is consulted only here, so under UnknownAudio::note it has no
                      // effect.
                      if (!sample && unknown == UnknownAudio::length) return lengthAnswer(file->data, hear).response;
                      const std::string text = sample ? sample->transcript : std::string(unknownAudioTranscript);
                      // 16-bit mono at 16 kHz behind a 44-byte header.
                      const double seconds = file->data.size() > 44 ? double(file->data.size() - 44) / 32000.0 : 0.0;
                      // The duration comes from the upload's size alone: 64,044 bytes give 64,000
                      // / 32,000 = 2.0 seconds, and 44 bytes or fewer give 0.
                      return FunctionReply::transcript(text, "en", seconds).response;
                  });
    backend.route("POST", std::string(TestCleanupBackend::batchChatPath), RouteHandler(chatAnswer));
}

// Text that is not valid UTF-8 counts as no transcript, whereas an empty file gives an empty
// transcript. The path is copied because replace_extension changes it in place.
std::optional<std::string> transcriptBeside(const std::filesystem::path& recording) {
    auto text = readFile(std::filesystem::path(recording).replace_extension(".txt"));
    if (!text || !Text::isValidUTF8(*text)) return std::nullopt;
    return Text::trimmed(*text);
}

std::string tidyUp(std::string_view userMessage) {
    static constexpr std::string_view label = "Raw transcript:\n";
    if (userMessage.substr(0, label.size()) == label) userMessage.remove_prefix(label.size());

    static const Text::Regex wordPattern("\\S+");
    std::vector<std::string> words;
    for (const auto& match : wordPattern.allMatches(userMessage)) {
        std::string word(match.group(userMessage));
        // A dropped filler takes its punctuation along, so "done uh. next" becomes "Done next."
        // with no sentence break.
        if (isFiller(word)) continue;
        const bool startsSentence = words.empty() || endsSentence(words.back());
        const std::string lower = Text::lowercased(word);
        if (startsSentence || lower == "i" || Text::startsWith(lower, "i'")) word = Text::capitalizedFirst(word);
        words.push_back(std::move(word));
    }
    // Input that is empty or all fillers ends here; the back() calls below need at least one word.
    if (words.empty()) return {};
    // A dangling comma, semicolon or colon gives way to the full stop, so "wait," ends as "Wait."
    // and not "Wait,.".
    if (const char last = words.back().back(); last == ',' || last == ';' || last == ':') words.back().pop_back();
    if (!endsSentence(words.back())) words.back() += '.';
    return Text::join(words, " ");
}

} // namespace scrivet::test::BatchStandIn
