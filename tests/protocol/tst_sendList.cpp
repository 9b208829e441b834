// Listing what to send happens off the event loop: timers keep firing while a
// large tree is listed, the result is the same as listing on the spot, and a
// cancelled listing ends early.
#include "platform/startDetached.h"
#include "protocol/Cancellation.h"
#include "protocol/SendList.h"
#include "protocol/TransferError.h"
#include "ui/L.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int folders = 1000;
constexpr int filesPerFolder = 199;
constexpr int treeEntries = folders * (filesPerFolder + 1);

struct Listed {
    std::optional<SendList> list;
    std::optional<QString> error;
    bool done = false;
};

QCoro::Task<> listInto(QStringList paths, std::shared_ptr<const Cancellation> stop,
                       std::shared_ptr<Listed> out) {
    try {
        out->list = co_await listForSendingInBackground(paths, stop);
    } catch (const std::exception& error) {
        out->error = QString::fromUtf8(error.what());
    }
    out->done = true;
}

// Lists paths in the background while a 1 ms timer runs on the loop; returns
// the result and the longest time between two ticks.
struct Run {
    Listed listed;
    qint64 longestGapMs = 0;
    int ticks = 0;
};
Run listWhileTicking(const QStringList& paths, std::shared_ptr<Cancellation> stop = {},
                     int cancelAfterTicks = -1) {
    Run run;
    auto listed = std::make_shared<Listed>();
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer sinceLast;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        run.longestGapMs = std::max(run.longestGapMs, sinceLast.restart());
        if (++run.ticks == cancelAfterTicks)
            stop->cancel();
        if (listed->done)
            loop.quit();
    });
    sinceLast.start();
    ticker.start();
    startDetached(listInto(paths, stop, listed));
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    loop.exec();
    run.listed = *listed;
    return run;
}

} // namespace

class TestSendList : public QObject {
    Q_OBJECT

    QTemporaryDir _tree{QDir("/dev/shm").exists() ? "/dev/shm/marshlight-list-XXXXXX"
                                                  : QDir::tempPath() + "/marshlight-list-XXXXXX"};

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_tree.isValid());
        // Empty files made directly: the test is about listing, not writing.
        for (int d = 0; d < folders; ++d) {
            const QByteArray folder =
                QFile::encodeName(_tree.path()) + "/tree/d" + QByteArray::number(d);
            QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
            for (int f = 0; f < filesPerFolder; ++f) {
                const QByteArray name = folder + "/f" + QByteArray::number(f);
                const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                QVERIFY(fd >= 0);
                ::close(fd);
            }
        }
    }

    void largeTreeLeavesTheLoopFree() {
        const QString tree = _tree.path() + "/tree";
        const Run run = listWhileTicking({tree});
        QVERIFY2(!run.listed.error, qPrintable(run.listed.error.value_or(QString())));
        QVERIFY(run.listed.list);
        const SendList& list = *run.listed.list;
        QCOMPARE(list.entries->size(), treeEntries);
        QCOMPARE(list.sources.size(), folders * filesPerFolder);
        // Generous for a loaded machine; listing on the loop takes hundreds of ms.
        QVERIFY2(run.longestGapMs < 50,
                 qPrintable(QStringLiteral("longest gap %1 ms").arg(run.longestGapMs)));
        QVERIFY(run.ticks > 10);

        const SendList here = listForSending({tree});
        QCOMPARE(list.name, here.name);
        QVERIFY(list.entries == here.entries);
        QCOMPARE(list.sources.size(), here.sources.size());
    }

    void cancelEndsTheListingEarly() {
        auto stop = std::make_shared<Cancellation>();
        const Run run = listWhileTicking({_tree.path() + "/tree"}, stop, 3);
        QVERIFY(run.listed.list);
        QVERIFY(run.listed.list->entries->size() < treeEntries);
    }

    // Errors raised on the worker reach the caller as they were raised, and the
    // texts come in the caller's language.
    void errorsAndTextsReachTheCaller() {
        const Run missing = listWhileTicking({_tree.path() + "/no such item"});
        QCOMPARE(missing.listed.error, std::optional(L::t(QStringLiteral("err.readSource"))));

        QTemporaryDir folder;
        const Run batch = listWhileTicking({folder.path(), folder.path() + "/missing"});
        QVERIFY(batch.listed.list);
        QCOMPARE(batch.listed.list->name,
                 L::f(QStringLiteral("batch.name"), {QStringLiteral("2")}));
        QVERIFY(batch.listed.list->batch);
    }
};

QTEST_GUILESS_MAIN(TestSendList)
#include "tst_sendList.moc"
