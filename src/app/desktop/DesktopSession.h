#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class NotificationClicks;
class QWindow;
class TrayIcon;

// The app's place on the desktop: bringing its one window to the front when
// started again, the files handed over to send, receiving on with the window
// closed (the tray icon), and starting at login. Lives as long as the app.
class DesktopSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool keepReceiving READ keepReceiving WRITE setKeepReceiving NOTIFY changed)
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY changed)
    Q_PROPERTY(QStringList filesToSend READ filesToSend NOTIFY filesToSendChanged)
public:
    explicit DesktopSession(QObject* parent = nullptr);
    ~DesktopSession() override;

    void setWindow(QWindow* window);

    // Off unless the user turned it on: closing the window then hides it and
    // leaves the tray icon; otherwise closing the window ends the app.
    bool keepReceiving() const { return _keepReceiving; }
    void setKeepReceiving(bool on);

    bool startAtLogin() const;
    void setStartAtLogin(bool on);

    // Files given on the command line or by a later start, waiting for the user
    // to choose a device; the window clears them once it has taken them.
    QStringList filesToSend() const { return _filesToSend; }
    void offerFiles(QStringList paths);
    Q_INVOKABLE void clearFilesToSend();

    // Shows the window again, restored and in front.
    Q_INVOKABLE void activate();
    // Texts follow the interface language.
    void retranslate();

Q_SIGNALS:
    void changed();
    void filesToSendChanged();

private:
    void applyKeepReceiving();

    QPointer<QWindow> _window;
    std::unique_ptr<TrayIcon> _tray;
    NotificationClicks* _notificationClicks;
    bool _keepReceiving = false;
    QStringList _filesToSend;
};
