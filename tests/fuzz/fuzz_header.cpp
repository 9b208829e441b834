// Feeds arbitrary bytes to the receiver's header reader, to the header decoder
// and to the sender's reply reader, and checks what must hold for any input:
// chunking never changes the outcome, and a decoded header survives being
// encoded and decoded again unchanged.

#include "protocol/FileHeader.h"
#include "protocol/framing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz_header: %s\n", what);
        std::abort();
    }
}

// Splits the stream into chunks of 1 to 13 bytes, sizes taken from the input
// itself (read from its end, so the magic and the length are split in ways
// that differ from one input to the next).
QList<QByteArray> chunksOf(const QByteArray& stream) {
    QList<QByteArray> chunks;
    const qsizetype size = stream.size();
    qsizetype pos = 0;
    for (qsizetype k = 0; pos < size; ++k) {
        const auto control = static_cast<unsigned char>(stream.at(size - 1 - k % size));
        const qsizetype n = std::min<qsizetype>(1 + (control + k) % 13, size - pos);
        chunks.append(stream.mid(pos, n));
        pos += n;
    }
    return chunks;
}

struct ReadResult {
    HeaderReader::Status status;
    FileHeader header;
    QByteArray rest;
};

ReadResult readHeader(const QList<QByteArray>& chunks) {
    HeaderReader reader;
    ReadResult result{HeaderReader::Status::NeedMore, {}, {}};
    for (const QByteArray& chunk : chunks) {
        if (result.status == HeaderReader::Status::Complete) {
            // Whatever arrives after the header belongs to the file data.
            result.rest += chunk;
            continue;
        }
        result.status = reader.feed(chunk);
        if (result.status == HeaderReader::Status::Complete) {
            result.header = reader.header();
            result.rest = reader.takeRest();
        }
    }
    return result;
}

QList<QString> readReplies(const QList<QByteArray>& chunks) {
    ReplyReader reader;
    QList<QString> lines;
    for (const QByteArray& chunk : chunks) {
        reader.feed(chunk);
        while (const auto line = reader.nextLine())
            lines.append(*line);
    }
    reader.finish();
    while (const auto line = reader.nextLine())
        lines.append(*line);
    return lines;
}

void checkRoundTrip(const FileHeader& header) {
    require(header.fileCount() >= 0, "negative file count");
    require(!header.files || header.fileCount() <= header.files->size(),
            "file count above the number of entries");

    const QByteArray json = header.toJson();
    FileHeader again;
    try {
        again = FileHeader::fromJson(json);
    } catch (const HeaderError& e) {
        std::fprintf(stderr, "fuzz_header: re-encoded header rejected (%s): %s\n", e.what(),
                     json.constData());
        std::abort();
    }
    require(again == header, "header changed by encoding and decoding");

    if (json.size() <= qsizetype(maxHeaderLength)) {
        const ReadResult framed = readHeader({frameHeader(header)});
        require(framed.status == HeaderReader::Status::Complete, "framed header not read back");
        require(framed.header == header, "framed header changed");
        require(framed.rest.isEmpty(), "framed header left bytes behind");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> chunks = chunksOf(input);

    // The whole input as one framed stream, at once and in pieces.
    const ReadResult whole = readHeader({input});
    const ReadResult pieces = readHeader(chunks);
    require(whole.status == pieces.status, "chunking changed the header reader's verdict");
    if (whole.status == HeaderReader::Status::Complete) {
        require(whole.header == pieces.header, "chunking changed the decoded header");
        require(whole.rest == pieces.rest, "chunking changed the bytes after the header");
        checkRoundTrip(whole.header);
    }

    // The whole input as the header JSON alone.
    try {
        checkRoundTrip(FileHeader::fromJson(input));
    } catch (const HeaderError&) {
        // Rejecting is always allowed; crashing or accepting garbage is not.
    }

    require(readReplies({input}) == readReplies(chunks), "chunking changed the reply lines");
    return 0;
}
