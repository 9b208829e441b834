#include "cli/prompter.h"

#include "app/formatBytes.h"
#include "cli/printable.h"
#include "platform/timeLeft.h"
#include "ui/L.h"
#include "ui/shortKey.h"

#include <QTextStream>
#include <algorithm>

namespace {

// The one being asked and the ones waiting for their turn.
constexpr std::size_t mostPending = 3;

// A negative wait would wait for ever.
std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0), timeLeft(deadline));
}

} // namespace

QCoro::Task<bool> Prompter::ask(PromptedRequest request) {
    const auto deadline = std::chrono::steady_clock::now() + _answerTime;
    if (_busy) {
        if (_queue.size() + 1 >= mostPending)
            co_return false;
        auto turn = std::make_shared<Wakeup>();
        _queue.push_back(turn);
        co_await turn->wait(until(deadline));
        // Still in line: the time ran out before the turn came.
        if (const auto waiting = std::find(_queue.begin(), _queue.end(), turn);
            waiting != _queue.end()) {
            _queue.erase(waiting);
            co_return false;
        }
        // Handed the terminal with no time left: pass it on unasked.
        if (until(deadline) <= std::chrono::milliseconds(0)) {
            handOn();
            co_return false;
        }
    }
    _busy = true;
    QTextStream err(stderr);
    const QString from = printable(request.from, u'?');
    const QString key =
        request.key ? L::f(QStringLiteral("req.key"), {shortKey(*request.key)}) : QString();
    if (request.pair) {
        err << L::f(QStringLiteral("pair.title"), {from}) << '\n'
            << "  " << L::t(QStringLiteral("pair.body")) << '\n'
            << "  " << key << '\n';
    } else {
        err << L::f(QStringLiteral("req.title"), {from}) << '\n'
            << "  " << printable(request.name, u'?') << '\n'
            << "  "
            << L::f(QStringLiteral("req.summary"),
                    {QString::number(request.fileCount), formatBytes(request.size)})
            << '\n'
            << "  " << (request.key ? key : L::t(QStringLiteral("req.unencrypted"))) << '\n';
    }
    err << L::t(QStringLiteral("req.accept")) << "? [y/N] ";
    err.flush();
    const auto answer = co_await _stdin.next(until(deadline));
    const bool accepted = answer && answer->startsWith(QLatin1Char('y'), Qt::CaseInsensitive);
    err << (accepted ? "yes" : "no") << '\n';
    err.flush();
    handOn();
    co_return accepted;
}

void Prompter::handOn() {
    _busy = !_queue.empty();
    if (_busy) {
        // The next request in line takes over the terminal.
        _queue.front()->notify();
        _queue.pop_front();
    }
}
