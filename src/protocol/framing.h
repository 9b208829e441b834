#pragma once

#include "protocol/FileHeader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The four bytes that open every connection.
inline constexpr char headerMagic[] = "MRSH";
// The largest header JSON a receiver reads.
inline constexpr quint32 maxHeaderLength = 1 << 20;

// Magic, big-endian length and the header JSON, ready to be written in one piece.
QByteArray frameHeader(const FileHeader& header);

// Reassembles the framed header from chunks as they arrive and keeps whatever
// follows it (the start of the file data).
class HeaderReader {
public:
    enum class Status { NeedMore, Complete, BadMagic, BadHeader };

    // Takes the next chunk. Once the result is anything but NeedMore, further
    // chunks are not examined and the same result is returned again.
    Status feed(const QByteArray& chunk);

    // Valid once feed() returned Complete.
    const FileHeader& header() const { return _header; }
    // The bytes that arrived after the header; empties the reader's copy.
    QByteArray takeRest();

private:
    QByteArray _buffer;
    std::optional<quint32> _length;
    FileHeader _header;
    Status _status = Status::NeedMore;
};

// The sender's view of the receiver's answers: lines of text, trimmed,
// taken in the order they arrived.
class ReplyReader {
public:
    void feed(const QByteArray& bytes);
    // The next complete line, or none while no full line is there.
    std::optional<QString> nextLine();
    // The connection ended: text after the last line feed becomes a last line
    // unless it is blank.
    void finish();

private:
    QByteArray _partial;
    QList<QString> _lines;
};
