// "Add to Dictionary" on a real desktop: X11's PRIMARY selection set by xclip and read through Qt, and
// the session-bus method called by gdbus. They run inside Scripts/desktop-session and skip without a
// display (or, for the bus, without a session bus).

#include "ScrivetMac/Services/Linux/ServicesBusAdaptor.hpp"

#include "Platform/Linux/PrimarySelection/QtPrimarySelection.hpp"
#include "ScrivetMac/Services/DictionaryServiceProvider.hpp"
#include "ScrivetMac/Services/ServicesTesting.hpp"

#include "Support/InsertionDesktop.hpp"
#include "Support/QtLeaksAtExit.hpp"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// xclip and gdbus start through QProcess, whose fork leaves Qt's threads behind in the child until it
// execs.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

using testing::Toast;

constexpr const char* objectPath = "/com/scrivet/mac";

// One QGuiApplication serves the whole suite, while each test gets its own store and selection
// reader. Separate processes play the other desktop clients: xclip owns PRIMARY and gdbus calls
// the bus method. Without a display `app` stays null and SetUp skips each test.
class ServicesDesktopTest : public ::testing::Test, protected testing::ServicesWorld {
protected:
    static void SetUpTestSuite() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return;
        // QGuiApplication keeps references to argc and argv for its whole life, so they must
        // outlive this function.
        static int argc = 1;
        static char name[] = "services-desktop-tests";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }

    void SetUp() override {
        if (!app) GTEST_SKIP() << "DISPLAY is unset: the desktop tests run inside Scripts/desktop-session";
        selection = std::make_unique<QtPrimarySelection>();
    }
    // GoogleTest calls this even when SetUp has skipped, and releaseSelection() then finds no
    // owner and returns. It also ends an xclip left running by a failed assertion.
    void TearDown() override { releaseSelection(); }

    testing::ToolRun runTool(const QString& program, const QStringList& arguments) {
        return testing::runTool(mainQueue, program, arguments);
    }

    // xclip owns PRIMARY with `text` until releaseSelection(); it runs in the foreground, so that its
    // end gives the selection up.
    void selectText(const std::string& text) {
        // The previous xclip must be gone first, or the text read back below could still be its
        // own.
        releaseSelection();
        owner_ = std::make_unique<QProcess>();
        owner_->start("xclip", {"-quiet", "-selection", "primary", "-i"});
        ASSERT_TRUE(owner_->waitForStarted(5000)) << "xclip did not start";
        owner_->write(QByteArray::fromStdString(text));
        // xclip reads its input to the end before it offers the selection, so without this close
        // it would wait for more.
        owner_->closeWriteChannel();
        // Owned once another client reads it back.
        ASSERT_TRUE(testing::pumpUntil(mainQueue, [&] {
            return runTool("xclip", {"-o", "-selection", "primary"}).output == text;
        })) << "xclip never took the primary selection";
    }
    void releaseSelection() {
        if (!owner_) return;
        // Killing xclip closes its X connection, and the server then drops its selection. The wait
        // lets the process end before its QProcess is destroyed.
        owner_->kill();
        owner_->waitForFinished(5000);
        owner_.reset();
    }

    static inline QGuiApplication* app = nullptr;
    std::unique_ptr<QtPrimarySelection> selection;

private:
    std::unique_ptr<QProcess> owner_;
};

TEST_F(ServicesDesktopTest, PrimarySelectionReadsWhatAnotherClientSelected) {
    // The reader must hand the text over untouched, outer blanks and line break included; edges
    // are cleaned later, when a term is committed.
    for (const std::string text : {"Velodrome", "  Zoë-Anne O'Brien, Ærøskøbing\n", "東京 タワー"}) {
        SCOPED_TRACE(text);
        selectText(text);
        EXPECT_EQ(selection->plainText(), text);
    }
    // Once its owner has gone, nothing is selected.
    releaseSelection();
    // Polled, because news of the owner's end reaches this process as an event, some time after
    // xclip has exited.
    EXPECT_TRUE(testing::pumpUntil(mainQueue, [&] { return !selection->plainText(); }))
        << "the selection of a client that has gone still reads as text";
}

TEST_F(ServicesDesktopTest, TheBusMethodAddsTheGivenTextOrTheSelection) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus: run inside Scripts/desktop-session";
    DictionaryServiceProvider provider(*store, *selection, mainQueue, showToast);
    // Declared after `provider`, so it is destroyed first and takes the adaptor with it while the
    // provider still exists.
    QObject object;
    new ServicesBusAdaptor(&object, provider); // owned by `object`
    ASSERT_TRUE(bus.registerObject(objectPath, &object, QDBusConnection::ExportAdaptors));
    const auto call = [&](const std::string& text) {
        // gdbus is a child process that calls back into this one by its unique bus name, so events
        // have to be handled here while the tool runs, or the call would get no answer.
        return runTool("gdbus", {"call", "--session", "--dest", bus.baseService(), "--object-path", objectPath,
                                 "--method", QString(ServicesBusAdaptor::interfaceName) + ".AddToDictionary",
                                 QString::fromStdString(text)});
    };

    const auto introspection =
        runTool("gdbus", {"introspect", "--session", "--dest", bus.baseService(), "--object-path", objectPath});
    EXPECT_NE(introspection.output.find("interface com.scrivet.mac.Services"), std::string::npos) << introspection.output;
    EXPECT_NE(introspection.output.find("AddToDictionary(in  s text)"), std::string::npos) << introspection.output;

    // The order of the rows matters, as they share one store. The third selects "velodrome" and is
    // told that “Velodrome” is present, in the spelling the first row added.
    const struct {
        std::optional<std::string> selected; // nothing: no owner of PRIMARY
        std::string text;
        Toast toast;
    } cases[] = {
        {std::nullopt, "Velodrome.", {"Added “Velodrome” to dictionary", "checkmark"}},
        {"«Ærøskøbing»", "", {"Added “Ærøskøbing” to dictionary", "checkmark"}},
        {"velodrome", "", {"“Velodrome” is already in your dictionary", "checkmark.circle"}},
        {"one two three four five", "", testing::tooLong},
        {std::nullopt, "", testing::nothingToAdd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.selected.value_or("(none)"));
        if (c.selected) selectText(*c.selected);
        else releaseSelection();
        // Emptied before the call, so that the wait below ends on this row's toast and not on an
        // earlier one.
        toasts.clear();
        const auto answer = call(c.text);
        EXPECT_EQ(answer.exitCode, 0);
        // The method returns no value, and a refused text gets the same empty reply as an added
        // one. Only the toast tells them apart.
        EXPECT_EQ(answer.output, "()\n");
        ASSERT_TRUE(testing::pumpUntil(mainQueue, [&] { return !toasts.empty(); })) << "no toast";
        EXPECT_EQ(toasts, std::vector<Toast>{c.toast});
    }
    EXPECT_TRUE(stored("term:velodrome"));
    EXPECT_TRUE(stored("term:ærøskøbing"));
    // Five calls leave two entries: the repeated term and the two refusals add none.
    EXPECT_EQ(store->dictionary.value().entries().size(), 2u);
    bus.unregisterObject(objectPath);
}

} // namespace
} // namespace scrivet
