#include "protocol/PieceWriter.h"

#include "platform/ReceiveFolder.h"
#include "platform/Wakeup.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Pieces given out and not yet written: enough to keep reading from the
// network while the disk is busy, little enough to keep memory flat.
constexpr int piecesInFlight = 4;
// Progress goes to the loop at most this often while pieces keep coming, so
// that a fast transfer does not wake it for every piece.
constexpr auto progressInterval = std::chrono::milliseconds(20);

struct Piece {
    QByteArray bytes;
    qint64 size = 0;
};

} // namespace

struct PieceWriter::Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Piece> queue;
    // Buffers written out, for reading into again.
    std::vector<QByteArray> spare;
    int inFlight = 0;
    qint64 written = 0;
    std::optional<TransferError> error;
    bool ended = false;
    bool complete = false;
    // Checked before every write, so that a stop never waits for the queue.
    std::atomic<bool> stopped = false;
    // Where news for the loop goes; cleared before the writer goes away.
    Wakeup* context = nullptr;
    PieceWriter* owner = nullptr;
    // The loop waits for a buffer.
    bool loopWaiting = false;
    // News on its way to the loop, and what the loop knows of already.
    bool posted = false;
    qint64 postedWritten = 0;
    std::chrono::steady_clock::time_point lastPost;
    QPromise<void> end;

    // Called with the mutex held: has the loop look at what changed, once
    // for however many changes happen before it gets to it.
    void post() {
        loopWaiting = false;
        postedWritten = written;
        lastPost = std::chrono::steady_clock::now();
        if (!context || posted)
            return;
        posted = true;
        QMetaObject::invokeMethod(
            context, [writer = owner] { writer->deliver(); }, Qt::QueuedConnection);
    }

    // The next piece to write, or none once stopped.
    std::optional<Piece> take() {
        std::unique_lock lock(mutex);
        const auto ready = [this] { return stopped || !queue.empty(); };
        // Progress held back is told once the pieces stop coming for a while.
        if (written != postedWritten && !arrived.wait_for(lock, progressInterval, ready))
            post();
        arrived.wait(lock, ready);
        if (stopped)
            return std::nullopt;
        Piece piece = std::move(queue.front());
        queue.pop_front();
        return piece;
    }

    void release(QByteArray buffer, qint64 size) {
        const std::lock_guard lock(mutex);
        --inFlight;
        written += size;
        if (buffer.size() == pieceSize)
            spare.push_back(std::move(buffer));
        if (loopWaiting || std::chrono::steady_clock::now() - lastPost >= progressInterval)
            post();
    }

    void write(ReceiveFolder& folder, const QString& held, const QList<Step>& steps,
               const Failure& failure, const std::function<void()>& beforeWrite);
};

namespace {

// Runs one file-system step, reporting its failure at path.
void at(const QString& path, const PieceWriter::Failure& failure, auto step) {
    try {
        step();
    } catch (const std::system_error& error) {
        throw failure(path, error);
    }
}

} // namespace

// Runs on the writing thread.
void PieceWriter::Shared::write(ReceiveFolder& folder, const QString& held,
                                const QList<Step>& steps, const Failure& failure,
                                const std::function<void()>& beforeWrite) {
    at(held, failure, [&] { folder.hold(held); });
    // A piece may end one file and start the next ones.
    std::optional<Piece> piece;
    qint64 used = 0;
    for (const Step& step : steps) {
        if (stopped)
            return;
        if (step.folder) {
            at(step.path, failure, [&] { folder.makeFolder(step.path); });
            continue;
        }
        at(step.path, failure, [&] { folder.openFile(step.path); });
        for (qint64 left = step.size; left > 0;) {
            if (!piece) {
                piece = take();
                used = 0;
                if (!piece)
                    return;
            }
            if (stopped)
                return;
            const qint64 n = std::min(left, piece->size - used);
            if (beforeWrite)
                beforeWrite();
            at(step.path, failure, [&] { folder.write(piece->bytes.constData() + used, n); });
            used += n;
            left -= n;
            if (used == piece->size) {
                release(std::move(piece->bytes), piece->size);
                piece.reset();
            }
        }
        at(step.path, failure, [&] { folder.closeFile(); });
    }
    if (piece)
        release(std::move(piece->bytes), used);
    complete = true;
}

