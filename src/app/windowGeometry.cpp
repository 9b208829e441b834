/*
 * Restores the window's saved geometry from QSettings when the saved value still fits, and saves
 * the geometry again as the application quits.
 */
#include "app/windowGeometry.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace {

const QString key = QStringLiteral("window/geometry");

// A rectangle that overlaps any screen's available area even partly counts as fitting.
bool fitsAScreen(const QRect& rect) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(rect))
            return true;
    }
    return false;
}

} // namespace

void rememberGeometry(QWindow& window) {
    // A missing or unreadable value gives an invalid QRect and is ignored; so is a saved size
    // below the window's minimum.
    const QRect saved = QSettings().value(key).toRect();
    if (saved.isValid() && saved.width() >= window.minimumWidth() &&
        saved.height() >= window.minimumHeight() && fitsAScreen(saved))
        window.setGeometry(saved);
    // With window as the context, the connection drops if the window is destroyed before quitting.
    QObject::connect(qApp, &QGuiApplication::aboutToQuit, &window,
                     [&window] { QSettings().setValue(key, window.geometry()); });
}
