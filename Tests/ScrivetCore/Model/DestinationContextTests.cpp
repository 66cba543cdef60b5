/*
 * Checks how a destination is described from a bundle identifier, an accessibility role and
 * subrole, the field text and a window title. classifyKind picks the kind, fieldDescription joins
 * the role with its subrole, and makeSample builds a short cleaned text; classify yields a context
 * that combines these three results with the app name. The later tests take finished contexts
 * through JSON and compare them. Bad JSON must surface as a ScrivetError, and texts that differ
 * only in Unicode composition must count as equal.
 */
#include "ScrivetCore/Model/DestinationContext.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace scrivet;
using Kind = DestinationContext::Kind;

namespace {

// One row of the classification table. The name becomes part of the generated test's name, so it
// must be unique and hold only letters, digits or underscores, as GoogleTest demands.
struct KindCase {
    const char* name;
    std::string bundleId;
    std::string role;
    std::string fieldText;
    std::string windowTitle;
    Kind expected;
};

class ClassifyKind : public ::testing::TestWithParam<KindCase> {};

// The rules overlap, so their order decides. A listed mail app with the role AXTextField is email,
// although the same role in an unlisted app gives shortField.
TEST_P(ClassifyKind, FollowsTheFirstMatchingRule) {
    const auto& c = GetParam();
    EXPECT_EQ(DestinationContext::classifyKind(c.bundleId, c.role, c.fieldText, c.windowTitle), c.expected);
}

// Bundle identifiers match without regard to case, while roles must match exactly. Browsers are
// judged by title and field text before the role: "Inbox - Gmail" in an AXTextField is email, but
// "Reddit" there is shortField. A text area on an unrecognised browser page stays unknown, whereas
// in an unlisted app it becomes document.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClassifyKind,
    ::testing::Values(
        KindCase{"MailIgnoresRole", "com.apple.mail", "AXTextField", "", "", Kind::email},
        KindCase{"MixedCaseBundle", "Com.Apple.Mail", "", "", "", Kind::email},
        KindCase{"ChatSet", "com.tinyspeck.slackmacgap", "AXTextArea", "", "", Kind::chat},
        KindCase{"WhatsappAnywhere", "net.whatsapp.WhatsApp", "", "", "", Kind::chat},
        KindCase{"TelegramAnywhere", "ru.keepcoder.Telegram", "AXTextField", "", "", Kind::chat},
        KindCase{"CodeSet", "com.microsoft.VSCode", "AXTextArea", "", "", Kind::code},
        KindCase{"JetBrainsPrefix", "com.jetbrains.intellij", "", "", "", Kind::code},
        KindCase{"SublimePrefix", "com.sublimetext.4", "", "", "", Kind::code},
        KindCase{"DocumentSet", "md.obsidian", "AXTextField", "", "", Kind::document},
        KindCase{"BrowserMailTitleSingleLine", "com.google.Chrome", "AXTextField", "", "Inbox - Gmail", Kind::email},
        KindCase{"BrowserMailInFieldText", "com.apple.Safari", "AXTextArea", "my mail draft", "", Kind::email},
        KindCase{"BrowserDocs", "com.apple.safari", "AXTextArea", "", "docs.google.com - Plan", Kind::document},
        KindCase{"BrowserNotion", "company.thebrowser.Browser", "AXWebArea", "", "Notion – Roadmap", Kind::document},
        KindCase{"BrowserOtherPageTextArea", "com.google.chrome", "AXTextArea", "", "Reddit", Kind::unknown},
        KindCase{"BrowserOtherPageTextField", "com.google.chrome", "AXTextField", "", "Reddit", Kind::shortField},
        KindCase{"UnlistedTextField", "org.example.app", "AXTextField", "", "", Kind::shortField},
        KindCase{"UnlistedTextArea", "org.example.app", "AXTextArea", "", "", Kind::document},
        KindCase{"UnlistedWebArea", "org.example.app", "AXWebArea", "", "", Kind::document},
        KindCase{"UnlistedOtherRole", "org.example.app", "AXButton", "", "", Kind::unknown},
        KindCase{"RoleIsCaseSensitive", "org.example.app", "axtextfield", "", "", Kind::unknown}),
    [](const auto& p) { return std::string(p.param.name); });

// The role leads: without it the result is empty even when a subrole is given. An empty subrole
// and an absent one both leave the role alone, with no empty brackets.
TEST(DestinationContextField, DescribesRoleAndSubrole) {
    EXPECT_EQ(DestinationContext::fieldDescription("", "AXSearchField"), "");
    EXPECT_EQ(DestinationContext::fieldDescription("AXTextField", ""), "AXTextField");
    EXPECT_EQ(DestinationContext::fieldDescription("AXTextField", std::nullopt), "AXTextField");
    EXPECT_EQ(DestinationContext::fieldDescription("AXTextField", "AXSearchField"), "AXTextField (AXSearchField)");
}

// Line breaks inside a part become single spaces and the ends are trimmed. The dash appears only
// when both parts still have text after cleaning, so a lone title stands without a separator.
TEST(DestinationContextSample, JoinsCleanedPartsWithAnEmDash) {
    EXPECT_EQ(DestinationContext::makeSample("  first line\nsecond line \n", "Window"),
              "first line second line \u2014 Window");
    EXPECT_EQ(DestinationContext::makeSample(" \t\n ", ""), "");
    EXPECT_EQ(DestinationContext::makeSample("", "  Title  "), "Title");
}

