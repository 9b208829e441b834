#pragma once

#include <QCoro/QCoroTask>
#include <functional>

// Runs work on a worker thread and resumes the caller on the event loop once
// it is done, so slow file-system work (deleting a large tree, waiting for
// the disk) never holds the loop. work must not touch objects of the loop;
// an exception it throws is thrown again here.
QCoro::Task<> offLoop(std::function<void()> work);
