#include "protocol/PieceReader.h"

#include "platform/SourceFile.h"
#include "platform/Wakeup.h"
#include "protocol/TransferError.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Pieces read but not yet taken: enough to keep the network busy while the
// next one is read, little enough to keep memory flat.
constexpr std::size_t piecesAhead = 2;

} // namespace

struct PieceReader::Shared {
    std::mutex mutex;
    std::condition_variable room;
    std::deque<QByteArray> pieces;
    // Pieces already sent, for reading into again.
    std::vector<QByteArray> spare;
    std::exception_ptr error;
    bool finished = false;
    bool stopped = false;
    // Lives on the event loop's thread; cleared before it goes away.
    Wakeup* ready = nullptr;

    // Called with the mutex held.
    void wakeReader() {
        if (ready)
            QMetaObject::invokeMethod(ready, &Wakeup::notify, Qt::QueuedConnection);
    }

    // Waits for room, then queues piece. False once the reader stopped.
    // Waits for room, then queues piece and gives back a buffer to fill next.
    // False once the reader stopped.
    bool hand(QByteArray& piece) {
        std::unique_lock lock(mutex);
        room.wait(lock, [this] { return stopped || pieces.size() < piecesAhead; });
        if (stopped)
            return false;
        pieces.push_back(std::exchange(piece, {}));
        wakeReader();
        if (!spare.empty()) {
            piece = std::move(spare.back());
            spare.pop_back();
        }
        return true;
    }

    void end(std::exception_ptr failure) {
        const std::lock_guard lock(mutex);
        error = failure;
        finished = true;
        wakeReader();
    }

    void readAll(const QList<SendList::Source>& sources, const QString& cannotRead,
                 qint64 pieceSize);
};

// Runs on the reading thread.
void PieceReader::Shared::readAll(const QList<SendList::Source>& sources, const QString& cannotRead,
                                  qint64 pieceSize) {
    SourceFile file;
    QByteArray piece(pieceSize, Qt::Uninitialized);
    qint64 filled = 0;
    const auto handOver = [&] {
        piece.resize(filled);
        if (!hand(piece))
            return false;
        piece.resize(pieceSize);
        filled = 0;
        return true;
    };
    for (const SendList::Source& source : sources) {
        if (source.size == 0)
            continue;
        if (!file.open(source.path))
            throw std::runtime_error(
                QStringLiteral("%1: %2").arg(source.path, file.errorString()).toStdString());
        // The receiver takes exactly the announced count: a file that changed
        // since it was listed ends the transfer instead of shifting every byte
        // after it. Asking for one byte more than is left shows a file that
        // grew, and a short read one that shrank, without looking at its size.
        // The last byte of a file leaves only once that check is done, so the
        // receiver never takes a changed file as complete.
        char beyond = 0;
        for (qint64 left = source.size;;) {
            if (filled == pieceSize && left > 0 && !handOver())
                return;
            const bool full = filled == pieceSize;
            const qint64 wanted = full ? 1 : std::min(left + 1, pieceSize - filled);
            const qint64 n = file.read(full ? &beyond : piece.data() + filled, wanted);
            if (n < 0)
                throw std::runtime_error(
                    QStringLiteral("%1: %2").arg(source.path, file.errorString()).toStdString());
            if (n > left || (n < wanted && n < left))
                throw TransferError(QStringLiteral("%1: %2").arg(cannotRead, source.path));
            if (!full)
                filled += n;
            left -= n;
            if (n < wanted)
                break;
        }
        file.close();
    }
    if (filled > 0)
        handOver();
}

PieceReader::PieceReader(QList<SendList::Source> sources, QString cannotRead, qint64 pieceSize)
    : _shared(std::make_shared<Shared>())
    , _ready(std::make_unique<Wakeup>()) {
    _shared->ready = _ready.get();
    // The thread keeps the shared state alive; it ends by itself once it has
    // read everything or sees that the reader stopped.
    std::thread([shared = _shared, sources = std::move(sources), cannotRead = std::move(cannotRead),
                 pieceSize] {
        try {
            shared->readAll(sources, cannotRead, pieceSize);
            shared->end(nullptr);
        } catch (...) {
            shared->end(std::current_exception());
        }
    }).detach();
}

PieceReader::~PieceReader() {
    {
        const std::lock_guard lock(_shared->mutex);
        _shared->stopped = true;
        _shared->ready = nullptr;
    }
    _shared->room.notify_all();
}

void PieceReader::recycle(QByteArray piece) {
    const std::lock_guard lock(_shared->mutex);
    _shared->spare.push_back(std::move(piece));
}

QCoro::Task<QByteArray> PieceReader::next() {
    for (;;) {
        QByteArray piece;
        {
            const std::lock_guard lock(_shared->mutex);
            if (!_shared->pieces.empty()) {
                piece = std::move(_shared->pieces.front());
                _shared->pieces.pop_front();
            } else if (_shared->finished) {
                if (_shared->error)
                    std::rethrow_exception(_shared->error);
                co_return QByteArray();
            }
        }
        if (!piece.isEmpty()) {
            _shared->room.notify_one();
            co_return piece;
        }
        co_await _ready->wait();
    }
}
