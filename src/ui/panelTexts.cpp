/*
 * Derives the window's texts and symbols from the model's records: peer hints, job status lines,
 * inbox subtitles and hints, transfer rates and file symbols. Every text comes through L::t or
 * L::f, so it follows the current language, and each "%@" is filled in order from the argument
 * lists built here.
 */
#include "ui/panelTexts.h"

#include "app/formatBytes.h"
#include "ui/L.h"
#include "ui/shortKey.h"

#include <cmath>

namespace {

// The item count at which the inbox hint adds its cut-off note.
constexpr qsizetype inboxLimit = 40;

} // namespace

QString peerHint(const Peer& peer) {
    const QString hint = L::t(QStringLiteral("peer.hint"));
    if (!peer.key)
        return hint;
    return hint + QStringLiteral(" · ") + L::f(QStringLiteral("req.key"), {shortKey(*peer.key)});
}

// Pairing jobs are never finishing; a running job counts as finishing once progress reaches 1.0 or
// more.
bool isFinishing(const TransferJob& job) {
    return job.state == JobState::running && !job.isPair && job.progress >= 1.0;
}

QString jobStatus(const TransferJob& job) {
    switch (job.state) {
    case JobState::failed:
        if (job.cancelled)
            return L::t(QStringLiteral("job.cancelled"));
        // A failure without an error text still gets the failed line, with an empty string in its
        // placeholder.
        return L::f(QStringLiteral("job.failed"), {job.error.value_or(QString())});
    case JobState::done:
        if (job.isPair)
            return L::f(QStringLiteral("pair.added"), {job.peerName});
        return L::f(job.outgoing ? QStringLiteral("job.sent") : QStringLiteral("job.received"),
                    {job.peerName});
    case JobState::running:
        // Every byte is across; the data is being made safe on the receiver's
        // disk, which the sender waits for.
        if (isFinishing(job))
            return L::t(QStringLiteral("job.finishing"));
        // A running job whose bytes still move falls through to the empty string.
        break;
    }
    return {};
}

int progressPercent(double progress) {
    // lround rounds halves away from zero: 0.125 gives 12.5, so 13, and 0.994 gives 99. Nothing is
    // clamped, so progress above 1.0 yields more than 100.
    return int(std::lround(progress * 100));
}

QString inboxSubtitle(const InboxItem& item, const QDateTime& now) {
    QStringList parts;
    parts << (item.isDir ? L::t(QStringLiteral("inbox.folder")) : formatBytes(item.size));
    if (!item.from.isEmpty())
        parts << L::f(QStringLiteral("inbox.from"), {item.from});
    // Whole seconds, truncated; a time later than now gives a negative count and so "just now".
    const qint64 seconds = item.time.msecsTo(now) / 1000;
    // Each unit is truncated: 7,300 seconds is 121 minutes, 2 hours and 0 days, so the text reads
    // in hours with 2.
    const qint64 minutes = seconds / 60, hours = seconds / 3600, days = seconds / 86400;
    if (seconds < 60)
        parts << L::t(QStringLiteral("inbox.justNow"));
    else if (hours < 1)
        parts << L::f(QStringLiteral("time.min"), {QString::number(minutes)});
    else if (days < 1)
        parts << L::f(QStringLiteral("time.h"), {QString::number(hours)});
    else
        parts << L::f(QStringLiteral("time.d"), {QString::number(days)});
    return parts.join(QStringLiteral(" · "));
}

QString fileSymbol(const QString& name) {
    const auto dot = name.lastIndexOf(u'.');
    // No dot gives an empty extension and so "file"; only the text after the last dot counts,
    // lower-cased, so "IMG.JPG" is an image and "a.tar.gz" a plain file.
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList images = {QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                       QStringLiteral("png"),  QStringLiteral("gif"),
                                       QStringLiteral("heic"), QStringLiteral("webp")};
    static const QStringList videos = {QStringLiteral("mp4"), QStringLiteral("mov"),
                                       QStringLiteral("m4v")};
    static const QStringList archives = {QStringLiteral("zip"), QStringLiteral("dmg"),
                                         QStringLiteral("pkg"), QStringLiteral("apk")};
    if (images.contains(ext))
        return QStringLiteral("image");
    if (videos.contains(ext))
        return QStringLiteral("video");
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("pdf");
    if (archives.contains(ext))
        return QStringLiteral("zip");
    return QStringLiteral("file");
}

QString inboxHint(qsizetype itemCount) {
    const QString hint = L::t(QStringLiteral("inbox.filesWindows"));
    // Below 40 items only the folder hint shows; at 40 or more, the note naming 40 comes first on
    // its own line.
    if (itemCount < inboxLimit)
        return hint;
    return L::f(QStringLiteral("inbox.more"), {QString::number(inboxLimit)}) + u'\n' + hint;
}

QString rateText(std::optional<double> bytesPerSecond, std::optional<double> secondsLeft) {
    QStringList parts;
    if (bytesPerSecond)
        parts << L::f(QStringLiteral("job.speed"), {formatBytes(qint64(*bytesPerSecond))});
    if (secondsLeft) {
        // Seconds round up, and minutes round up again: 59.2 becomes 60, which reads as 1 minute,
        // and 61 reads as 2 minutes.
        const auto s = qint64(std::ceil(*secondsLeft));
        parts << (s < 60
                      ? L::f(QStringLiteral("job.secondsLeft"), {QString::number(s)})
                      : L::f(QStringLiteral("job.minutesLeft"), {QString::number((s + 59) / 60)}));
    }
    return parts.join(QStringLiteral(" · "));
}
