#include "app/sendTitle.h"

#include "protocol/names.h"
#include "ui/L.h"

// One path gives its base name. Any other count, zero included, formats batch.name with that
// count.
QString sendTitle(const QStringList& paths) {
    return paths.size() == 1 ? base(paths.first())
                             : L::f(QStringLiteral("batch.name"), {QString::number(paths.size())});
}
