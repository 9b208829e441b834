#pragma once

#include <atomic>
#include <functional>

// Lets whoever started a send stop it from outside: cancel() closes the
// connection at once and makes the send fail with the "cancelled" text. One
// object per send, shared by the caller and the send. cancel() is called on
// the event loop; cancelled() may also be asked from a worker thread.
class Cancellation {
public:
    void cancel();
    bool cancelled() const { return _cancelled.load(); }

    // What cancel() does on top of raising the flag (close the connection);
    // set by the send while it holds one, cleared with an empty function.
    void onCancel(std::function<void()> action);

private:
    std::atomic<bool> _cancelled{false};
    std::function<void()> _action;
};
