/*
 * Builds a tray icon with a two-entry menu and turns the menu choices and clicks on the icon into
 * the openRequested and quitRequested signals; the owner decides what they do. retranslate keeps
 * the menu texts and tooltip in the current language.
 */
#include "app/desktop/TrayIcon.h"

#include "ui/L.h"

#include <QGuiApplication>

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
    , _open(_menu.addAction(QString()))
    , _quit(_menu.addAction(QString())) {
    _icon.setIcon(QGuiApplication::windowIcon());
    _icon.setContextMenu(&_menu);
    connect(_open, &QAction::triggered, this, &TrayIcon::openRequested);
    connect(_quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    connect(&_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // Only a single or double click opens; other reasons, such as the context click
                // that shows the menu, emit nothing.
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    emit openRequested();
            });
    retranslate();
}

void TrayIcon::setVisible(bool visible) {
    _icon.setVisible(visible);
}

// The texts are set only when L::current() differs from _language, which then remembers it.
void TrayIcon::retranslate() {
    // Called on every change of the model: only a new language changes the texts.
    if (_language == L::current())
        return;
    _language = L::current();
    _open->setText(L::t(QStringLiteral("tray.open")));
    _quit->setText(L::t(QStringLiteral("tray.quit")));
    _icon.setToolTip(QStringLiteral("Marshlight · ") + L::t(QStringLiteral("tray.receiving")));
}
