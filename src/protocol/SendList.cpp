#include "protocol/SendList.h"

#include "protocol/Cancellation.h"
#include "protocol/TransferError.h"
#include "protocol/names.h"
#include "ui/L.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString& path) {
    return fs::path(path.toStdU16String());
}
QString toText(const fs::path& path) {
    return QString::fromStdU16String(path.generic_u16string());
}

// The texts a listing may need, looked up on the event loop beforehand: the
// language tables are not meant to be read from another thread.
struct ListingTexts {
    QString cannotRead;
    QString batchName;
};

ListingTexts listingTexts(const QStringList& paths) {
    return {L::t(QStringLiteral("err.readSource")),
            L::f(QStringLiteral("batch.name"), {QString::number(paths.size())})};
}

// Adds everything below folder, parents before their contents, without
// following links; links and special files are left out. Stops early, with
// part of the list, once stop is raised.
void walk(const QString& folder, const QString& prefix, SendList& list, const Cancellation* stop) {
    const fs::path root = toPath(folder);
    // Every path below starts with the root's own text; cutting it off is
    // much cheaper than working out each relative path.
    const QString rootText = toText(root);
    const qsizetype cut = rootText.size() + (rootText.endsWith(QLatin1Char('/')) ? 0 : 1);
    const QString lead = prefix.isEmpty() ? QString() : prefix + QLatin1Char('/');
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (stop && stop->cancelled())
            return;
        const fs::directory_entry& item = *it;
        if (item.path().filename() == ".DS_Store")
            continue;
        // The kind of each entry comes with the listing itself; only a file's
        // size costs a look at the file.
        if (item.is_symlink())
            continue;
        const bool folder = item.is_directory();
        if (!folder && !item.is_regular_file())
            continue;
        const QString path = toText(item.path());
        const QString relative = lead + path.mid(cut);
        if (folder) {
            list.entries->append({relative, 0, true});
        } else {
            const auto size = qint64(item.file_size());
            list.entries->append({relative, size, false});
            list.sources.append({path, size});
        }
    }
}

SendList buildList(const QStringList& paths, const ListingTexts& texts, const Cancellation* stop) {
    const QString& cannotRead = texts.cannotRead;
    if (paths.isEmpty())
        throw TransferError(cannotRead);

    SendList list;
    if (paths.size() == 1) {
        const QFileInfo item(paths.first());
        list.name = base(paths.first());
        if (item.isDir()) {
            list.entries.emplace();
            walk(paths.first(), {}, list, stop);
        } else if (item.isFile()) {
            list.sources.append({paths.first(), item.size()});
        } else {
            throw TransferError(cannotRead);
        }
        return list;
    }

    list.batch = true;
    list.entries.emplace();
    QSet<QString> used;
    for (const QString& path : paths) {
        const QString wanted = base(path);
        QString name = wanted;
        for (int n = 2; used.contains(name); ++n)
            name = numberedName(wanted, n);
        used.insert(name);
        const QFileInfo item(path);
        if (item.isDir()) {
            list.entries->append({name, 0, true});
            walk(path, name, list, stop);
        } else if (item.isFile()) {
            list.entries->append({name, item.size(), false});
            list.sources.append({path, item.size()});
        }
    }
    list.name = texts.batchName;
    return list;
}

} // namespace

qint64 SendList::total() const {
    qint64 sum = 0;
    for (const Source& source : sources)
        sum += source.size;
    return sum;
}

SendList listForSending(const QStringList& paths) {
    return buildList(paths, listingTexts(paths), nullptr);
}

QCoro::Task<SendList> listForSendingInBackground(QStringList paths,
                                                 std::shared_ptr<const Cancellation> stop) {
    struct Outcome {
        SendList list;
        std::exception_ptr error;
    };
    // The error travels back as a value: the worker's exceptions do not.
    const auto work = [paths, texts = listingTexts(paths), stop] {
        Outcome outcome;
        try {
            outcome.list = buildList(paths, texts, stop.get());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    auto listing = QtConcurrent::run(work);
    Outcome outcome = co_await std::move(listing);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.list);
}
