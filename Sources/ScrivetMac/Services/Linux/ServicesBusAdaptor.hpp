#pragma once
// The session-bus face of "Add to Dictionary": the interface "com.scrivet.mac.Services" with the
// method AddToDictionary(s), attached to an object of the application that its owner registers on the
// session bus (QDBusConnection::registerObject with ExportAdaptors). An empty text adds what is
// selected (the primary selection), so a desktop shortcut can run
//   gdbus call --session --dest <name> --object-path <path> --method com.scrivet.mac.Services.AddToDictionary ""
//
// Main thread only: Qt delivers the calls on the thread of the object it is attached to.

#include <QDBusAbstractAdaptor>
#include <QString>

namespace scrivet {

class DictionaryServiceProvider;

class ServicesBusAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.scrivet.mac.Services")

public:
    static constexpr const char* interfaceName = "com.scrivet.mac.Services";

    // Attached to `object`, which owns it; `provider` outlives the object.
    ServicesBusAdaptor(QObject* object, DictionaryServiceProvider& provider);

public Q_SLOTS:
    // Returns at once: the term is committed later on the main queue and the outcome shown in a toast.
    void AddToDictionary(const QString& text);

private:
    DictionaryServiceProvider& provider_;
};

} // namespace scrivet