PieceWriter::PieceWriter(ReceiveFolder& folder, QString held, QList<Step> steps, Failure failure,
                         Events events)
    : _shared(std::make_shared<Shared>())
    , _events(std::move(events))
    , _wakeup(std::make_unique<Wakeup>()) {
    _shared->context = _wakeup.get();
    _shared->owner = this;
    _shared->end.start();
    _ended = _shared->end.future();
    _thread =
        std::thread([shared = _shared, &folder, held = std::move(held), steps = std::move(steps),
                     failure = std::move(failure), beforeWrite = _events.beforeWrite] {
            std::optional<TransferError> error;
            try {
                shared->write(folder, held, steps, failure, beforeWrite);
            } catch (const TransferError& e) {
                error = e;
            } catch (const std::exception& e) {
                error = TransferError(QString::fromUtf8(e.what()));
            }
            // A stopped or failed writing leaves its file open; what it wrote is
            // removed anyway.
            try {
                folder.closeFile();
            } catch (const std::system_error&) {
            }
            {
                const std::lock_guard lock(shared->mutex);
                shared->error = std::move(error);
                shared->ended = true;
                shared->post();
            }
            shared->end.finish();
        });
}

PieceWriter::~PieceWriter() {
    {
        const std::lock_guard lock(_shared->mutex);
        _shared->stopped = true;
        _shared->context = nullptr;
        _shared->owner = nullptr;
    }
    _shared->arrived.notify_all();
    if (_thread.joinable())
        _thread.join();
}

QCoro::Task<QByteArray> PieceWriter::emptyPiece() {
    for (;;) {
        {
            const std::lock_guard lock(_shared->mutex);
            if (_shared->ended || _shared->stopped)
                co_return QByteArray();
            if (_shared->inFlight < piecesInFlight) {
                ++_shared->inFlight;
                if (_shared->spare.empty())
                    co_return QByteArray(pieceSize, Qt::Uninitialized);
                QByteArray buffer = std::move(_shared->spare.back());
                _shared->spare.pop_back();
                co_return buffer;
            }
            _shared->loopWaiting = true;
        }
        co_await _wakeup->wait();
    }
}

void PieceWriter::hand(QByteArray piece, qint64 size) {
    {
        const std::lock_guard lock(_shared->mutex);
        _shared->queue.push_back({std::move(piece), size});
    }
    _shared->arrived.notify_one();
}

QCoro::Task<> PieceWriter::joined() {
    co_await _ended;
    if (_thread.joinable())
        _thread.join();
}

QCoro::Task<bool> PieceWriter::finish() {
    co_await joined();
    const std::lock_guard lock(_shared->mutex);
    if (_shared->error)
        throw *_shared->error;
    co_return _shared->complete;
}

QCoro::Task<> PieceWriter::stop() {
    {
        const std::lock_guard lock(_shared->mutex);
        _shared->stopped = true;
        _shared->queue.clear();
    }
    _shared->arrived.notify_all();
    // A buffer awaited meanwhile will not come.
    _wakeup->notify();
    co_await joined();
}

void PieceWriter::deliver() {
    qint64 written = 0;
    std::optional<TransferError> failure;
    {
        const std::lock_guard lock(_shared->mutex);
        _shared->posted = false;
        written = _shared->written;
        if (_shared->error && !_reportedFailure) {
            _reportedFailure = true;
            failure = _shared->error;
        }
    }
    _wakeup->notify();
    if (written != _reportedWritten) {
        _reportedWritten = written;
        if (_events.written)
            _events.written(written);
    }
    // Last: whoever hears of the failure may end everything.
    if (failure && _events.failed)
        _events.failed(*failure);
}
