/*
 * Checks how a text becomes an AppURL and what that URL then means. read() gives either a URL or
 * the reason for refusing the text, command() turns the host into a command, and isAppScheme()
 * tells whether the scheme is the application's own. These are separate steps: read() accepts an
 * https URL too, and only the later question turns it away.
 */
#include "ScrivetMac/Triggers/AppURL.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet::app_url_tests {
namespace {

using Refusal = AppURL::Refusal;
using Command = AppURL::Command;

// Puts both outcomes into one line of text, so accepted and refused rows share a table. An empty
// host would print as " host=" with nothing after it, so the "no-host" rows prove that read()
// leaves the host unset.
std::string describe(const std::variant<AppURL, Refusal>& read) {
    if (const auto* refusal = std::get_if<Refusal>(&read)) return "refused " + std::string(toRaw(*refusal));
    const auto& url = std::get<AppURL>(read);
    return url.scheme + (url.host ? " host=" + *url.host : " no-host");
}

TEST(AppURLTest, ReadsTheSchemeAndTheHostOrSaysWhyNot) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"scrivet://toggle", "scrivet host=toggle"},
        {"Scrivet://Start", "scrivet host=Start"},
        {"scrivet:", "scrivet no-host"},
        {"scrivet:toggle", "scrivet no-host"}, // no authority, no host
        {"scrivet://", "scrivet no-host"},
        {"scrivet:///path", "scrivet no-host"},
        {"scrivet://stop/x/y?z=1#f", "scrivet host=stop"},
        {"scrivet://stop?x", "scrivet host=stop"},
        {"scrivet://stop#x", "scrivet host=stop"},
        {"scrivet://a:b@start:99", "scrivet host=start"},
        {"scrivet://a@b@start", "scrivet host=start"},
        {"scrivet://start:", "scrivet host=start"},
        {"scrivet://[::1]:80/", "scrivet host=::1"},
        {"scrivet://%73tart", "scrivet host=%73tart"},
        {"x-scrivet+1.0://toggle", "x-scrivet+1.0 host=toggle"},
        {"", "refused no-scheme"},
        {"toggle", "refused no-scheme"},
        {"://toggle", "refused no-scheme"},
        {"1scrivet://toggle", "refused no-scheme"},
        {"scri_vet://toggle", "refused no-scheme"},
        {"scrivet://start:8o", "refused bad-authority"},
        {"scrivet://[::1", "refused bad-authority"},
        {"scrivet://[]", "refused bad-authority"},
        {"scrivet://[::1]x", "refused bad-authority"},
        {"scrivet://st]art", "refused bad-authority"},
        {"scrivet://toggle ", "refused not-url-text"},
        {"scrivet://toggle\r\n", "refused not-url-text"},
        {std::string("scrivet://tog\0gle", 17), "refused not-url-text"},
        {"scrivet://tögglé", "refused not-url-text"},
        {"scrivet://toggle%", "refused not-url-text"},
        {"scrivet://toggle%4", "refused not-url-text"},
        {"scrivet://toggle%zz", "refused not-url-text"},
        {"scrivet://" + std::string(AppURL::maxLength - 10, 'a'), "scrivet host=" + std::string(AppURL::maxLength - 10, 'a')},
        {"scrivet://" + std::string(AppURL::maxLength - 9, 'a'), "refused too-long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) + "…" : c.text);
        EXPECT_EQ(describe(AppURL::read(c.text)), c.expected);
    }
}

TEST(AppURLTest, HostsNameTheirCommandExactly) {
    struct Case {
        std::optional<std::string> host;
        std::optional<Command> expected;
    };
    // The host is compared whole and by case, so "Start", "toggle." and "stopp" name no command.
    // No host at all means toggle, as "dictate" does.
    const std::vector<Case> cases{
        {"start", Command::start},   {"stop", Command::stop},     {"toggle", Command::toggle},
        {"dictate", Command::toggle}, {std::nullopt, Command::toggle}, {"Start", std::nullopt},
        {"toggle.", std::nullopt},    {"stopp", std::nullopt},     {"cancel", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.value_or("(none)"));
        EXPECT_EQ((AppURL{"scrivet", c.host}.command()), c.expected);
    }
}

TEST(AppURLTest, OnlyTheApplicationsSchemeIsItsOwn) {
    for (const auto& [text, own] : std::vector<std::pair<std::string, bool>>{
             {"scrivet://toggle", true}, {"SCRIVET:", true}, {"https://toggle", false}, {"scrivets://toggle", false}}) {
        SCOPED_TRACE(text);
        const auto read = AppURL::read(text);
        // std::get throws on a variant that holds a refusal, so the test stops here if the text
        // was not read.
        ASSERT_TRUE(std::holds_alternative<AppURL>(read));
        EXPECT_EQ(std::get<AppURL>(read).isAppScheme(), own);
    }
}

} // namespace
} // namespace scrivet::app_url_tests
