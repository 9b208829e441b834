#pragma once

#include <QObject>

// The user's yes or no to an incoming request, given at most once. The request
// waits for answered(); later answers are ignored.
class RequestAnswer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isCompleted() const { return _completed; }
    // The answer given; false while there is none.
    bool value() const { return _value; }
    // Completes with accept unless already completed; returns whether it did.
    bool complete(bool accept);

Q_SIGNALS:
    void answered(bool accept);

private:
    bool _completed = false;
    bool _value = false;
};
