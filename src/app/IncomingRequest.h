#pragma once

#include "app/RequestAnswer.h"

#include <QString>
#include <memory>
#include <optional>

// A transfer or pairing request waiting for the user's answer. Copies share one answer.
struct IncomingRequest {
    QString id;
    QString from;               // the sender's device name, "?" when the header had none
    std::optional<QString> key; // the sender's fingerprint; none on a plain connection
    QString name;
    int fileCount = 1;
    qint64 size = 0;
    bool pair = false;
    std::shared_ptr<RequestAnswer> answer = std::make_shared<RequestAnswer>();
};
