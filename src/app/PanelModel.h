#pragma once

#include "app/PanelBackend.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <deque>
#include <functional>

// The window's view of the application model: plain lists and texts for QML, and
// the model's operations as invokable methods. Model notifications arrive up to
// hundreds of times a second during a transfer; the lists are rebuilt at most once
// per refresh interval, so the transfer never waits for the view.
class PanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lang READ lang NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(QString receiveMode READ receiveMode NOTIFY changed)
    Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
    // Each list tells only of its own changes: during a transfer the jobs change
    // every refresh, the rest stays as it is and is not synced again.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList jobs READ jobs NOTIFY jobsChanged)
    Q_PROPERTY(QVariantList inbox READ inbox NOTIFY inboxChanged)
    Q_PROPERTY(QString inboxHint READ inboxHint NOTIFY inboxChanged)
    Q_PROPERTY(QVariantList nearby READ nearby NOTIFY nearbyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString build READ build CONSTANT)
    Q_PROPERTY(QString serviceType READ serviceType CONSTANT)

public:
    struct Timings {
        std::chrono::milliseconds refresh{80};
        std::chrono::milliseconds rescanLimit{3000};
        std::chrono::milliseconds rescanLinger{500};
    };

    explicit PanelModel(PanelBackend& backend, QObject* parent = nullptr);
    PanelModel(PanelBackend& backend, Timings timings, std::function<QDateTime()> now,
               QObject* parent = nullptr);
    ~PanelModel() override;

    QString lang() const;
    QString statusLine() const;
    QString deviceName() const { return _state.deviceName; }
    int port() const { return _state.port; }
    QString receiveMode() const;
    QString languageName() const;
    QVariantList devices() const { return _devices; }
    QVariantList jobs() const { return _jobs; }
    QVariantList inbox() const { return _inbox; }
    QString inboxHint() const;
    QVariantList nearby() const { return _nearby; }
    bool refreshing() const { return _refreshing; }
    QVariantList languages() const;
    QString version() const;
    QString build() const;
    QString serviceType() const;

    Q_INVOKABLE QString t(const QString& key) const;
    Q_INVOKABLE QString f(const QString& key, const QStringList& args) const;
    Q_INVOKABLE QString nativeName(const QString& code) const;

    // Sends files or folders (local paths or file URLs) to a saved, online device.
    Q_INVOKABLE void send(const QString& deviceId, const QVariantList& items);
    // Answers a request only while the model still holds it.
    Q_INVOKABLE void respond(const QString& requestId, bool accept);
    Q_INVOKABLE void pair(const QString& serviceName);
    Q_INVOKABLE void removeDevice(const QString& id);
    Q_INVOKABLE void deleteItem(const QString& path);
    Q_INVOKABLE void openItem(const QString& path);
    Q_INVOKABLE void share(const QString& path);
    Q_INVOKABLE bool cancel(const QString& jobId);
    // Opens a document that ships with the app: "product" or "privacy".
    Q_INVOKABLE void openDocument(const QString& name);
    Q_INVOKABLE void notifyDesktop(const QString& title, const QString& body);
    Q_INVOKABLE void rescan();
    // Rescans for at most rescanLimit, then lingers; refreshing is true meanwhile.
    Q_INVOKABLE void pullRescan();
    Q_INVOKABLE void setDeviceName(const QString& name);
    Q_INVOKABLE void setReceiveMode(const QString& mode);
    Q_INVOKABLE void setLang(const QString& code);
    // Whether a drop of these URLs can be sent (local files or folders only).
    Q_INVOKABLE bool acceptsDrop(const QVariantList& urls) const;

    // The files a share of path covers: the file itself, or every file below a folder.
    static QStringList shareFiles(const QString& path);

Q_SIGNALS:
    void changed();
    void devicesChanged();
    void jobsChanged();
    void inboxChanged();
    void nearbyChanged();
    void refreshingChanged();
    // A request the window has not shown yet; emitted once per id, never from
    // inside a model notification.
    void requestArrived(const QVariantMap& request);

private:
    struct Sample {
        qint64 ms;
        double progress;
    };
    struct Rate {
        std::deque<Sample> samples;
    };

    void onModel();
    void refresh();
    QVariantMap jobRow(const TransferJob& job, qint64 nowMs);
    // Takes rows as the new list, telling QML through changed only when they differ.
    void replace(QVariantList& list, QVariantList rows, void (PanelModel::*changed)());
    QCoro::Task<> pullRescanTask();
    std::optional<SavedDevice> onlineDevice(const QString& id) const;

    PanelBackend& _backend;
    Timings _timings;
    std::function<QDateTime()> _now;
    int _listener = -1;
    QTimer _refreshTimer;
    QTimer _ageTimer;
    QElapsedTimer _clock;
    qint64 _lastRefresh = -1;

    PanelState _state;
    QVariantList _devices, _jobs, _inbox, _nearby;
    QSet<QString> _shownRequests;
    QHash<QString, Rate> _rates;
    bool _refreshing = false;
};
