/*
 * Passes a session-bus call on to the dictionary provider, converting the text from Qt's UTF-16 to
 * UTF-8.
 */
#include "ScrivetMac/Services/Linux/ServicesBusAdaptor.hpp"

#include "ScrivetMac/Services/DictionaryServiceProvider.hpp"

namespace scrivet {

ServicesBusAdaptor::ServicesBusAdaptor(QObject* object, DictionaryServiceProvider& provider)
    : QDBusAbstractAdaptor(object), provider_(provider) {}

void ServicesBusAdaptor::AddToDictionary(const QString& text) { provider_.addToDictionary(text.toStdString()); }

} // namespace scrivet
