#include "app/exposeToQml.h"

#include "app/AppModel.h"
#include "platform/SystemColorScheme.h"

#include <QQmlEngine>

void exposeToQml(AppModel& model, SystemColorScheme& scheme) {
    qmlRegisterSingletonInstance("Marshlight", 1, 0, "AppModel", &model);
    qmlRegisterSingletonInstance("Marshlight", 1, 0, "ColorScheme", &scheme);
}
