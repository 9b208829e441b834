#include "platform/ReceiveFolder.h"

#include "platform/markDownloaded.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <filesystem>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <QList>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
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

// The folders that removeUnheld() may take: prefix and digits, nothing else.
QStringList leftoverNames(const QString& root, const QString& prefix) {
    const QRegularExpression pattern(
        QStringLiteral("^%1[0-9]+$").arg(QRegularExpression::escape(prefix)));
    QStringList names =
        QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    names.removeIf([&](const QString& name) { return !pattern.match(name).hasMatch(); });
    return names;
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
    // Bytes written to the open file, and how many of them the disk has
    // been asked to take already.
    qint64 written = 0;
    qint64 writeBackStarted = 0;
    // The held folder: its name and a locked handle.
    QByteArray heldName;
    int held = -1;

    ~Handles() {
        if (file >= 0)
            ::close(file);
        if (held >= 0)
            ::close(held);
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
    _handles->written = 0;
    _handles->writeBackStarted = 0;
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
        _handles->written += n;
    }
#if defined(Q_OS_LINUX)
    // The disk starts on what has piled up while more arrives, so that
    // making the whole transfer durable at its end finds little left to do.
    constexpr qint64 writeBackStep = 8 << 20;
    const qint64 pending = _handles->written - _handles->writeBackStarted;
    if (pending >= writeBackStep) {
        ::sync_file_range(_handles->file, _handles->writeBackStarted, pending,
                          SYNC_FILE_RANGE_WRITE);
        _handles->writeBackStarted = _handles->written;
    }
#endif
}

void ReceiveFolder::closeFile() {
    if (_handles->file < 0)
        return;
    const int fd = std::exchange(_handles->file, -1);
    if (::close(fd) < 0 && errno != EINTR)
        throwError(errno);
}

void ReceiveFolder::hold(const QString& name) {
    _handles->openRoot();
    const QByteArray encoded = QFile::encodeName(name);
    if (::mkdirat(_handles->rootFd, encoded.constData(), 0700) < 0)
        throwError(errno);
    const int fd = retrying([&] {
        return ::openat(_handles->rootFd, encoded.constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0)
        throwError(errno);
    // Released by the system when the program ends, however it ends.
    if (retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
        const int error = errno;
        ::close(fd);
        throwError(error);
    }
    _handles->held = fd;
    _handles->heldName = encoded;
}

void ReceiveFolder::dropHeld() {
    if (_handles->held < 0)
        return;
    ::unlinkat(_handles->rootFd, _handles->heldName.constData(), AT_REMOVEDIR);
    ::close(std::exchange(_handles->held, -1));
}

bool ReceiveFolder::holds() const {
    return _handles->held >= 0;
}

bool ReceiveFolder::moveIntoPlace(const QString& from, const QString& to) {
    const auto split = [](const QString& path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return std::pair(slash < 0 ? QString() : path.left(slash),
                         QFile::encodeName(path.mid(slash + 1)));
    };
    const auto [fromFolder, fromName] = split(from);
    const auto [toFolder, toName] = split(to);
    // Both handles stay open: the second lookup only closes folders that
    // are not on its own way, and the root is never closed.
    const int source = ::dup(_handles->folder(fromFolder));
    if (source < 0)
        throwError(errno);
    const int target = _handles->folder(toFolder);
    int result = retrying([&] {
        return ::renameat2(source, fromName.constData(), target, toName.constData(),
                           RENAME_NOREPLACE);
    });
    if (result < 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system that cannot rename without replacing: look first.
        struct stat existing;
        if (::fstatat(target, toName.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            ::close(source);
            return false;
        }
        result = retrying(
            [&] { return ::renameat(source, fromName.constData(), target, toName.constData()); });
    }
    const int error = errno;
    ::close(source);
    if (result == 0)
        return true;
    if (error == EEXIST)
        return false;
    throwError(error);
}

namespace {

int openRootFolder(const QString& root) {
    const QByteArray path = QFile::encodeName(root);
    const int fd =
        retrying([&] { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        throwError(errno);
    return fd;
}

} // namespace

void ReceiveFolder::syncAll(const QString& root) {
    // One flush of the whole file system costs far less than one per file
    // when a transfer brings thousands of them.
    const int fd = openRootFolder(root);
    const int result = ::syncfs(fd);
    const int error = errno;
    ::close(fd);
    if (result < 0)
        throwError(error);
}

void ReceiveFolder::syncNames(const QString& root) {
    const int fd = openRootFolder(root);
    const int result = retrying([&] { return ::fsync(fd); });
    const int error = errno;
    ::close(fd);
    if (result < 0)
        throwError(error);
}

void ReceiveFolder::removeUnheld(const QString& root, const QString& prefix) {
    for (const QString& name : leftoverNames(root, prefix)) {
        const QString path = root + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(path);
        const int fd = retrying([&] {
            return ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd < 0)
            continue;
        // Held: a transfer of a running program is still writing there.
        if (retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
            QDir(path).removeRecursively();
        ::close(fd);
    }
}

#else

// Elsewhere every component is checked by path before it is used.
struct ReceiveFolder::Handles {
    QString root;
    QFile file;
    QString held;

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

void ReceiveFolder::hold(const QString& name) {
    if (!QDir(_handles->root).mkdir(name))
        throwError(EEXIST);
    _handles->held = name;
}

void ReceiveFolder::dropHeld() {
    if (_handles->held.isEmpty())
        return;
    QDir(_handles->root).rmdir(std::exchange(_handles->held, QString()));
}

bool ReceiveFolder::holds() const {
    return !_handles->held.isEmpty();
}

bool ReceiveFolder::moveIntoPlace(const QString& from, const QString& to) {
    const QString target = _handles->checked(to);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return false;
    if (!QDir().rename(_handles->checked(from), target))
        throwError(EIO);
    return true;
}

// Each file was flushed when it was closed; no whole-volume flush here.
void ReceiveFolder::syncAll(const QString&) {}
void ReceiveFolder::syncNames(const QString&) {}

void ReceiveFolder::removeUnheld(const QString& root, const QString& prefix) {
    for (const QString& name : leftoverNames(root, prefix))
        QDir(root + QLatin1Char('/') + name).removeRecursively();
}

#endif