TEST(DestinationContextSample, KeepsTheFirst240CharactersNotBytes) {
    const std::string longText(1000, 'a');
    // The field text alone fills the limit, so neither the dash nor the title fits.
    EXPECT_EQ(DestinationContext::makeSample(longText, "Title"), std::string(240, 'a'));

    // Two-byte letters and a flag (one character of eight bytes) are counted as characters.
    std::string accented;
    // 239 letters plus the flag make exactly 240 characters, though they take 478 + 8 = 486 bytes.
    // The cut must fall after the whole flag, which is two code points, and drop "xyz".
    for (int i = 0; i < 239; ++i) accented += "\u00e9";
    const std::string sample = DestinationContext::makeSample(accented + "\U0001F1EB\U0001F1F7xyz", "");
    EXPECT_EQ(sample, accented + "\U0001F1EB\U0001F1F7");
}

TEST(DestinationContextClassify, BuildsEveryField) {
    // No subrole is passed, so the stored field is just the role; the line break in the text
    // becomes a space in the sample.
    const auto context = DestinationContext::classify("com.apple.mail", "Mail", "AXTextArea", std::nullopt,
                                                      "Hello Ann,\nthanks", "Re: Lunch");
    EXPECT_EQ(context, (DestinationContext{Kind::email, "Mail", "AXTextArea", "Hello Ann, thanks \u2014 Re: Lunch"}));
    EXPECT_TRUE(context.isMeaningful());
    // A default-constructed context counts as carrying nothing of use.
    EXPECT_FALSE(DestinationContext{}.isMeaningful());
}

TEST(DestinationContextJson, RoundTripsAndRejectsUnknownKinds) {
    // Filled in directly instead of through classify, so the round trip does not depend on the
    // classification rules.
    const DestinationContext context{Kind::shortField, "Safari", "AXTextField (AXSearchField)", "query \u2014 Title"};
    const Json encoded = context;
    EXPECT_EQ(encoded.at("kind"), "shortField");
    EXPECT_EQ(encoded.get<DestinationContext>(), context);

    // Kind names are case-sensitive in JSON, and an unknown one throws instead of falling back to
    // unknown.
    Json capitalized = encoded;
    capitalized["kind"] = "Email";
    EXPECT_THROW(capitalized.get<DestinationContext>(), ScrivetError);

    // All four keys are required. Each pass removes one from a fresh copy, and the error text must
    // name that key so that a bad record can be diagnosed.
    for (const char* key : {"kind", "app", "field", "sample"}) {
        Json missing = encoded;
        missing.erase(key);
        try {
            (void)missing.get<DestinationContext>();
            // Reached only when decoding did not throw. The failure is recorded without leaving
            // the loop, so the remaining keys are still tried.
            ADD_FAILURE() << "decoded without " << key;
        } catch (const ScrivetError& e) {
            EXPECT_NE(e.text().find(key), std::string::npos) << e.text();
        }
    }
}

TEST(DestinationContextJson, JsonReaderFailuresAreDecodingErrors) {
    // The first two texts hold numbers beyond the range of a double, one of them under a key the
    // context does not use; the third lacks its closing brace. All must fail even though "weight"
    // is not needed.
    const char* cases[] = {
        R"({"kind":"email","app":"Mail","field":"AXTextArea","sample":"","weight":1e400})",
        R"({"kind":"email","app":"Mail","field":"AXTextArea","sample":-1E401})",
        R"({"kind":"email","app":"Mail")",
    };
    for (const char* text : cases) {
        try {
            (void)parseJson(text).get<DestinationContext>();
            ADD_FAILURE() << "decoded: " << text;
        } catch (const ScrivetError& e) {
            // The JSON library's own exceptions must not escape; callers can rely on the Decoding
            // case of ScrivetError.
            EXPECT_TRUE(e.is<ScrivetError::Decoding>()) << e.text();
        }
    }
}

// "é" can be one code point or an "e" followed by a combining accent. The rows swap one form for
// the other in single fields and then in all three texts.
TEST(DestinationContextEquality, TextsCompareByCanonicalEquivalence) {
    const std::string composed = "Caf\u00E9";
    const std::string decomposed = "Cafe\u0301";
    const DestinationContext base{Kind::chat, composed, "AXTextArea (" + composed + ")", composed + " \u2014 Re: Lunch"};
    // Equivalence does not loosen the rest: another kind, a plain "Cafe" without the accent, or
    // "lunch" for "Lunch" still makes two contexts differ.
    const struct {
        DestinationContext other;
        bool equal;
    } rows[] = {
        {{Kind::chat, decomposed, "AXTextArea (" + composed + ")", composed + " \u2014 Re: Lunch"}, true},
        {{Kind::chat, composed, "AXTextArea (" + decomposed + ")", composed + " \u2014 Re: Lunch"}, true},
        {{Kind::chat, decomposed, "AXTextArea (" + decomposed + ")", decomposed + " \u2014 Re: Lunch"}, true},
        {{Kind::email, decomposed, "AXTextArea (" + decomposed + ")", decomposed + " \u2014 Re: Lunch"}, false},
        {{Kind::chat, "Cafe", "AXTextArea (" + composed + ")", composed + " \u2014 Re: Lunch"}, false},
        {{Kind::chat, composed, "AXTextArea (" + composed + ")", decomposed + " \u2014 Re: lunch"}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(base == row.other, row.equal) << row.other.app << " / " << row.other.field << " / " << row.other.sample;
        // The comparison is repeated with the sides swapped, since equality must be symmetric.
        EXPECT_EQ(row.other == base, row.equal);
    }
}

} // namespace
