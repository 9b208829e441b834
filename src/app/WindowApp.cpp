/*
 * Builds the model on Avahi DNS-SD, wraps it in a backend and a window view, exposes these to QML,
 * starts the model detached, and then loads the window.
 */
#include "app/WindowApp.h"

#include "app/exposeToQml.h"
#include "discovery/AvahiDnsSd.h"
#include "platform/startDetached.h"

#include <QUrl>
#include <QWindow>

namespace {

AppModelSetup systemSetup() {
    AppModelSetup setup;
    setup.dnsSd = std::make_shared<AvahiDnsSd>();
    return setup;
}

} // namespace

// Members are constructed in declaration order: the backend refers to the model, and the panel
// refers to the backend.
WindowApp::WindowApp()
    : _model(systemSetup())
    , _backend(_model)
    , _panel(_backend) {
    exposeToQml(_panel, _scheme);
    // The window shows at once; it reads "Starting…" until the device is advertised.
    startDetached(_model.start());
    _engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
}

QWindow* WindowApp::window() const {
    const auto roots = _engine.rootObjects();
    // Null when QML failed to load or its first root is not a window.
    return roots.isEmpty() ? nullptr : qobject_cast<QWindow*>(roots.first());
}
