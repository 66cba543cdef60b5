// The test-hole request as the user defaults hold it: written into the defaults file by hand, it arms
// the injector; a missing key or one of another type reads as no request.

#include "ScrivetCore/Audio/QaHoleInjector.hpp"
#include "ScrivetCore/Store/QaHoleDefaults.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

namespace scrivet {
namespace {

constexpr std::int64_t now = 1'767'225'600'000; // 2026-01-01 00:00:00 UTC

TEST(QaHoleDefaults, ARequestWrittenIntoTheDefaultsFileArmsTheInjector) {
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    std::ofstream(file) << R"({"scrivet.qa.hole": " 1767225900000,500,200\n"})";
    UserDefaults defaults(file);
    QaHoleInjector injector(QaHoleDefaults::requestReader(defaults), [] { return now; });
    injector.armAtCutover();
    EXPECT_EQ(injector.startSample(), 8000);
    EXPECT_EQ(injector.endSample(), 11200);

    // A later change is read at the next cut-over.
    defaults.setString("scrivet.qa.hole", "1767225900001,0,1");
    injector.armAtCutover();
    EXPECT_EQ(injector.endSample(), 16);
}

TEST(QaHoleDefaults, AMissingKeyOrAnotherTypeIsNoRequest) {
    testsupport::TemporaryDirectory folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    const auto read = QaHoleDefaults::requestReader(defaults);
    EXPECT_EQ(read(), "");
    defaults.setBoolean("scrivet.qa.hole", true);
    EXPECT_EQ(read(), "");
    defaults.setStringArray("scrivet.qa.hole", {"1767225900002,500,200"});
    EXPECT_EQ(read(), "");
}

} // namespace
} // namespace scrivet
