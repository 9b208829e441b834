// The receiver's writing thread: the loop keeps running while the disk is
// slow, progress never runs ahead of the disk, and a stop ends the writing at
// the next piece instead of after everything queued.
#include "platform/ReceiveFolder.h"
#include "platform/startDetached.h"
#include "protocol/PieceWriter.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <semaphore>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString held = QStringLiteral(".marshlight-partial-1");
constexpr qint64 piece = PieceWriter::pieceSize;

QByteArray pieceContent(int index) {
    return QByteArray(piece, char('a' + index % 26));
}

struct Fed {
    int handed = 0;
    bool done = false;
};

// Hands pieces to the writer the way the receiver does, as fast as it takes them.
QCoro::Task<> feed(PieceWriter* writer, int pieces, std::shared_ptr<Fed> fed) {
    for (int i = 0; i < pieces; ++i) {
        QByteArray buffer = co_await writer->emptyPiece();
        if (buffer.isEmpty())
            break;
        std::memcpy(buffer.data(), pieceContent(i).constData(), piece);
        writer->hand(std::move(buffer), piece);
        ++fed->handed;
    }
    fed->done = true;
}

struct Finished {
    std::optional<bool> complete;
    std::optional<QString> error;
};

QCoro::Task<> finishInto(PieceWriter* writer, std::shared_ptr<Finished> out) {
    try {
        out->complete = co_await writer->finish();
    } catch (const TransferError& error) {
        out->error = error.message;
    }
}

QCoro::Task<> stopInto(PieceWriter* writer, std::shared_ptr<bool> stopped) {
    co_await writer->stop();
    *stopped = true;
}

// Records the longest pause between the ticks of a 1 ms timer.
class Ticker {
public:
    Ticker() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, &_timer,
                         [this] { longestGapMs = std::max(longestGapMs, _sinceLast.restart()); });
        _sinceLast.start();
        _timer.start();
    }
    qint64 longestGapMs = 0;

private:
    QTimer _timer;
    QElapsedTimer _sinceLast;
};

PieceWriter::Failure failure() {
    return [](const QString& path, const std::system_error& error) {
        return TransferError(path + QStringLiteral(": ") +
                             QString::fromStdString(error.code().message()));
    };
}

} // namespace

