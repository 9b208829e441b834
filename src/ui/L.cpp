#include "ui/L.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {

using Table = QHash<QString, QString>;

QString& currentCode() {
    static QString code = QStringLiteral("en");
    return code;
}

// Tables are built into the binary as resources and read once, on first use.
const Table* table(const QString& code) {
    static QHash<QString, Table> tables = [] {
        QHash<QString, Table> all;
        for (const auto& language : L::languages()) {
            QFile file(QStringLiteral(":/l10n/%1.json").arg(language.code));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            Table entries;
            for (auto it = object.begin(); it != object.end(); ++it)
                entries.insert(it.key(), it.value().toString());
            all.insert(language.code, entries);
        }
        return all;
    }();
    const auto it = tables.constFind(code);
    return it == tables.constEnd() ? nullptr : &it.value();
}

// The name of the language the user wants the interface in, with its script when the
// system gives one: on Linux Qt derives it from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
// QLocale::name() is not used because it maps a locale to Qt's nearest data and so
// loses the script (zh_Hans_HK would come back as zh_HK, read as Traditional).
QString systemLocaleName() {
    const QLocale system = QLocale::system();
    const QStringList preferred = system.uiLanguages();
    return preferred.isEmpty() ? system.bcp47Name() : preferred.first();
}

} // namespace

const QList<L::Language>& L::languages() {
    static const QList<Language> list = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("th"), QStringLiteral("ไทย")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("zh-Hans"), QStringLiteral("简体中文")},
        {QStringLiteral("zh-Hant"), QStringLiteral("繁體中文")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("pt-BR"), QStringLiteral("Português (Brasil)")},
        {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
        {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
    };
    return list;
}

QString L::current() {
    return currentCode();
}

void L::setCurrent(const QString& code) {
    currentCode() = code;
}

QString L::t(const QString& key) {
    if (const Table* own = table(currentCode()); own && own->contains(key))
        return own->value(key);
    if (const Table* english = table(QStringLiteral("en")); english && english->contains(key))
        return english->value(key);
    return key;
}

QString L::f(const QString& key, const QStringList& args) {
    static const QString placeholder = QStringLiteral("%@");
    QString text = t(key);
    for (const QString& arg : args) {
        const qsizetype at = text.indexOf(placeholder);
        if (at < 0)
            break;
        text.replace(at, placeholder.size(), arg);
    }
    return text;
}

QString L::systemDefault() {
    return systemDefault(systemLocaleName());
}

QString L::systemDefault(const QString& localeName) {
    const QString name = localeName.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    for (const auto& language : languages()) {
        if (language.code.toLower() == name)
            return language.code;
    }
    if (name.startsWith(QLatin1String("zh"))) {
        // A script the user named decides (zh-Hans-HK reads Simplified); the region
        // only stands in for a missing script.
        if (name.contains(QLatin1String("hant")))
            return QStringLiteral("zh-Hant");
        if (name.contains(QLatin1String("hans")))
            return QStringLiteral("zh-Hans");
        const bool traditional =
            name.contains(QLatin1String("tw")) || name.contains(QLatin1String("hk"));
        return traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
    }
    if (name.startsWith(QLatin1String("pt")))
        return QStringLiteral("pt-BR");
    for (const auto& language : languages()) {
        const QString code = language.code.toLower();
        if (name == code || name.startsWith(code + QLatin1Char('-')))
            return language.code;
    }
    return QStringLiteral("en");
}

QStringList L::keys(const QString& code) {
    const Table* entries = table(code);
    return entries ? entries->keys() : QStringList{};
}
