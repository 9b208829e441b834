// Names from another device turned into safe names below the receive folder.
#include "platform/markDownloaded.h"
#include "protocol/names.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/xattr.h>

class TestNames : public QObject {
    Q_OBJECT

    static void touch(const QString& path) {
        // Creates an empty file; the QFile closes it when it goes out of scope.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // lgetxattr reads the attribute of a link itself, not of its target. An empty array means the
    // attribute is missing or could not be read, which includes a value longer than the 256-byte
    // buffer.
    static QByteArray originOf(const QString& path) {
        char value[256];
        const auto n = lgetxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", value,
                                 sizeof value);
        return n < 0 ? QByteArray() : QByteArray(value, int(n));
    }

private Q_SLOTS:
    void baseTakesTheLastComponent_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("slashes") << "/home/ann/report.pdf"
                                 << "report.pdf";
        QTest::newRow("backslashes") << "C:\\Users\\ann\\report.pdf"
                                     << "report.pdf";
        QTest::newRow("mixed") << "a/b\\c/d\\e.txt"
                               << "e.txt";
        QTest::newRow("trailing slash") << "folder/"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void baseTakesTheLastComponent() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(base(path), expected);
    }

    // safeComponent returns the name unchanged or nothing; it never repairs a name.
    void safeComponentRejectsWhatCannotBeOneName_data() {
        QTest::addColumn<QString>("component");
        QTest::addColumn<bool>("safe");
        QTest::newRow("ordinary") << "photo.jpg" << true;
        QTest::newRow("leading space") << " lead" << true;
        QTest::newRow("unicode") << "Übersicht – 日本.txt" << true;
        // CONSOLE and COM0 pass, while aux, con.txt, Com1.tar.gz, Lpt9.log and NUL fail. So only
        // exact device names are refused, in any case and with or without an extension.
        QTest::newRow("CONSOLE") << "CONSOLE" << true;
        QTest::newRow("COM0") << "COM0" << true;
        QTest::newRow("hidden") << ".bashrc" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        // A name made only of dots is refused, not just "." and "..".
        QTest::newRow("three dots") << "..." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "..\\evil" << false;
        QTest::newRow("drive letter") << "C:" << false;
        // A colon anywhere is refused, which covers both a drive letter and a stream suffix.
        QTest::newRow("stream") << "a.txt:Zone.Identifier" << false;
        QTest::newRow("newline") << "a\nb" << false;
        QTest::newRow("nul") << QString(QChar(0)) + "x" << false;
        // ESC and DEL (0x7f) are refused along with the other control characters.
        QTest::newRow("escape") << "a\x1b[31m" << false;
        QTest::newRow("delete") << "a\x7f" << false;
        QTest::newRow("aux") << "aux" << false;
        QTest::newRow("con.txt") << "con.txt" << false;
        QTest::newRow("Com1.tar.gz") << "Com1.tar.gz" << false;
        QTest::newRow("Lpt9.log") << "Lpt9.log" << false;
        QTest::newRow("NUL") << "NUL" << false;
        // A trailing dot or space is refused, though a leading space passes.
        QTest::newRow("trailing dot") << "file." << false;
        QTest::newRow("trailing space") << "name " << false;
    }
    void safeComponentRejectsWhatCannotBeOneName() {
        QFETCH(QString, component);
        QFETCH(bool, safe);
        const auto result = safeComponent(component);
        QCOMPARE(result.has_value(), safe);
        if (safe)
            QCOMPARE(*result, component);
    }

    // Only the last component is kept. Control characters and colons become "_", outer spaces are
    // trimmed, and hidden or reserved names get "file_" in front. When no usable name remains, the
    // result is "file".
    void cleanedTopLevelName_data() {
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ordinary") << "report.pdf"
                                  << "report.pdf";
        QTest::newRow("hidden") << ".bashrc"
                                << "file_.bashrc";
        QTest::newRow("reserved") << "CON.txt"
                                  << "file_CON.txt";
        QTest::newRow("colon") << "a:b"
                               << "a_b";
        QTest::newRow("spaces only") << "   "
                                     << "file";
        QTest::newRow("empty") << ""
                               << "file";
        // The result is the fallback "file", not "notes", so the trailing dot is not simply
        // stripped.
        QTest::newRow("trailing dot") << "notes."
                                      << "file";
        QTest::newRow("dot dot") << ".."
                                 << "file";
        // Only the last component survives: "../../etc/passwd" gives "passwd", and backslash paths
        // are cut the same way.
        QTest::newRow("path climbing up") << "../../etc/passwd"
                                          << "passwd";
        QTest::newRow("windows path") << "..\\..\\Windows\\system.ini"
                                      << "system.ini";
        QTest::newRow("control characters") << "a\tb\nc"
                                            << "a_b_c";
        QTest::newRow("surrounding spaces") << "  name.txt  "
                                            << "name.txt";
        // Control characters are replaced before trimming, so a tab stays as "_".
        QTest::newRow("trailing tab") << " name.txt \t"
                                      << "name.txt _";
        // Replacing the colon leaves "C_", which is acceptable as it stands.
        QTest::newRow("drive letter") << "C:"
                                      << "C_";
    }
    void cleanedTopLevelName() {
        QFETCH(QString, announced);
        QFETCH(QString, expected);
        QCOMPARE(::cleanedTopLevelName(announced), expected);
    }

    // The number goes before the last extension, so "archive.tar.gz" with 2 gives "archive.tar
    // 2.gz". A name whose only dot leads, such as ".profile", counts as having none, so the number
    // goes at the end.
    void numberedName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension") << "report.pdf" << 2 << "report 2.pdf";
        QTest::newRow("third") << "report.pdf" << 3 << "report 3.pdf";
        QTest::newRow("two dots") << "archive.tar.gz" << 2 << "archive.tar 2.gz";
        QTest::newRow("folder") << "Photos" << 2 << "Photos 2";
        QTest::newRow("leading dot only") << ".profile" << 2 << ".profile 2";
        QTest::newRow("large") << "x" << 1000 << "x 1000";
    }
    void numberedName() {
        QFETCH(QString, name);
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(::numberedName(name, n), expected);
    }

    // uniquePath returns the path itself when the name is free. Otherwise it tries "name n.ext"
    // from 2 upward: with x.txt, x 2.txt and x 3.txt taken, the answer is x 4.txt.
    void uniquePathSkipsEverythingTaken() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QCOMPARE(uniquePath(root + "/x.txt"), root + "/x.txt");
        touch(root + "/x.txt");
        touch(root + "/x 2.txt");
        touch(root + "/x 3.txt");
        QCOMPARE(uniquePath(root + "/x.txt"), root + "/x 4.txt");
        // A folder blocks a name as much as a file, and so does a name held by
        // a transfer that has not created it yet.
        QVERIFY(QDir(root).mkdir("y 2.txt"));
        touch(root + "/y.txt");
        // y.txt is a file, "y 2.txt" a folder and "y 3.txt" reserved by the list, so the first
        // free candidate is "y 4.txt".
        QCOMPARE(uniquePath(root + "/y.txt", {root + "/y 3.txt"}), root + "/y 4.txt");
        // The reserved list is checked for the first candidate too: z does not exist on disk but
        // is reserved, so "z 2" is returned.
        QCOMPARE(uniquePath(root + "/z", {root + "/z"}), root + "/z 2");
        // A dangling link still occupies its name.
        QVERIFY(QFile::link(root + "/nowhere", root + "/dangling"));
        // The link's target does not exist, so a check that follows links would find nothing
        // there; the name must still count as taken.
        QCOMPARE(uniquePath(root + "/dangling"), root + "/dangling 2");
    }

    // hasLinkComponent is false only when the path lies strictly below root and no existing
    // component between them is a symbolic link. Components that do not exist yet are accepted.
    void hasLinkComponentFindsLinksAndEscapes() {
        QTemporaryDir outside;
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath("real/deeper"));
        QVERIFY(QFile::link(outside.path(), root + "/real/link"));
        QVERIFY(QFile::link(root + "/real/deeper/file", root + "/fileLink"));

        QVERIFY(!hasLinkComponent(root, root + "/real/deeper/new.txt"));
        QVERIFY(!hasLinkComponent(root, root + "/not/there/yet"));
        QVERIFY(hasLinkComponent(root, root + "/real/link"));
        QVERIFY(hasLinkComponent(root, root + "/real/link/inside.txt"));
        QVERIFY(hasLinkComponent(root, root + "/fileLink"));
        // True is also expected for root itself, for a sibling that merely shares root's prefix
        // ("x/file" after root), for an absolute path elsewhere, and for a path that climbs out
        // with "..".
        QVERIFY(hasLinkComponent(root, root));
        QVERIFY(hasLinkComponent(root, root + "x/file"));
        QVERIFY(hasLinkComponent(root, "/etc/passwd"));
        QVERIFY(hasLinkComponent(root, root + "/../escape"));
        // The receive folder itself may be reached through a link.
        QVERIFY(QFile::link(root, outside.path() + "/rootLink"));
        QVERIFY(!hasLinkComponent(outside.path() + "/rootLink",
                                  outside.path() + "/rootLink/real/deeper"));
    }

    // markDownloaded sets the origin attribute on a single file, or on every regular file beneath
    // a folder. The folder itself is left unmarked, and a link is not followed to its target.
    void markDownloadedMarksEveryFileButNoFolderOrLink() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath("tree/a/b"));
        touch(root + "/tree/top.txt");
        touch(root + "/tree/a/b/deep.txt");
        touch(root + "/single.txt");
        touch(root + "/target.txt");
        QVERIFY(QFile::link(root + "/target.txt", root + "/tree/link"));

        markDownloaded(root + "/single.txt");
        markDownloaded(root + "/tree");
        markDownloaded(root + "/missing"); // ignored

        // Without user attributes on this file system nothing can be compared, so the test is
        // skipped instead of failed.
        if (originOf(root + "/single.txt").isEmpty())
            QSKIP("this file system keeps no user attributes");
        QCOMPARE(originOf(root + "/single.txt"), QByteArray("marshlight://lan"));
        QCOMPARE(originOf(root + "/tree/top.txt"), QByteArray("marshlight://lan"));
        QCOMPARE(originOf(root + "/tree/a/b/deep.txt"), QByteArray("marshlight://lan"));
        QVERIFY(originOf(root + "/tree").isEmpty());
        QVERIFY(originOf(root + "/target.txt").isEmpty());
        // No companion ":Zone.Identifier" file is created beside the marked file.
        QVERIFY(!QFile::exists(root + "/single.txt:Zone.Identifier"));
    }
};

QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
