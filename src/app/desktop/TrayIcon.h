#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

// The icon in the desktop's tray while the app receives with its window closed:
// a click or "Open Marshlight" reopens the window, "Quit" ends the app. Qt
// offers it to the desktop's StatusNotifier host over D-Bus where one runs, and
// falls back to the older X11 tray otherwise.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);

    void setVisible(bool visible);
    bool isVisible() const { return _icon.isVisible(); }
    // Texts follow the interface language.
    void retranslate();

Q_SIGNALS:
    void openRequested();
    void quitRequested();

private:
    QMenu _menu;
    QSystemTrayIcon _icon;
    QAction* _open;
    QAction* _quit;
    QString _language;
};
