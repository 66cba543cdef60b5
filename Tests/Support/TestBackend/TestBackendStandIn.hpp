#pragma once
// The batch API as the standalone test backend plays it, so that the command-line dictation can be
// tried without the real service: the recognizer knows the recordings it was handed at start by
// their bytes and answers with the transcript stored beside each ("take.wav" → "take.txt"), and
// says plainly that it is a stand-in for any other audio; the chat answer is a deterministic
// tidy-up of the user message, streamed word by word.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::test {

// Thread safety: the installed routes keep their own copy of the samples; every function may be
// called from any thread.
namespace BatchStandIn {

// What the recognizer answers for audio it does not know.
inline constexpr std::string_view unknownAudioTranscript =
    "This is the Scrivet test backend standing in for the speech service. It cannot recognize speech: "
    "put the transcript beside the recording as a text file of the same name.";

// What the recognizer answers for audio that is none of the samples.
enum class UnknownAudio {
    note,   // unknownAudioTranscript
    length, // the stand-in sentence of its length (AudioLength::standInSentence); 400 when unreadable
};

// What a hearing recognizer makes of a recording: its words, or nothing when it cannot read it.
using Hearing = std::function<std::optional<std::string>(std::string_view audio)>;

// Replaces the batch API routes of `backend` ("/openai/v1/audio/transcriptions" and
// "/openai/v1/chat/completions"). Each sample is read now, with its transcript when there is one;
// a sample that cannot be read throws std::runtime_error naming it.
// With `hear`, audio that is none of the samples is answered with the words heard in it when there
// are any (UnknownAudio::length only).
void install(TestBackend& backend, const std::vector<std::filesystem::path>& samples,
             UnknownAudio unknown = UnknownAudio::note, Hearing hear = {});

// The recognizer's answer to audio it does not know: the words `hear` hears in it when it is given
// and hears any, else the stand-in sentence of its length; 400 when the bytes are no WAV or FLAC file
// whose length can be read.
FunctionReply lengthAnswer(std::string_view audio, const Hearing& hear = {});

// A streamed chat-completions answer holding tidyUp(text), word by word.
ScriptedResponse tidyStream(std::string_view text);

// The transcript stored beside a recording: its path with the extension ".txt", trimmed; nothing
// when that file cannot be read.
std::optional<std::string> transcriptBeside(const std::filesystem::path& recording);

// The tidy-up: without a leading "Raw transcript:" line, white space runs made one blank, filler
// words (um, uh, er, erm, ah, hmm) dropped, the first word of each sentence and a lone "i"
// capitalized, and a full stop added when the text does not end a sentence.
std::string tidyUp(std::string_view userMessage);

} // namespace BatchStandIn

} // namespace scrivet::test
