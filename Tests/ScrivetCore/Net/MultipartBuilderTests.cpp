/*
 * Checks the multipart form body from two sides: one small form is compared byte for byte, and
 * larger ones are read back by the test backend's parser, which does not share the builder's code
 * path. Text fields come first, then array fields, then the file. The last test shows that the
 * parser is strict, which gives the read-back comparisons their worth.
 */
#include "ScrivetCore/Net/MultipartBuilder.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using test::MultipartPart;

TEST(MultipartBuilderTest, WritesTheWorkedLayoutByteForByte) {
    // The explicit length 7 keeps the NUL and the two bytes after it; without it the string would
    // end at "RIFF".
    const std::string data("RIFF\0\x01\xff", 7);
    const std::string body = MultipartBuilder::build("B", {{"provider", "groq"}}, {}, {"file", "audio.wav", "audio/wav", data});
    const std::string expected = "--B\r\nContent-Disposition: form-data; name=\"provider\"\r\n\r\ngroq\r\n"
                                 "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                                 "Content-Type: audio/wav\r\n\r\n" +
                                 data + "\r\n--B--\r\n";
    EXPECT_EQ(body, expected);
}

TEST(MultipartBuilderTest, AnIndependentReaderGetsBackEveryPartInOrder) {
    struct Case {
        std::string what;
        MultipartBuilder::Fields fields;
        MultipartBuilder::ArrayFields arrayFields;
        std::string fileData;
        std::vector<MultipartPart> expected; // text parts; the file part follows
    };
    // These 7 bytes include "\r\n--", the start of a delimiter without the boundary, which must
    // stay file data.
    const std::string binary("\0\r\n--\xff\xfe", 7);
    const std::vector<Case> cases = {
        {"no fields", {}, {}, "abc", {}},
        {"empty file", {{"a", "1"}}, {}, "", {{"a", std::nullopt, std::nullopt, "1"}}},
        {"array fields repeat their name in order",
         {{"model", "m"}},
         {{"timestamp_granularities[]", {"word", "segment"}}, {"empty[]", {}}},
         binary,
         {{"model", std::nullopt, std::nullopt, "m"},
          {"timestamp_granularities[]", std::nullopt, std::nullopt, "word"},
          {"timestamp_granularities[]", std::nullopt, std::nullopt, "segment"}}},
        {"values are written unchanged",
         {{"prompt", "say \"hi\"\r\nthere"}, {"language", ""}, {"terms", "[\"K\\/8s\",\"Zoë\"]"}},
         {},
         "x",
         {{"prompt", std::nullopt, std::nullopt, "say \"hi\"\r\nthere"},
          {"language", std::nullopt, std::nullopt, ""},
          {"terms", std::nullopt, std::nullopt, "[\"K\\/8s\",\"Zoë\"]"}}},
    };
    const std::string boundary = "scrivet-3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body =
            MultipartBuilder::build(boundary, c.fields, c.arrayFields, {"file", "audio.flac", "audio/flac", c.fileData});
        auto parts = test::parseMultipart(body, boundary);
        ASSERT_TRUE(parts.has_value());
        auto expected = c.expected;
        // The file is expected last in every case, and an array field without values, such as
        // "empty[]", leaves no part at all.
        expected.push_back({"file", "audio.flac", "audio/flac", c.fileData});
        EXPECT_EQ(*parts, expected);
        EXPECT_TRUE(body.ends_with("--" + boundary + "--\r\n"));
        // The first match must already be the one at the end. The 6 counts the two dashes on each
        // side of the boundary plus the final CRLF.
        EXPECT_EQ(body.find("--" + boundary + "--"), body.size() - boundary.size() - 6) << "one closing delimiter";
    }
}

TEST(MultipartBuilderTest, TheReaderRefusesBodiesThatAreNotExactlyAForm) {
    const std::string good = MultipartBuilder::build("B", {{"a", "1"}}, {}, {"file", "f", "t", "d"});
    // Accepting the unchanged body first ties each refusal below to its one change: a trailing
    // byte, a missing final CRLF, or another boundary.
    ASSERT_TRUE(test::parseMultipart(good, "B"));
    EXPECT_FALSE(test::parseMultipart(good + "x", "B"));
    EXPECT_FALSE(test::parseMultipart(good.substr(0, good.size() - 2), "B"));
    EXPECT_FALSE(test::parseMultipart(good, "C"));
}

} // namespace
} // namespace scrivet
