#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The user-visible texts of the application, looked up by dotted key in the
// table of the current language, with English as the fallback.
class L {
public:
    struct Language {
        QString code;
        QString nativeName;
    };

    // The supported languages, in the order the language page lists them.
    static const QList<Language>& languages();

    static QString current();
    static void setCurrent(const QString& code);

    // The text for key in the current language; else the English text; else the key.
    static QString t(const QString& key);
    // t(key) with each "%@" filled from left to right by args.
    static QString f(const QString& key, const QStringList& args);

    // The language code that fits the operating system's locale.
    static QString systemDefault();
    // The same for a given locale name (for example "en_US" or "zh-Hant-CN").
    static QString systemDefault(const QString& localeName);

    // Every key of the table of code (empty when there is no such table).
    static QStringList keys(const QString& code);
};
