/*
 * Builds the framed header a sender writes first, and takes apart both that header and the
 * receiver's reply lines. frameHeader puts the four magic bytes, a four-byte big-endian JSON
 * length and the JSON into one buffer. HeaderReader undoes this chunk by chunk: it checks magic
 * and length once eight bytes are in, parses once the whole JSON is buffered, and keeps the bytes
 * after it for takeRest. ReplyReader splits bytes at line feeds into trimmed lines, and finish
 * turns a last unterminated line into a line.
 */
#include "protocol/framing.h"

#include <QtEndian>

namespace {

// Four magic bytes plus the four-byte length; the JSON starts at this offset.
constexpr qsizetype prefixLength = 8;
// A receiver answers with a few short lines; anything longer is cut, so a
// talkative peer cannot grow the sender's memory.
constexpr qsizetype maxReplyLine = 4096;

} // namespace

QByteArray frameHeader(const FileHeader& header) {
    const QByteArray json = header.toJson();
    QByteArray framed;
    framed.reserve(prefixLength + json.size());
    framed.append(headerMagic, 4);
    char length[4];
    qToBigEndian(quint32(json.size()), length);
    framed.append(length, 4);
    framed.append(json);
    return framed;
}

HeaderReader::Status HeaderReader::feed(const QByteArray& chunk) {
    if (_status != Status::NeedMore)
        return _status;
    _buffer.append(chunk);
    if (!_length) {
        if (_buffer.size() < prefixLength)
            return _status;
        if (!_buffer.startsWith(QByteArrayView(headerMagic, 4)))
            return _status = Status::BadMagic;
        // Bytes 4 to 7, big-endian: 00 00 01 00 reads as 256, so 264 buffered bytes make the
        // header whole.
        const quint32 length = qFromBigEndian<quint32>(_buffer.constData() + 4);
        // Zero, or more than maxHeaderLength (1 MiB), is rejected before any memory is reserved
        // for it.
        if (length == 0 || length > maxHeaderLength)
            return _status = Status::BadHeader;
        _length = length;
        // Grown once to its final size rather than doubling on the way.
        _buffer.reserve(prefixLength + qsizetype(length));
    }
    if (_buffer.size() < prefixLength + qsizetype(*_length))
        return _status;
    try {
        _header = FileHeader::fromJson(_buffer.mid(prefixLength, *_length));
    } catch (const HeaderError&) {
        return _status = Status::BadHeader;
    }
    // Only prefix and JSON are dropped; file data that came in the same chunk stays for takeRest.
    _buffer.remove(0, prefixLength + *_length);
    return _status = Status::Complete;
}

QByteArray HeaderReader::takeRest() {
    if (_status != Status::Complete)
        return {};
    return std::exchange(_buffer, {});
}

void ReplyReader::feed(const QByteArray& bytes) {
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        // Once a line holds 4096 bytes, room is zero and the rest of that line is dropped, but its
        // line feed still ends it.
        const qsizetype room = maxReplyLine - _partial.size();
        if (room > 0)
            _partial.append(bytes.constData() + start, std::min(room, stop - start));
        if (end < 0)
            break;
        _lines.append(QString::fromUtf8(_partial).trimmed());
        _partial.clear();
        start = end + 1;
    }
}

std::optional<QString> ReplyReader::nextLine() {
    if (_lines.isEmpty())
        return std::nullopt;
    return _lines.takeFirst();
}

void ReplyReader::finish() {
    const QString last = QString::fromUtf8(_partial).trimmed();
    _partial.clear();
    if (!last.isEmpty())
        _lines.append(last);
}
