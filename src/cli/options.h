#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <stdexcept>

// The arguments of one command: "--name value" options, bare "--flag"s, and
// everything else in order.
struct Options {
    QMap<QString, QString> values;
    QSet<QString> flags;
    QStringList positional;

    QString value(const QString& name, const QString& fallback = {}) const {
        return values.value(name, fallback);
    }
    bool has(const QString& flag) const { return flags.contains(flag); }
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prints the error (if it says anything) and the usage on standard error;
// returns the exit code for wrong arguments.
int reportUsageError(const UsageError& error, const char* usage);

// Throws UsageError for an unknown option or an option without its value.
Options parseOptions(const QStringList& args, const QStringList& withValue,
                     const QStringList& flags);
