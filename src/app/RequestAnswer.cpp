#include "app/RequestAnswer.h"

bool RequestAnswer::complete(bool accept) {
    if (_completed)
        return false;
    _completed = true;
    Q_EMIT answered(accept);
    return true;
}