class TestPieceWriter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A disk that takes 10 ms for every piece: the loop keeps serving its
    // timers, each file arrives whole, and the bytes reported as written are
    // always on disk already.
    void loopStaysFreeWhileTheDiskIsSlow() {
        QTemporaryDir root;
        ReceiveFolder folder(root.path());
        constexpr int pieces = 40;
        const QString path = held + "/t/big";
        qint64 lastWritten = 0;
        bool aheadOfDisk = false;
        PieceWriter::Events events;
        events.written = [&](qint64 written) {
            qint64 onDisk = 0;
            for (const char* name : {"/t/first", "/t/big", "/t/last"})
                onDisk += QFileInfo(root.path() + "/" + held + name).size();
            aheadOfDisk |= onDisk < written;
            lastWritten = written;
        };
        events.beforeWrite = [] { std::this_thread::sleep_for(10ms); };
        // Files on both sides of the large one, empty ones and folders.
        const QList<PieceWriter::Step> steps{{held + "/t", 0, true},
                                             {held + "/t/first", 3, false},
                                             {held + "/t/empty", 0, false},
                                             {held + "/t/sub/deeper", 0, true},
                                             {path, pieces * piece - 6, false},
                                             {held + "/t/last", 3, false}};
        PieceWriter writer(folder, held, steps, failure(), events);

        Ticker ticker;
        const auto fed = std::make_shared<Fed>();
        startDetached(feed(&writer, pieces, fed));
        const auto finished = std::make_shared<Finished>();
        startDetached(finishInto(&writer, finished));
        QTRY_VERIFY_WITH_TIMEOUT(finished->complete || finished->error, 20000);
        QCOMPARE(finished->error, std::nullopt);
        QCOMPARE(finished->complete, std::optional(true));
        QVERIFY(fed->done);
        QVERIFY2(ticker.longestGapMs < 50, qPrintable(QString::number(ticker.longestGapMs)));

        QVERIFY(folder.holds());
        QByteArray all;
        for (int i = 0; i < pieces; ++i)
            all += pieceContent(i);
        QFile big(root.path() + "/" + path);
        QVERIFY(big.open(QIODevice::ReadOnly));
        QCOMPARE(big.readAll(), all.mid(3, all.size() - 6));
        QFile first(root.path() + "/" + held + "/t/first");
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), all.left(3));
        QFile last(root.path() + "/" + held + "/t/last");
        QVERIFY(last.open(QIODevice::ReadOnly));
        QCOMPARE(last.readAll(), all.right(3));
        QVERIFY(QFileInfo(root.path() + "/" + held + "/t/empty").isFile());
        QVERIFY(QFileInfo(root.path() + "/" + held + "/t/sub/deeper").isDir());
        QTRY_COMPARE(lastWritten, pieces * piece);
        QVERIFY(!aheadOfDisk);
    }

    // Stopped while inside a slow write: the loop goes on meanwhile, the stop
    // completes as soon as that one write returns, and nothing queued after it
    // is written; a receiver waiting for a buffer is let go.
    void stopDuringASlowWrite() {
        QTemporaryDir root;
        ReceiveFolder folder(root.path());
        std::atomic<bool> inside = false;
        std::binary_semaphore diskDone(0);
        PieceWriter::Events events;
        events.beforeWrite = [&] {
            inside = true;
            diskDone.acquire();
        };
        const QString path = held + "/big";
        auto writer = std::make_unique<PieceWriter>(
            folder, held, QList<PieceWriter::Step>{{path, 16 * piece, false}}, failure(), events);
        const auto fed = std::make_shared<Fed>();
        startDetached(feed(writer.get(), 16, fed));
        QTRY_VERIFY(inside);
        // Every buffer is in flight: the feeding waits for one to come back.
        QTest::qWait(50);
        QVERIFY(!fed->done);

        Ticker ticker;
        const auto stopped = std::make_shared<bool>(false);
        startDetached(stopInto(writer.get(), stopped));
        QTest::qWait(200);
        QVERIFY(!*stopped);
        QVERIFY2(ticker.longestGapMs < 50, qPrintable(QString::number(ticker.longestGapMs)));
        diskDone.release();
        QTRY_VERIFY_WITH_TIMEOUT(*stopped, 2000);
        QTRY_VERIFY(fed->done);
        QVERIFY(fed->handed < 16);

        // The thread is gone and its file closed: the folder is the caller's.
        const auto finished = std::make_shared<Finished>();
        startDetached(finishInto(writer.get(), finished));
        QTRY_VERIFY(finished->complete || finished->error);
        QCOMPARE(finished->complete, std::optional(false));
        QCOMPARE(QFileInfo(root.path() + "/" + path).size(), piece);
        writer.reset();
        QVERIFY(folder.holds());
    }

    // A step that cannot be done ends the writing with the step's path; the
    // pieces after it are never asked for.
    void failureNamesThePath() {
        QTemporaryDir root;
        ReceiveFolder folder(root.path());
        QVERIFY(QDir(root.path()).mkdir(held));
        std::optional<QString> failed;
        PieceWriter::Events events;
        events.failed = [&](const TransferError& error) { failed = error.message; };
        // Held already: another reception's folder.
        PieceWriter taken(folder, held, {{held + "/a", 1, false}}, failure(), events);
        const auto finished = std::make_shared<Finished>();
        startDetached(finishInto(&taken, finished));
        QTRY_VERIFY(finished->error);
        QCOMPARE(*finished->error, held + ": File exists");
        QTRY_COMPARE(failed, finished->error);
        QVERIFY(!folder.holds());
    }
};

QTEST_GUILESS_MAIN(TestPieceWriter)
#include "tst_pieceWriter.moc"
