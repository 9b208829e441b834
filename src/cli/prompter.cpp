#include "cli/prompter.h"

#include "app/formatBytes.h"
#include "cli/printable.h"
#include "ui/L.h"
#include "ui/shortKey.h"

#include <QTextStream>

using namespace std::chrono_literals;

QCoro::Task<bool> Prompter::ask(PromptedRequest request) {
    if (_busy) {
        auto turn = std::make_shared<Wakeup>();
        _queue.push_back(turn);
        co_await turn->wait();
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
    const auto answer = co_await _stdin.next(60s);
    const bool accepted = answer && answer->startsWith(QLatin1Char('y'), Qt::CaseInsensitive);
    err << (accepted ? "yes" : "no") << '\n';
    err.flush();
    _busy = false;
    if (!_queue.empty()) {
        // The next request in line takes over the terminal.
        _busy = true;
        _queue.front()->notify();
        _queue.pop_front();
    }
    co_return accepted;
}
