#pragma once

#include "protocol/SendList.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

class Wakeup;

// Reads the files of one send back to back into pieces on a thread of its
// own, a couple of pieces ahead of the network, so the event loop never waits
// for the disk and reading overlaps with encrypting and sending. Many small
// files share one piece. A file whose size no longer matches its listing ends
// the reading with an error, and the piece holding its last byte is held back
// until that check is done.
class PieceReader {
public:
    // cannotRead is the text for a file that changed since it was listed.
    PieceReader(QList<SendList::Source> sources, QString cannotRead, qint64 pieceSize);
    // Stops the reading thread without waiting for it.
    ~PieceReader();
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The next piece, empty once every file was read; raises the error that
    // ended the reading.
    QCoro::Task<QByteArray> next();
    // Gives a piece that was sent back for reading into, so buffers are
    // reused instead of allocated for every piece.
    void recycle(QByteArray piece);

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
    std::unique_ptr<Wakeup> _ready;
};
