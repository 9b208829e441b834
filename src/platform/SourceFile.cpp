/*
 * Reads a file from start to end with as few system calls as possible. On Unix it uses a raw
 * descriptor and keeps the errno of the last failure in Handle, so errorString() can report it
 * later. Elsewhere it uses an unbuffered QFile. open() closes any earlier file first, so one
 * object can serve one file after another.
 */
#include "platform/SourceFile.h"

#if defined(Q_OS_UNIX)
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

struct SourceFile::Handle {
    int fd = -1;
    int error = 0;
};

SourceFile::SourceFile()
    : _handle(std::make_unique<Handle>()) {}

SourceFile::~SourceFile() {
    close();
}

bool SourceFile::open(const QString& path) {
    close();
    const QByteArray name = QFile::encodeName(path);
    // A pipe put in place of a listed file must not hold everything up.
    do
        _handle->fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (_handle->fd < 0 && errno == EINTR);
    _handle->error = _handle->fd < 0 ? errno : 0;
    return _handle->fd >= 0;
}

qint64 SourceFile::read(char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // A short count or a full count ends the loop, so each call makes one successful read;
        // only EINTR repeats it. For example, asking for 4096 bytes with 100 left returns 100, and
        // the next call returns 0.
        const auto n = ::read(_handle->fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            _handle->error = errno;
            return -1;
        }
        done += n;
        // A regular file reads short only at its end.
        if (n == 0 || done < size)
            break;
    }
    return done;
}

void SourceFile::close() {
    // Resetting fd to -1 lets close() run again, and the destructor run after it, without closing
    // the same descriptor twice.
    if (_handle->fd >= 0)
        ::close(_handle->fd);
    _handle->fd = -1;
}

QString SourceFile::errorString() const {
    return qt_error_string(_handle->error);
}

#else
#include <QFile>

struct SourceFile::Handle {
    QFile file;
};

SourceFile::SourceFile()
    : _handle(std::make_unique<Handle>()) {}

SourceFile::~SourceFile() = default;

bool SourceFile::open(const QString& path) {
    close();
    _handle->file.setFileName(path);
    // Unbuffered hands each read straight to the system instead of filling QFile's own buffer
    // first.
    return _handle->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 SourceFile::read(char* data, qint64 size) {
    return _handle->file.read(data, size);
}

void SourceFile::close() {
    _handle->file.close();
}

QString SourceFile::errorString() const {
    return _handle->file.errorString();
}

#endif
