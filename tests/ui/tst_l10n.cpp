// The text tables built into the binary and the lookups of L: every table is
// complete and consistent with English, the translations keep the typography of
// the interface, and t, f and systemDefault follow their rules.
#include "ui/L.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <cstdio>

namespace {

const QString english = QStringLiteral("en");
const QString placeholder = QStringLiteral("%@");
// Flag under which this test binary prints L::systemDefault() and exits, so the environment cases
// can run it as a child process.
const QLatin1String printSystemDefault("--print-system-default");

// Codes in the order L::languages() lists them; the data functions build their rows from this, so
// a newly listed language is tested without changing the tests.
QStringList allCodes() {
    QStringList codes;
    for (const auto& language : L::languages())
        codes << language.code;
    return codes;
}

// A missing resource yields an empty array, which parses to no object, so later checks fail on
// absent keys rather than crash.
QByteArray tableBytes(const QString& code) {
    QFile file(QStringLiteral(":/l10n/%1.json").arg(code));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray{};
}

QJsonObject tableObject(const QString& code) {
    return QJsonDocument::fromJson(tableBytes(code)).object();
}

// The keys in the order the file lists them, duplicates included; the parsed
// object would hide both the order and a key written twice.
QStringList keysAsWritten(const QString& code) {
    // Relies on one key per line: the pattern captures the quoted text that opens a line and is
    // followed by a colon, so a line like "peers.mine": "My devices", yields peers.mine.
    static const QRegularExpression keyLine(QStringLiteral("^\\s*\"([^\"]+)\"\\s*:"),
                                            QRegularExpression::MultilineOption);
    QStringList keys;
    auto it = keyLine.globalMatch(QString::fromUtf8(tableBytes(code)));
    while (it.hasNext())
        keys << it.next().captured(1);
    return keys;
}

// Adds one row per language other than English.
void translationRows() {
    // English is left out because these checks compare each translation against it.
    QTest::addColumn<QString>("code");
    for (const QString& code : allCodes()) {
        if (code != english)
            QTest::newRow(qPrintable(code)) << code;
    }
}

} // namespace

