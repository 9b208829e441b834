/*
 * Records a single answer and emits answered once; later calls return false.
 */
#include "app/RequestAnswer.h"

bool RequestAnswer::complete(bool accept) {
    if (_completed)
        return false;
    _completed = true;
    _value = accept;
    Q_EMIT answered(accept);
    return true;
}
