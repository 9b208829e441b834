#pragma once

#include "platform/Wakeup.h"
#include "platform/terminationSignals.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QSocketNotifier;

// Lines typed on standard input, read without ever blocking the event loop.
class StdinLines : public QObject {
    Q_OBJECT
public:
    explicit StdinLines(QObject* parent = nullptr);

    // The next line, or none at the end of input or when timeout passed first.
    QCoro::Task<std::optional<QString>> next(std::chrono::milliseconds timeout);

private:
    void readAvailable();

    QSocketNotifier* _notifier;
    QByteArray _partial;
    QStringList _lines;
    bool _atEnd = false;
    Wakeup _arrived;
};

// True when standard error is a terminal (so progress may be drawn there).
bool stderrIsTerminal();