class TestL10n : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs first in declaration order, before any setCurrent, so it checks the language the
    // process starts with.
    void englishUntilSet() {
        QCOMPARE(L::current(), english);
        QCOMPARE(L::t(QStringLiteral("peers.mine")), QStringLiteral("My devices"));
    }

    // QtTest calls cleanup after each test function and data row, so a test that switches language
    // cannot leak it into the next.
    void cleanup() { L::setCurrent(english); }

    // Pins both the codes and their order, which is also the row order of every test built on
    // allCodes().
    void nativeNamesInOrder() {
        const QList<QPair<QString, QString>> expected = {
            {"en", "English"},          {"th", "ไทย"},
            {"ja", "日本語"},           {"ko", "한국어"},
            {"zh-Hans", "简体中文"},    {"zh-Hant", "繁體中文"},
            {"es", "Español"},          {"de", "Deutsch"},
            {"fr", "Français"},         {"pt-BR", "Português (Brasil)"},
            {"id", "Bahasa Indonesia"}, {"vi", "Tiếng Việt"},
            {"ru", "Русский"},
        };
        QList<QPair<QString, QString>> actual;
        for (const auto& language : L::languages())
            actual.append({language.code, language.nativeName});
        QCOMPARE(actual, expected);
    }

    // Unlike translationRows, this includes English, so the English table is also checked for
    // parsing, duplicates and value shape.
    void tableHoldsEveryEnglishKey_data() {
        QTest::addColumn<QString>("code");
        for (const QString& code : allCodes())
            QTest::newRow(qPrintable(code)) << code;
    }
    void tableHoldsEveryEnglishKey() {
        QFETCH(QString, code);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(tableBytes(code), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QVERIFY(document.isObject());

        const QStringList englishKeys = keysAsWritten(english);
        // A floor above 60 keys catches an empty or truncated English table, which would make the
        // comparison below pass trivially.
        QVERIFY(englishKeys.size() > 60);
        // Comparing the lists as written catches a key out of order or written twice, which the
        // parsed object would merge.
        QCOMPARE(keysAsWritten(code), englishKeys);

        const QStringList lookedUp = L::keys(code);
        // Compared as sets, so the order L::keys returns does not matter.
        QCOMPARE(QSet<QString>(lookedUp.begin(), lookedUp.end()),
                 QSet<QString>(englishKeys.begin(), englishKeys.end()));

        const QJsonObject table = document.object();
        for (auto it = table.begin(); it != table.end(); ++it) {
            // A value that is not a string, is empty, or has leading or trailing whitespace fails
            // with its key as the message.
            QVERIFY2(it.value().isString(), qPrintable(it.key()));
            const QString text = it.value().toString();
            QVERIFY2(!text.isEmpty(), qPrintable(it.key()));
            QVERIFY2(text == text.trimmed(), qPrintable(it.key()));
        }
    }

    void placeholdersMatchEnglish_data() { translationRows(); }
    void placeholdersMatchEnglish() {
        QFETCH(QString, code);
        const QJsonObject reference = tableObject(english);
        const QJsonObject table = tableObject(code);
        for (const QString& key : reference.keys()) {
            // A key missing from the translation reads as an empty string, so it fails here
            // whenever the English text has a placeholder.
            const QString text = table.value(key).toString();
            const QString where = key + QStringLiteral(": ") + text;
            QVERIFY2(text.count(placeholder) == reference.value(key).toString().count(placeholder),
                     qPrintable(where));
            // A "%" that is not part of "%@" is a mangled placeholder ("% @", "%1").
            QVERIFY2(QString(text).remove(placeholder).count(QLatin1Char('%')) == 0,
                     qPrintable(where));
        }

        // Where a text has two values, what separates them in English still does: the
        // size follows the file count after "·", the build number is in brackets.
        const QList<QPair<QString, QString>> between = {{"req.summary", "·"},
                                                        {"settings.version", "("}};
        // The separator must fall strictly between the first and last placeholder: in a text like
        // "%@ file(s) · %@" the first %@ is at 0, "·" at 11 and the last %@ at 13, so 0 < 11 < 13
        // passes; a missing separator gives -1 and fails.
        for (const auto& [key, separator] : between) {
            const QString text = table.value(key).toString();
            const qsizetype mark = text.indexOf(separator);
            QVERIFY2(text.indexOf(placeholder) < mark && mark < text.lastIndexOf(placeholder),
                     qPrintable(key + QStringLiteral(": ") + text));
        }
    }

    void namesStayAsInEnglish_data() { translationRows(); }
    // Each of the three names must occur exactly as often as in English, case-sensitively, so a
    // translated, transliterated or dropped name fails.
    void namesStayAsInEnglish() {
        QFETCH(QString, code);
        const QJsonObject reference = tableObject(english);
        const QJsonObject table = tableObject(code);
        for (const QString& key : reference.keys()) {
            for (const char* name : {"Marshlight", "Wexmoor", "Bonjour"}) {
                const QString word = QString::fromLatin1(name);
                QVERIFY2(table.value(key).toString().count(word) ==
                             reference.value(key).toString().count(word),
                         qPrintable(key + QStringLiteral(": ") + word));
            }
        }
    }

    void translationsAreNotEnglishCopies_data() { translationRows(); }
    void translationsAreNotEnglishCopies() {
        QFETCH(QString, code);
        const QJsonObject reference = tableObject(english);
        const QJsonObject table = tableObject(code);
        QStringList same;
        for (const QString& key : reference.keys()) {
            if (table.value(key) == reference.value(key))
                same << key;
        }
        // A few short texts ("Offline", "Version %@ (%@)") may well read the same.
        QVERIFY2(same.size() * 10 < reference.size(), qPrintable(same.join(QLatin1String(", "))));
    }

    void typographyIsKept_data() { translationRows(); }
    void typographyIsKept() {
        QFETCH(QString, code);
        const QJsonObject reference = tableObject(english);
        const QJsonObject table = tableObject(code);
        // Separators and arrows are part of the layout: as many as in English.
        const QString counted = QStringLiteral("→←·›");
        const QChar ellipsis(0x2026);
        const QString dashes = QStringLiteral("—–");
        static const QRegularExpression asciiSubstitutes(
            QStringLiteral("\"|'|\\.\\.\\.|->|<-|--| - |Wi[^\\x{2011}]?Fi"));

        for (const QString& key : reference.keys()) {
            const QString original = reference.value(key).toString();
            const QString text = table.value(key).toString();
            const QString where = key + QStringLiteral(": ") + text;
            // Each of the four marks must occur exactly as often as in English.
            for (const QChar c : counted)
                QVERIFY2(text.count(c) == original.count(c), qPrintable(where));
            // An ellipsis must stay the single U+2026 character; an English em dash may come out
            // as an em or an en dash.
            if (original.contains(ellipsis))
                QVERIFY2(text.contains(ellipsis), qPrintable(where));
            if (original.contains(QChar(0x2014))) {
                QVERIFY2(std::any_of(dashes.begin(), dashes.end(),
                                     [&](QChar dash) { return text.contains(dash); }),
                         qPrintable(where));
            }
            // Rejects ASCII substitutes anywhere in a translation: straight quotes, three dots,
            // ASCII arrows, a double hyphen, a spaced hyphen, and Wi Fi joined by anything other
            // than U+2011 NON-BREAKING HYPHEN, including by nothing, since the optional class also
            // matches an empty joiner.
            QVERIFY2(!asciiSubstitutes.match(text).hasMatch(), qPrintable(where));
        }
    }

    // Hints that name a control use the control's own label, and the inbox hint names
    // the Downloads folder as Windows shows it in that language.
    void hintsNameWhatTheUserSees_data() {
        // Each code pairs with the folder name its inbox hint must contain; de and pt-BR keep the
        // English name.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("downloads");
        QTest::newRow("en") << "en"
                            << "Downloads";
        QTest::newRow("th") << "th"
                            << "ดาวน์โหลด";
        QTest::newRow("ja") << "ja"
                            << "ダウンロード";
        QTest::newRow("ko") << "ko"
                            << "다운로드";
        QTest::newRow("zh-Hans") << "zh-Hans"
                                 << "下载";
        QTest::newRow("zh-Hant") << "zh-Hant"
                                 << "下載";
        QTest::newRow("es") << "es"
                            << "Descargas";
        QTest::newRow("de") << "de"
                            << "Downloads";
        QTest::newRow("fr") << "fr"
                            << "Téléchargements";
        QTest::newRow("pt-BR") << "pt-BR"
                               << "Downloads";
        QTest::newRow("id") << "id"
                            << "Unduhan";
        QTest::newRow("vi") << "vi"
                            << "Tải xuống";
        QTest::newRow("ru") << "ru"
                            << "Загрузки";
    }
    void hintsNameWhatTheUserSees() {
        QFETCH(QString, code);
        QFETCH(QString, downloads);
        L::setCurrent(code);

        const QString folderHint = L::t(QStringLiteral("inbox.filesWindows"));
        // The folder name must be followed directly by " › " and the app's folder, as a path shown
        // in the file manager.
        QVERIFY2(folderHint.contains(downloads + QStringLiteral(" › Marshlight")),
                 qPrintable(folderHint));

        // The button is quoted with the language's own quotation marks.
        const QString empty = L::t(QStringLiteral("peers.empty"));
        const QString button = L::t(QStringLiteral("peer.addDevice"));
        // at > 0 requires text before the label; the last non-space character before it must be an
        // opening mark and the first after it a closing one, so German „X“ gives „ and “.
        const qsizetype at = empty.indexOf(button);
        QVERIFY2(at > 0, qPrintable(empty));
        const QString opening = empty.left(at).trimmed();
        const QString closing = empty.mid(at + button.size()).trimmed();
        QVERIFY2(QStringLiteral("“„«「").contains(opening.back()), qPrintable(empty));
        QVERIFY2(QStringLiteral("”“»」").contains(closing.front()), qPrintable(empty));

        const QString receiveHint = L::t(QStringLiteral("settings.receiveHint"));
        // All three receive-mode labels must appear verbatim in the receive hint, so renaming a
        // mode label in a table means updating that hint too.
        for (const char* mode : {"everyone", "known", "off"}) {
            const QString label = L::t(QStringLiteral("receive.") + QLatin1String(mode));
            QVERIFY2(receiveHint.contains(label), qPrintable(label));
        }
    }

    void lookup_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("German") << "de"
                                << "peers.mine"
                                << "Meine Geräte";
        QTest::newRow("Japanese") << "ja"
                                  << "peers.mine"
                                  << "マイデバイス";
        QTest::newRow("Traditional Chinese") << "zh-Hant"
                                             << "peer.addDevice"
                                             << "新增裝置";
        QTest::newRow("code without a table") << "xx"
                                              << "peers.mine"
                                              << "My devices";
        // These rows expect the code to be kept as given by current() even without a table, and
        // lookups to fall back to English, or to the key itself when the key is unknown.
        QTest::newRow("code in other case") << "DE"
                                            << "peers.mine"
                                            << "My devices";
        QTest::newRow("empty code") << ""
                                    << "peers.mine"
                                    << "My devices";
        QTest::newRow("unknown key") << "en"
                                     << "no.such.key"
                                     << "no.such.key";
        QTest::newRow("unknown key, German") << "de"
                                             << "no.such.key"
                                             << "no.such.key";
        QTest::newRow("mode key") << "fr"
                                  << "receive.known"
                                  << "Mes appareils uniquement";
    }
    void lookup() {
        QFETCH(QString, current);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        L::setCurrent(current);
        QCOMPARE(L::current(), current);
        QCOMPARE(L::t(key), expected);
    }

    void fill_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two values")
            << "en"
            << "req.summary" << QStringList{"3", "1.2 MB"} << "3 file(s) · 1.2 MB";
        QTest::newRow("two values, German")
            << "de"
            << "req.summary" << QStringList{"3", "1.2 MB"} << "3 Datei(en) · 1.2 MB";
        QTest::newRow("fewer values")
            << "en"
            << "settings.version" << QStringList{"1.0"} << "Version 1.0 (%@)";
        QTest::newRow("no values") << "en"
                                   << "settings.version" << QStringList{} << "Version %@ (%@)";
        QTest::newRow("extra values") << "en"
                                      << "job.sent" << QStringList{"Kim", "x", "y"} << "Sent → Kim";
        QTest::newRow("no placeholder") << "en"
                                        << "peers.mine" << QStringList{"x"} << "My devices";
        // Each value replaces the first "%@" still in the text, including one an earlier value
        // brought in: "Version %@ (%@)" becomes "Version %@ beta (%@)", then "7" fills the first,
        // giving "Version 7 beta (%@)".
        QTest::newRow("value holding %@")
            << "en"
            << "settings.version" << QStringList{"%@ beta", "7"} << "Version 7 beta (%@)";
        // Percent, backslash and dollar sequences in a value must come out unchanged rather than
        // be expanded.
        QTest::newRow("value taken literally")
            << "en"
            << "job.failed" << QStringList{"50% %1 \\1 $&"} << "Failed: 50% %1 \\1 $&";
        QTest::newRow("empty value") << "en"
                                     << "job.failed" << QStringList{""} << "Failed: ";
        QTest::newRow("unknown key") << "en"
                                     << "no.such.key" << QStringList{"x"} << "no.such.key";
        // Checks a text whose placeholder comes before any other character.
        QTest::newRow("placeholder first, Korean") << "ko"
                                                   << "time.min" << QStringList{"5"} << "5분 전";
    }
    void fill() {
        QFETCH(QString, current);
        QFETCH(QString, key);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        L::setCurrent(current);
        QCOMPARE(L::f(key, args), expected);
    }

    void systemDefaultFromLocaleName_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en_US") << "en_US"
                               << "en";
        QTest::newRow("de-AT") << "de-AT"
                               << "de";
        // Rows expect a script subtag to decide over the region (zh-Hant-CN is Traditional,
        // zh-Hans-HK Simplified); without a script, TW and HK give Traditional and any other or no
        // region gives Simplified.
        QTest::newRow("zh_TW") << "zh_TW"
                               << "zh-Hant";
        QTest::newRow("zh-HK") << "zh-HK"
                               << "zh-Hant";
        QTest::newRow("zh-Hant-CN") << "zh-Hant-CN"
                                    << "zh-Hant";
        QTest::newRow("zh-CN") << "zh-CN"
                               << "zh-Hans";
        QTest::newRow("zh") << "zh"
                            << "zh-Hans";
        QTest::newRow("zh-Hans-HK") << "zh-Hans-HK"
                                    << "zh-Hans";
        QTest::newRow("zh_Hans_TW") << "zh_Hans_TW"
                                    << "zh-Hans";
        // Portuguese from any region maps to pt-BR, the only Portuguese entry in the language
        // list.
        QTest::newRow("pt_PT") << "pt_PT"
                               << "pt-BR";
        QTest::newRow("ja") << "ja"
                            << "ja";
        QTest::newRow("sv-SE") << "sv-SE"
                               << "en";
        QTest::newRow("empty") << ""
                               << "en";
        QTest::newRow("C") << "C"
                           << "en";
        QTest::newRow("zh-hans") << "zh-hans"
                                 << "zh-Hans";
        QTest::newRow("zh_Hant") << "zh_Hant"
                                 << "zh-Hant";
        QTest::newRow("pt-br") << "pt-br"
                               << "pt-BR";
        QTest::newRow("PT_br") << "PT_br"
                               << "pt-BR";
        QTest::newRow("fr-CA") << "fr-CA"
                               << "fr";
        QTest::newRow("es_419") << "es_419"
                                << "es";
        QTest::newRow("ru_RU") << "ru_RU"
                               << "ru";
        // The encoding suffix after the dot must not affect the result.
        QTest::newRow("with encoding") << "de_DE.UTF-8"
                                       << "de";
        // Only a whole language subtag matches: Rusyn and Thai-like prefixes are not ru/th.
        QTest::newRow("rue") << "rue"
                             << "en";
        QTest::newRow("tha") << "tha-TH"
                             << "en";
        // Every listed code must map to itself as written, in lowercase, and in uppercase with '_'
        // for '-': zh-Hant, zh-hant and ZH_HANT all give zh-Hant.
        for (const QString& code : allCodes()) {
            QTest::newRow(qPrintable(QStringLiteral("code %1").arg(code))) << code << code;
            QTest::newRow(qPrintable(QStringLiteral("lower %1").arg(code)))
                << code.toLower() << code;
            QTest::newRow(qPrintable(QStringLiteral("upper %1").arg(code)))
                << code.toUpper().replace(QLatin1Char('-'), QLatin1Char('_')) << code;
        }
    }
    void systemDefaultFromLocaleName() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(L::systemDefault(locale), expected);
    }

    // The locale really comes from the environment the user set, script included; each
    // case runs in a fresh process because Qt reads the system locale once.
    void systemDefaultFromEnvironment_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("LANG") << QStringList{"LANG=de_AT.UTF-8"} << "de";
        QTest::newRow("Taiwan") << QStringList{"LANG=zh_TW.UTF-8"} << "zh-Hant";
        QTest::newRow("Simplified in Hong Kong") << QStringList{"LANG=zh_Hans_HK"} << "zh-Hans";
        QTest::newRow("Traditional script") << QStringList{"LANG=zh_Hant_CN"} << "zh-Hant";
        // Rows expect LC_ALL over LC_MESSAGES over LANG, and the first entry of LANGUAGE chosen
        // over LANG.
        QTest::newRow("LC_MESSAGES over LANG")
            << QStringList{"LANG=en_US.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"} << "ja";
        QTest::newRow("LC_ALL over all")
            << QStringList{"LANG=en_US.UTF-8", "LC_MESSAGES=ja_JP.UTF-8", "LC_ALL=fr_FR.UTF-8"}
            << "fr";
        QTest::newRow("LANGUAGE first choice")
            << QStringList{"LANG=de_DE.UTF-8", "LANGUAGE=ru:de"} << "ru";
        QTest::newRow("Portugal") << QStringList{"LANG=pt_PT.UTF-8"} << "pt-BR";
        QTest::newRow("unsupported") << QStringList{"LANG=sv_SE.UTF-8"} << "en";
        QTest::newRow("C locale") << QStringList{"LANG=C"} << "en";
    }
    void systemDefaultFromEnvironment() {
        QFETCH(QStringList, environment);
        QFETCH(QString, expected);
        // All five locale variables are removed from the inherited environment, so only the row's
        // entries decide the result.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"})
            env.remove(QString::fromLatin1(name));
        // Each entry splits at its first '=': the name is the text before it and the value keeps
        // everything after it.
        for (const QString& entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));

        QProcess child;
        child.setProcessEnvironment(env);
        // Reruns this same binary with the flag, which main answers before QtTest starts; the wait
        // gives up after 10 seconds, and the trimmed stdout must equal the expected code.
        child.start(QCoreApplication::applicationFilePath(), {printSystemDefault});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Handled before qExec, with exactly one argument required, so the child prints only the code
    // and exits 0 without running any test.
    if (argc == 2 && printSystemDefault == QLatin1String(argv[1])) {
        std::printf("%s\n", qPrintable(L::systemDefault()));
        return 0;
    }
    TestL10n test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_l10n.moc"
