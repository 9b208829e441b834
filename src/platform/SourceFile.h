#pragma once

#include <QString>
#include <memory>

// A file opened for reading from start to end with as few system calls as
// the system allows: no look at its size or position on the way, one call
// per read. Reusable for one file after another.
class SourceFile {
public:
    SourceFile();
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Closes the file open before. False, with errorString(), on failure.
    bool open(const QString& path);
    // Up to size bytes, fewer only at the end of the file; -1 on failure.
    qint64 read(char* data, qint64 size);
    void close();
    QString errorString() const;

private:
    struct Handle;
    std::unique_ptr<Handle> _handle;
};
