#pragma once

#include "app/AppModel.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

// Whether peer is the device a user named: by its name, service name or key.
bool peerMatches(const Peer& peer, const QString& wanted);

// The first of peers that is the device named wanted (name, service name or key).
std::optional<Peer> peerNamed(const QList<Peer>& peers, const QString& wanted);

// The first peer that pick finds, asking again whenever the model changes, for
// at most timeout.
QCoro::Task<std::optional<Peer>> waitForPeer(AppModel& model,
                                             std::function<std::optional<Peer>()> pick,
                                             std::chrono::milliseconds timeout);
