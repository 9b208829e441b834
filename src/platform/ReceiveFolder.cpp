#include "platform/ReceiveFolder.h"

#include "platform/markDownloaded.h"

#include <QFile>
#include <cerrno>
#include <filesystem>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <QList>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#else
#include <QFileInfo>
#endif

namespace {

[[noreturn]] void throwError(int code) {
    throw std::system_error(code, std::generic_category());
}

} // namespace

#if defined(Q_OS_UNIX)

namespace {

int retrying(auto call) {
    int result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// The folder name below parent, created when missing; never a link.
int openFolder(int parent, const QByteArray& name) {
    for (;;) {
        const int fd = retrying([&] {
            return ::openat(parent, name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd >= 0)
            return fd;
        if (errno != ENOENT)
            throwError(errno);
        // Whoever created it first, it is opened again the same careful way.
        if (::mkdirat(parent, name.constData(), 0777) < 0 && errno != EEXIST)
            throwError(errno);
    }
}

} // namespace

struct ReceiveFolder::Handles {
    QString root;
    int rootFd = -1;
    // The folders from the root down to the one last used: names and handles.
    QList<QByteArray> names;
    std::vector<int> folders;
    // That last folder as one relative path, to spot a repeat at once.
    QString current;
    int file = -1;

    ~Handles() {
        if (file >= 0)
            ::close(file);
        for (const int fd : folders)
            ::close(fd);
        if (rootFd >= 0)
            ::close(rootFd);
    }

    void openRoot() {
        if (rootFd >= 0)
            return;
        // The receive folder itself may be a link the user made; only what
        // lies below it is held to the rule.
        const QByteArray path = QFile::encodeName(root);
        rootFd =
            retrying([&] { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (rootFd >= 0)
            return;
        if (errno != ENOENT)
            throwError(errno);
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(root.toStdU16String()), error);
        if (error)
            throw std::system_error(error);
        rootFd =
            retrying([&] { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (rootFd < 0)
            throwError(errno);
    }

    // The handle of the folder at relative ("" is the root).
    int folder(const QString& relative) {
        openRoot();
        if (relative == current)
            return folders.empty() ? rootFd : folders.back();
        const QList<QByteArray> wanted =
            relative.isEmpty() ? QList<QByteArray>() : QFile::encodeName(relative).split('/');
        qsizetype shared = 0;
        while (shared < names.size() && shared < wanted.size() &&
               names.at(shared) == wanted.at(shared))
            ++shared;
        while (names.size() > shared) {
            ::close(folders.back());
            folders.pop_back();
            names.removeLast();
        }
        current.clear();
        for (qsizetype i = shared; i < wanted.size(); ++i) {
            const int fd = openFolder(folders.empty() ? rootFd : folders.back(), wanted.at(i));
            folders.push_back(fd);
            names.append(wanted.at(i));
        }
        current = relative;
        return folders.empty() ? rootFd : folders.back();
    }
};

ReceiveFolder::ReceiveFolder(QString root)
    : _handles(std::make_unique<Handles>()) {
    _handles->root = std::move(root);
}

ReceiveFolder::~ReceiveFolder() = default;

void ReceiveFolder::makeFolder(const QString& relative) {
    _handles->folder(relative);
}

void ReceiveFolder::openFile(const QString& relative) {
    closeFile();
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const int parent = _handles->folder(slash < 0 ? QString() : relative.left(slash));
    const QByteArray name = QFile::encodeName(relative.mid(slash + 1));
    // Not through a link, and never waiting on a pipe someone left there.
    const int fd = retrying([&] {
        return ::openat(parent, name.constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    });
    if (fd < 0)
        throwError(errno);
    _handles->file = fd;
    markOpenFileDownloaded(fd);
}

void ReceiveFolder::write(const char* data, qint64 size) {
    while (size > 0) {
        const auto n = ::write(_handles->file, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwError(errno);
        }
        // A short write (the disk filling up) is retried so that the
        // system's own error is what gets reported.
        data += n;
        size -= n;
    }
}

void ReceiveFolder::closeFile() {
    if (_handles->file < 0)
        return;
    const int fd = std::exchange(_handles->file, -1);
    if (::close(fd) < 0 && errno != EINTR)
        throwError(errno);
}

#else

// Elsewhere every component is checked by path before it is used.
struct ReceiveFolder::Handles {
    QString root;
    QFile file;

    QString checked(const QString& relative) const {
        QString built = root;
        for (const QString& component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            built += QLatin1Char('/') + component;
            const QFileInfo info(built);
            if (info.isSymbolicLink() || info.isJunction())
                throwError(ELOOP);
        }
        return built;
    }
};

ReceiveFolder::ReceiveFolder(QString root)
    : _handles(std::make_unique<Handles>()) {
    _handles->root = std::move(root);
}

ReceiveFolder::~ReceiveFolder() = default;

void ReceiveFolder::makeFolder(const QString& relative) {
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(_handles->checked(relative).toStdU16String()), error);
    if (error)
        throw std::system_error(error);
}

void ReceiveFolder::openFile(const QString& relative) {
    closeFile();
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        makeFolder(relative.left(slash));
    const QString path = _handles->checked(relative);
    _handles->file.setFileName(path);
    if (!_handles->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throwError(EIO);
    markDownloaded(path);
}

void ReceiveFolder::write(const char* data, qint64 size) {
    for (qint64 written = 0; written < size;) {
        const qint64 n = _handles->file.write(data + written, size - written);
        if (n <= 0)
            throwError(ENOSPC);
        written += n;
    }
}

void ReceiveFolder::closeFile() {
    if (!_handles->file.isOpen())
        return;
    const bool stored = _handles->file.flush() && _handles->file.error() == QFileDevice::NoError;
    _handles->file.close();
    if (!stored)
        throwError(EIO);
}

#endif
