#pragma once

#include "cli/terminal.h"
#include "platform/Wakeup.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

// What the terminal shows of a transfer or pairing request.
struct PromptedRequest {
    QString from;
    QString name;
    int fileCount = 1;
    qint64 size = 0;
    std::optional<QString> key; // none on an unencrypted connection
    bool pair = false;
};

// Asks on the terminal whether to accept a request, one request at a time,
// with the texts of the app's request dialog. No answer within 60 s is no.
class Prompter {
public:
    QCoro::Task<bool> ask(PromptedRequest request);

private:
    StdinLines _stdin;
    bool _busy = false;
    std::deque<std::shared_ptr<Wakeup>> _queue;
};
