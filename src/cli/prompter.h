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
// with the texts of the app's request dialog. A request not answered within
// answerTime of its arrival is declined, also while it waits for its turn (it
// is then never shown), and at most three wait at once, as in the app: more
// are declined at once, so a flood of requests cannot bury a real one.
class Prompter {
public:
    explicit Prompter(std::chrono::milliseconds answerTime = std::chrono::seconds(60))
        : _answerTime(answerTime) {}

    QCoro::Task<bool> ask(PromptedRequest request);

private:
    void handOn();

    std::chrono::milliseconds _answerTime;
    StdinLines _stdin;
    bool _busy = false;
    std::deque<std::shared_ptr<Wakeup>> _queue;
};
