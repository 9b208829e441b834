#pragma once

#include "app/InstanceRequest.h"

#include <QCoro/QCoroTask>
#include <QStringList>

class AppModel;
class DesktopSession;

// The files a start was given (the menu entry's %F, "Open with"): absolute,
// clean paths, local file URLs turned into paths.
QStringList filesFromArguments(QStringList arguments);

// A later start of the window: hands its files (or just "come to the front") to
// the running instance, then ends the app: 0 when that instance took them, 1
// with a message on standard error when it could not. Must run from the
// running event loop.
QCoro::Task<> handOverAndQuit(QStringList files);

// What the window's own instance does with a request from another process.
QCoro::Task<InstanceReply> answerDesktopRequest(InstanceRequest request, AppModel* model,
                                                DesktopSession* session);
