#pragma once

#include "protocol/TransferError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

class ReceiveFolder;
class Wakeup;

// Builds the items of one reception on a thread of its own, so the event loop
// never waits for the disk: holds the hidden folder they are built in, creates
// the folders and files in order, writes the pieces the loop hands over
// (starting writeback as it goes) and closes each file after its last byte.
// Only a few pieces are in flight at once, in buffers that are reused, so
// memory stays flat however slow the disk is.
//
// Who touches what: the folder belongs to the writing thread from
// construction until finish() or stop() has completed (or the destructor has
// returned); only then may the caller use it again. Everything else here is
// used from the event loop.
class PieceWriter {
public:
    // One step, in order: a folder to create, or a file to create that takes
    // the next size bytes. Paths are relative to the folder's root.
    struct Step {
        QString path;
        qint64 size = 0;
        bool folder = false;
    };
    // What a system error at a path (relative to the root) is reported as.
    // Called on the writing thread.
    using Failure = std::function<TransferError(const QString& path, const std::system_error&)>;
    struct Events {
        // On the event loop: how many bytes are written so far; while pieces
        // keep coming, every 20 ms or so rather than after each piece.
        std::function<void(qint64)> written;
        // On the event loop: the writing ended with this error.
        std::function<void(const TransferError&)> failed;
        // On the writing thread, before each write; lets tests make the disk slow.
        std::function<void()> beforeWrite;
    };

    static constexpr qint64 pieceSize = 1 << 20;

    // Starts writing at once: first holds the folder named held right below
    // the root, then follows steps.
    PieceWriter(ReceiveFolder& folder, QString held, QList<Step> steps, Failure failure,
                Events events);
    // Stops the thread and waits for it: at most one write. Meant as the last
    // resort; finish() or stop() end it without holding the loop.
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // A buffer of pieceSize bytes to read the next piece into; waits while
    // enough pieces are still to be written. Empty once the writing ended.
    QCoro::Task<QByteArray> emptyPiece();
    // Queues the first size bytes of piece, a buffer from emptyPiece(), for
    // writing.
    void hand(QByteArray piece, qint64 size);
    // Completes once the writing thread has ended: true when every step is
    // done and every file closed, false when it was stopped. Throws the error
    // that ended it.
    QCoro::Task<bool> finish();
    // Makes the thread stop before its next write, dropping the pieces that
    // wait, and completes once it has ended.
    QCoro::Task<> stop();

private:
    struct Shared;
    void deliver();
    QCoro::Task<> joined();

    std::shared_ptr<Shared> _shared;
    Events _events;
    // Resumes emptyPiece() and carries the thread's news to the loop.
    std::unique_ptr<Wakeup> _wakeup;
    QFuture<void> _ended;
    std::thread _thread;
    qint64 _reportedWritten = 0;
    bool _reportedFailure = false;
};
