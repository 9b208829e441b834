#pragma once

#include "app/AppModel.h"
#include "app/AppModelBackend.h"
#include "app/PanelModel.h"
#include "platform/SystemColorScheme.h"

#include <QQmlApplicationEngine>

class QWindow;

// The program's model and window: the application model on the system's DNS-SD
// service, started without waiting for it, the window's view of the model, and
// the window itself, shown at once.
class WindowApp {
public:
    WindowApp();

    AppModel& model() { return _model; }
    PanelModel& panel() { return _panel; }
    // The window, or null when it could not be loaded.
    QWindow* window() const;

private:
    AppModel _model;
    AppModelBackend _backend;
    PanelModel _panel;
    SystemColorScheme _scheme;
    QQmlApplicationEngine _engine;
};
