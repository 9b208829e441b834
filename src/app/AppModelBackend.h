#pragma once

#include "app/PanelBackend.h"

class AppModel;

// The window's backend in the program: reads the application model and calls its
// operations, never waiting for them.
class AppModelBackend : public PanelBackend {
public:
    explicit AppModelBackend(AppModel& model);

    PanelState state() const override;
    int addListener(std::function<void()> listener) override;
    void removeListener(int id) override;

    void sendPaths(QStringList paths, Peer peer) override;
    void respond(IncomingRequest request, bool accept) override;
    void pairDevice(Peer peer) override;
    void removeDevice(QString id) override;
    void deleteItem(InboxItem item) override;
    QCoro::Task<> rescan() override;
    void setDeviceName(QString name) override;
    void setReceiveMode(ReceiveMode mode) override;
    void setLang(QString code) override;
    bool canCancel() const override;
    bool cancelJob(QString id) override;

private:
    AppModel& _model;
};
