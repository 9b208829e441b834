/*
 * Splits a command's arguments into valued options, flags and positional arguments, and turns a
 * UsageError into printed usage and an exit code.
 */
#include "cli/options.h"

#include <QTextStream>

Options parseOptions(const QStringList& args, const QStringList& withValue,
                     const QStringList& flags) {
    Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Everything after "--" is positional, even text that starts with "--": [--dir, d, --,
        // --x] gives positional [--x].
        if (arg == QLatin1String("--")) {
            options.positional += args.mid(i + 1);
            break;
        }
        // --help throws as soon as it is reached, so an unknown option after it is never checked.
        if (arg == QLatin1String("--help"))
            throw HelpRequested();
        if (!arg.startsWith(QLatin1String("--"))) {
            options.positional.append(arg);
        } else if (withValue.contains(arg)) {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(arg).toStdString());
            // The next argument is taken as the value even if it starts with "--"; a repeated
            // option keeps the last value.
            options.values.insert(arg, args.at(++i));
        } else if (flags.contains(arg)) {
            options.flags.insert(arg);
        } else {
            throw UsageError(QStringLiteral("unknown option %1").arg(arg).toStdString());
        }
    }
    return options;
}

int reportUsageError(const UsageError& error, const char* usage) {
    // HelpRequested derives from UsageError, so this type check alone picks help on stdout with 0
    // over an error with 2.
    if (dynamic_cast<const HelpRequested*>(&error)) {
        QTextStream(stdout) << usage;
        return 0;
    }
    QTextStream err(stderr);
    // An empty message prints only the usage.
    if (*error.what())
        err << "marshlight-cli: " << error.what() << '\n';
    err << usage;
    return 2;
}
