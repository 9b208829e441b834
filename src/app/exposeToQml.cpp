#include "app/exposeToQml.h"

#include "app/PanelModel.h"
#include "platform/SystemColorScheme.h"

#include <QQmlEngine>

// Registers both objects by address as version 1.0 singletons, so QML works on these very
// instances.
void exposeToQml(PanelModel& panel, SystemColorScheme& scheme) {
    qmlRegisterSingletonInstance("Marshlight", 1, 0, "Panel", &panel);
    qmlRegisterSingletonInstance("Marshlight", 1, 0, "ColorScheme", &scheme);
}
