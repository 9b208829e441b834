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

// "--help" was given: the usage is the answer, not an error.
class HelpRequested : public UsageError {
public:
    HelpRequested()
        : UsageError("") {}
};

// Prints the error (if it says anything) and the usage on standard error, and
// returns the exit code for wrong arguments; for --help, the usage on standard
// output and 0.
int reportUsageError(const UsageError& error, const char* usage);

// Throws UsageError for an unknown option or an option without its value, and
// HelpRequested for "--help".
Options parseOptions(const QStringList& args, const QStringList& withValue,
                     const QStringList& flags);
