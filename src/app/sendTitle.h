#pragma once

#include <QString>
#include <QStringList>

// The title of a send's row: the one item's name, or "N items" for several.
QString sendTitle(const QStringList& paths);
