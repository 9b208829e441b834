// The transfers list: finishing rows and their delayed removal, in real time.
#include "app/AppModel.h"
#include "discovery/InProcessDnsSd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace {

TransferJob row(const QString& id, double progress = 0.0) {
    TransferJob job;
    job.id = id;
    job.title = QStringLiteral("a.txt");
    job.peerName = QStringLiteral("Attic");
    job.outgoing = true;
    job.progress = progress;
    return job;
}

AppModelSetup inProcess() {
    AppModelSetup setup;
    setup.dnsSd = std::make_shared<InProcessDnsSd>();
    return setup;
}

} // namespace

class TestTransferJobs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unknownIdChangesNothing() {
        AppModel model(inProcess());
        model.addJob(row("1", 0.5));
        int notified = 0;
        model.addListener([&] { ++notified; });

        model.setState(QStringLiteral("2"), JobState::failed, QStringLiteral("boom"));

        QCOMPARE(notified, 0);
        QCOMPARE(model.jobs().size(), 1);
        QCOMPARE(model.jobs().first().state, JobState::running);
        QVERIFY(!model.job(QStringLiteral("2")));
    }

    void jobFindsTheFirstRowWithThatId() {
        AppModel model(inProcess());
        model.addJob(row("1", 0.1));
        model.addJob(row("1", 0.2));
        QCOMPARE(model.job(QStringLiteral("1"))->progress, 0.1);
        model.job(QStringLiteral("1"))->progress = 0.7;
        QCOMPARE(model.jobs().first().progress, 0.7);
    }

    // Done rows leave after 3 s with full progress; failed rows keep their progress
    // and error and leave after 8 s. A row finished twice is removed by the first
    // removal due; the later one finds nothing and still notifies. All run at once
    // to keep the test short. Timers may fire up to 5 % early.
    void finishedRowsLeaveAfterTheirDelay() {
        AppModel model(inProcess());
        model.addJob(row("done", 0.4));
        model.addJob(row("failed", 0.4));
        model.addJob(row("twice", 0.4));
        model.addJob(row("running", 0.4));
        int notified = 0;
        model.addListener([&] { ++notified; });
        QElapsedTimer clock;
        clock.start();

        model.setState(QStringLiteral("done"), JobState::done);
        model.setState(QStringLiteral("failed"), JobState::failed, QStringLiteral("Write failed"));
        model.setState(QStringLiteral("twice"), JobState::failed, QStringLiteral("Write failed"));
        model.setState(QStringLiteral("twice"), JobState::done);

        QCOMPARE(notified, 4);
        const TransferJob* done = model.job(QStringLiteral("done"));
        QCOMPARE(done->state, JobState::done);
        QCOMPARE(done->progress, 1.0);
        QVERIFY(!done->error);
        const TransferJob* failed = model.job(QStringLiteral("failed"));
        QCOMPARE(failed->state, JobState::failed);
        QCOMPARE(failed->progress, 0.4);
        QCOMPARE(failed->error, std::optional<QString>(QStringLiteral("Write failed")));
        QVERIFY(!model.job(QStringLiteral("twice"))->error);

        QTRY_COMPARE_WITH_TIMEOUT(notified, 6, 6000);
        QVERIFY2(clock.elapsed() >= 2750, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!model.job(QStringLiteral("done")));
        QVERIFY(!model.job(QStringLiteral("twice")));
        QVERIFY(model.job(QStringLiteral("failed")));

        QTRY_COMPARE_WITH_TIMEOUT(notified, 8, 12000);
        QVERIFY2(clock.elapsed() >= 7500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(model.jobs().size(), 1);
        QCOMPARE(model.jobs().first().id, QStringLiteral("running"));
    }
};

QTEST_GUILESS_MAIN(TestTransferJobs)
#include "tst_transferjobs.moc"
