#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

// One item of a folder tree being sent: a file of s bytes, or a folder when d is set.
struct FileEntry {
    QString p;
    qint64 s = 0;
    bool d = false;

    bool operator==(const FileEntry&) const = default;
};

// A header that breaks the reading rules (invalid UTF-8, not JSON, a key of the wrong type).
class HeaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one connection announces before any file data: the version of the sender,
// what is being sent, and for encrypted connections who sends it.
struct FileHeader {
    int v = 1;
    QString name = QStringLiteral("file");
    qint64 size = 0;
    QString from = QStringLiteral("?");
    std::optional<QList<FileEntry>> files;
    bool batch = false;
    std::optional<QString> cert;
    std::optional<QString> sig;
    bool pair = false;

    bool operator==(const FileHeader&) const = default;

    // 1 for a single file, else the number of file (not folder) entries.
    int fileCount() const;
    // The bytes of file data that follow the header: size for a single file,
    // else the sum over the file entries (at most the largest qint64, since a
    // hostile header may announce sizes whose sum does not fit).
    qint64 dataBytes() const;

    // Compact JSON with the keys in their fixed order; optional keys only when present.
    QByteArray toJson() const;
    // Throws HeaderError on anything the reading rules reject.
    static FileHeader fromJson(const QByteArray& utf8Json);
};
