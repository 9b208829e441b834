#pragma once

#include <QDateTime>
#include <QString>

// One entry of the received-files list.
struct InboxItem {
    QString path;
    QString from; // the sender's name; "" for items found on disk at start-up
    QDateTime time;
    qint64 size = 0; // 0 for folders
    bool isDir = false;
};
