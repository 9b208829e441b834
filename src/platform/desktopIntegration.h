#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// Shows files to the user in the desktop's file manager, selected, so they can be
// passed on from there; opens the folder of the first file when no file manager
// answers. Completes when the file manager has been asked.
QCoro::Task<> showInFileManager(QStringList files);

// A desktop notification with a title and a body; nothing when the desktop has none.
QCoro::Task<> showDesktopNotification(QString title, QString body);
