// The transfers list: finishing rows and their delayed removal, in real time.
#include "app/AppModel.h"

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

} // namespace

class TestTransferJobs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unknownIdChangesNothing() {
        AppModel model;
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
        AppModel model;
        model.addJob(row("1", 0.1));
        model.addJob(row("1", 0.2));
        QCOMPARE(model.job(QStringLiteral("1"))->progress, 0.1);
        model.job(QStringLiteral("1"))->progress = 0.7;
        QCOMPARE(model.jobs().first().progress, 0.7);
    }

    // Done rows leave after 3 s with full progress; failed rows keep their progress
    // and error and leave after 8 s. Both run at once to keep the test short.
    void finishedRowsLeaveAfterTheirDelay() {
        AppModel model;
        model.addJob(row("done", 0.4));
        model.addJob(row("failed", 0.4));
        model.addJob(row("running", 0.4));
        int notified = 0;
        model.addListener([&] { ++notified; });
        QElapsedTimer clock;
        clock.start();

        model.setState(QStringLiteral("done"), JobState::done);
        model.setState(QStringLiteral("failed"), JobState::failed, QStringLiteral("Write failed"));

        QCOMPARE(notified, 2);
        const TransferJob* done = model.job(QStringLiteral("done"));
        QCOMPARE(done->state, JobState::done);
        QCOMPARE(done->progress, 1.0);
        QVERIFY(!done->error);
        const TransferJob* failed = model.job(QStringLiteral("failed"));
        QCOMPARE(failed->state, JobState::failed);
        QCOMPARE(failed->progress, 0.4);
        QCOMPARE(failed->error, std::optional<QString>(QStringLiteral("Write failed")));

        QTRY_VERIFY_WITH_TIMEOUT(!model.job(QStringLiteral("done")), 6000);
        QVERIFY2(clock.elapsed() >= 2800, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(model.job(QStringLiteral("failed")));
        QCOMPARE(notified, 3);

        QTRY_VERIFY_WITH_TIMEOUT(!model.job(QStringLiteral("failed")), 12000);
        QVERIFY2(clock.elapsed() >= 7600, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(notified, 4);
        QCOMPARE(model.jobs().size(), 1);
        QCOMPARE(model.jobs().first().id, QStringLiteral("running"));
    }
};

QTEST_GUILESS_MAIN(TestTransferJobs)
#include "tst_transferjobs.moc"
