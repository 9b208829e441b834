// Sender and receiver over real sockets: what arrives is what was sent, and
// every way a transfer can fail ends the way both sides expect.
#include "protocol/framing.h"
#include "transferFixture.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Looked up through L when called, so expected texts match whatever the code under test returns
// for the same key.
QString text(const char* key) {
    return L::t(QString::fromLatin1(key));
}

// Reads the attribute with lgetxattr, which does not follow a symbolic link; a value longer than
// the 256-byte buffer makes the call fail.
QByteArray originOf(const QString& path) {
    char value[256];
    const auto n =
        lgetxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", value, sizeof value);
    // ENOTSUP means the file system keeps no user attributes and the caller skips its check; any
    // other failure, such as a missing attribute, gives an empty result that fails the comparison.
    if (n < 0)
        return errno == ENOTSUP ? QByteArray("unsupported") : QByteArray();
    return QByteArray(value, int(n));
}

// A peer that reads the header and then answers from a script, for the
// sender's side of things the real receiver never does.
class ScriptedReceiver : public QObject {
public:
    // Written once the framed header is complete; afterData is written once header.size bytes of
    // data have come after it. Left empty, nothing is written, which is how the "silent" rows get
    // no reply.
    QByteArray afterHeader;
    QByteArray afterData;
    bool closeAfterData = false;

    // Listens on localhost on a free port. Each connection keeps its own buffer and header flag in
    // shared pointers captured by the readyRead handler; header and dataDone are members shared by
    // all connections.
    ScriptedReceiver() {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            auto received = std::make_shared<QByteArray>();
            auto headerDone = std::make_shared<bool>(false);
            connect(socket, &QIODevice::readyRead, socket, [=, this] {
                *received += socket->readAll();
                // A frame starts with 8 bytes, the last four a big-endian length; the header is
                // parsed only once all of it is buffered. Example: a length of 30 waits for 38
                // bytes.
                if (!*headerDone && received->size() >= 8) {
                    const quint32 length = qFromBigEndian<quint32>(received->constData() + 4);
                    if (received->size() >= 8 + qint64(length)) {
                        *headerDone = true;
                        header = FileHeader::fromJson(received->mid(8, length));
                        // Dropping the frame leaves only data bytes in the buffer, so its size can
                        // be compared with the announced size.
                        received->remove(0, 8 + length);
                        socket->write(afterHeader);
                    }
                }
                // With an announced size of 0 this holds right after the header, so afterData is
                // written in the same call as afterHeader.
                if (*headerDone && received->size() >= header.size && !dataDone) {
                    dataDone = true;
                    socket->write(afterData);
                    // Pushes the reply out before a possible disconnect, so the sender reads it
                    // before the close.
                    socket->flush();
                    if (closeAfterData)
                        socket->disconnectFromHost();
                }
            });
        });
    }

    QTcpServer server;
    FileHeader header;
    bool dataDone = false;
};

} // namespace

class TestTransfer : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    std::shared_ptr<Identity> _senderId;
    std::shared_ptr<Identity> _receiverId;

    // The version is not passed to the sender: 5 pins the receiver's fingerprint, 3 and up turn on
    // the GO handshake, and 2 gets neither. Tests then check that header.v equals the version, so
    // this mapping and the sender's choice must agree.
    Outcome send(const Receiver& receiver, const QStringList& paths, int version,
                 std::shared_ptr<const Identity> senderId = {}) {
        std::optional<QString> key;
        if (version == 5)
            key = _receiverId->fingerprint();
        return finish(FileSender(quickTimings())
                          .sendMany(
                              paths, QStringLiteral("127.0.0.1"), receiver.port,
                              QStringLiteral("Tester"), [](double) {}, key, version >= 3,
                              senderId ? senderId : _senderId));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_home.isValid());
        _senderId = newIdentity(_home.path() + "/sender");
        _receiverId = newIdentity(_home.path() + "/receiver");
        QVERIFY(_senderId && _receiverId);
        // Distinct fingerprints are what the "wrong key" row relies on: pinning the sender's own
        // fingerprint must not match the receiver.
        QVERIFY(_senderId->fingerprint() != _receiverId->fingerprint());
    }

    // What the user picked arrives byte for byte, under the names it had.
    void arrivesIntact_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("shape");
        // Three versions times six shapes give eighteen rows.
        for (const int version : {2, 3, 5}) {
            for (const char* shape :
                 {"file", "tree", "zero files", "empty folders", "empty file", "1,000 files"})
                QTest::addRow("v%d %s", version, shape) << version << QString::fromLatin1(shape);
        }
    }
    void arrivesIntact() {
        QFETCH(int, version);
        QFETCH(QString, shape);
        QTemporaryDir source;
        QTemporaryDir saveDir;
        const QString item = source.path() + "/item";
        if (shape == "file") {
            // An odd size, so the data does not end on a round boundary.
            writeFile(item, patterned(3 * 1024 * 1024 + 17, 1));
        } else if (shape == "empty file") {
            writeFile(item, {});
        } else if (shape == "tree") {
            writeFile(item + "/a.txt", "alpha");
            writeFile(item + "/sub/big.bin", patterned(2 * 1024 * 1024 + 3, 2));
            writeFile(item + "/sub/deeper/.hidden", "hidden");
            writeFile(item + "/sub/zero", {});
            writeFile(item + "/Ünïcödé name.txt", patterned(1000, 3));
            // Empty nested folders have no bytes to send, yet the tree comparison below requires
            // them to arrive.
            QVERIFY(QDir().mkpath(item + "/empty/nested"));
        } else if (shape == "zero files") {
            writeFile(item + "/one", {});
            writeFile(item + "/two/three", {});
        } else if (shape == "empty folders") {
            QVERIFY(QDir().mkpath(item + "/a/b/c"));
            QVERIFY(QDir().mkpath(item + "/d"));
        } else if (shape == "1,000 files") {
            // Small and empty files side by side in many folders, and empty folders between.
            for (int i = 0; i < 1000; ++i)
                writeFile(item + QStringLiteral("/d%1/f%2").arg(i % 10).arg(i),
                          patterned(i % 7 == 0 ? 0 : (i * 37) % 5000, i));
            QVERIFY(QDir().mkpath(item + "/d3/empty/nested"));
            QVERIFY(QDir().mkpath(item + "/e"));
        }

        Receiver receiver(saveDir.path(), version == 5 ? _receiverId : nullptr);
        const Outcome sent = send(receiver, {item}, version);
        QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        QTRY_COMPARE(receiver.done.size(), 1);
        const Receiver::Done done = receiver.done.first();
        QVERIFY2(!done.error, qPrintable(done.error.value_or(QString())));
        QCOMPARE(*done.paths, QStringList{saveDir.path() + "/item"});
        QCOMPARE(treeOf(saveDir.path()), treeOf(source.path()));
        // starts must hold exactly one id, the same key the finished reception is filed under in
        // done.
        QCOMPARE(receiver.starts, QStringList{receiver.done.firstKey()});
        // Shapes with no bytes to send are expected to leave lastProgress at -1.0; the others
        // reach exactly 1.0.
        QCOMPARE(receiver.lastProgress,
                 shape == "file" || shape == "tree" || shape == "1,000 files" ? 1.0 : -1.0);
        // Received files carry the mark of a download (where the file system keeps one).
        if (shape == "file" && originOf(saveDir.path() + "/item") != QByteArray("unsupported"))
            QCOMPARE(originOf(saveDir.path() + "/item"), QByteArray("marshlight://lan"));
        if (shape == "tree" &&
            originOf(saveDir.path() + "/item/sub/deeper/.hidden") != QByteArray("unsupported"))
            QCOMPARE(originOf(saveDir.path() + "/item/sub/deeper/.hidden"),
                     QByteArray("marshlight://lan"));
        QCOMPARE(receiver.requests.size(), 1);
        QCOMPARE(receiver.requests.first().header.v, version);
        QCOMPARE(receiver.requests.first().header.from, QStringLiteral("Tester"));
        // Only an encrypted transfer names its sender.
        QCOMPARE(receiver.requests.first().fingerprint,
                 version == 5 ? std::optional(_senderId->fingerprint()) : std::nullopt);
    }

    // Several items at once: distinct top-level names on the sender, and free
    // names on the receiver next to what it already holds.
    void batchNamesNeverCollide() {
        QTemporaryDir source;
        QTemporaryDir saveDir;
        writeFile(source.path() + "/one/photo.jpg", "first photo");
        writeFile(source.path() + "/two/photo.jpg", "second photo");
        for (const char* where : {"x", "y", "z"})
            writeFile(source.path() + "/" + where + "/Docs/note.txt", where);
        writeFile(saveDir.path() + "/photo.jpg", "already here");

        Receiver receiver(saveDir.path(), _receiverId);
        // Six paths, one of them missing: the announced name still counts all six, while the
        // missing one is left out of the list.
        const QStringList paths = {
            source.path() + "/one/photo.jpg", source.path() + "/two/photo.jpg",
            source.path() + "/x/Docs",        source.path() + "/y/Docs",
            source.path() + "/z/Docs",        source.path() + "/missing.txt",
        };
        const Outcome sent = send(receiver, paths, 5);
        QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        QTRY_COMPARE(receiver.done.size(), 1);

        const FileHeader& header = receiver.requests.first().header;
        QVERIFY(header.batch);
        QCOMPARE(header.name, L::f("batch.name", {"6"}));
        QList<QString> announced;
        for (const FileEntry& entry : *header.files)
            announced.append(entry.p);
        // Top-level names are made distinct on the sender: the second photo.jpg becomes "photo
        // 2.jpg" and the other two Docs become "Docs 2" and "Docs 3", each with its file inside.
        QCOMPARE(announced,
                 (QStringList{"photo.jpg", "photo 2.jpg", "Docs", "Docs/note.txt", "Docs 2",
                              "Docs 2/note.txt", "Docs 3", "Docs 3/note.txt"}));
        const QString r = saveDir.path();
        // photo.jpg already exists on the receiver, so the first photo lands as "photo 2.jpg" and
        // the announced "photo 2.jpg" is pushed to "photo 2 2.jpg"; the Docs names were free and
        // keep their announced form.
        QCOMPARE(*receiver.done.first().paths,
                 (QStringList{r + "/photo 2.jpg", r + "/photo 2 2.jpg", r + "/Docs", r + "/Docs 2",
                              r + "/Docs 3"}));
        const auto tree = treeOf(r);
        QCOMPARE(tree.value("photo.jpg"), QByteArray("already here"));
        QCOMPARE(tree.value("photo 2.jpg"), QByteArray("first photo"));
        QCOMPARE(tree.value("photo 2 2.jpg"), QByteArray("second photo"));
        QCOMPARE(tree.value("Docs/note.txt"), QByteArray("x"));
        QCOMPARE(tree.value("Docs 3/note.txt"), QByteArray("z"));
    }

    // Paths of which none exists still make a (empty) transfer that succeeds.
    void batchOfMissingPathsSendsAnEmptyList() {
        // Missing paths are dropped, leaving an empty list with total size 0, and the reception
        // ends with no paths.
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        const Outcome sent = send(receiver, {"/nonexistent/a", "/nonexistent/b"}, 3);
        QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        QCOMPARE(receiver.requests.first().header.files->size(), 0);
        QCOMPARE(receiver.requests.first().header.size, 0);
        QTRY_COMPARE(receiver.done.size(), 1);
        QVERIFY(receiver.done.first().paths->isEmpty());
    }

    // Transfers of the same name at the same moment end in different files.
    void concurrentTransfersOfOneName() {
        QTemporaryDir source;
        QTemporaryDir saveDir;
        // Three senders of a file named same.bin; each content differs in length and pattern seed,
        // so every result can be matched to its source.
        Receiver receiver(saveDir.path());
        // Hold every decision until all three are asking, so their plans are
        // made at the same time.
        receiver.decide = [](FileHeader, std::optional<QString>) {
            return answerAfter(500ms, true);
        };
        QList<std::shared_ptr<Outcome>> outcomes;
        for (int i = 0; i < 3; ++i) {
            const QString path = source.path() + QStringLiteral("/%1/same.bin").arg(i);
            writeFile(path, patterned(300'000 + i, 10 + i));
            outcomes.append(launch(FileSender(quickTimings())
                                       .sendMany(
                                           {path}, "127.0.0.1", receiver.port, "T", [](double) {},
                                           std::nullopt, true, nullptr)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->done; }),
            20000);
        for (const auto& outcome : outcomes)
            QVERIFY2(!outcome->error, qPrintable(outcome->error.value_or(QString())));
        QTRY_COMPARE(receiver.done.size(), 3);
        const auto tree = treeOf(saveDir.path());
        // QMap keys sort by character code, and a space sorts before a dot, so "same 2.bin" and
        // "same 3.bin" come before "same.bin".
        QCOMPARE(tree.keys(), (QStringList{"same 2.bin", "same 3.bin", "same.bin"}));
        // The set of contents holds all three only if no transfer overwrote another.
        QSet<QByteArray> contents(tree.begin(), tree.end());
        for (int i = 0; i < 3; ++i)
            QVERIFY(contents.contains(patterned(300'000 + i, 10 + i)));
    }

    // A version-2 sender streams before the decision; nothing is lost while
    // the receiver makes up its mind.
    void dataWaitingForTheDecisionIsKept() {
        QTemporaryDir source;
        QTemporaryDir saveDir;
        // 24 MiB sent by a version-2 sender, which streams without waiting for GO, while the
        // decision takes 1500 ms; the whole stream must still arrive unchanged.
        const QByteArray content = patterned(24 * 1024 * 1024, 7);
        writeFile(source.path() + "/stream.bin", content);
        Receiver receiver(saveDir.path());
        receiver.decide = [](FileHeader, std::optional<QString>) {
            return answerAfter(1500ms, true);
        };
        const Outcome sent = send(receiver, {source.path() + "/stream.bin"}, 2);
        QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        QTRY_COMPARE(receiver.done.size(), 1);
        QCOMPARE(treeOf(saveDir.path()).value("stream.bin"), content);
        QCOMPARE(receiver.lastProgress, 1.0);
    }

    void pairing_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("declined") << false;
    }
    void pairing() {
        QFETCH(bool, accept);
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path(), _receiverId);
        receiver.decide = [accept](FileHeader, std::optional<QString>) {
            return answerAfter(0ms, accept);
        };
        // Pairing over TLS names the receiver's fingerprint and signs with the sender's identity;
        // finish waits for the outcome.
        const Outcome paired = finish(
            FileSender(quickTimings())
                .pair("127.0.0.1", receiver.port, "Tester", _receiverId->fingerprint(), _senderId));
        // An accepted pairing ends with no error; a declined one ends with the declined text.
        QCOMPARE(paired.error, accept ? std::nullopt : std::optional(text("err.declined")));
        QCOMPARE(receiver.requests.size(), 1);
        QVERIFY(receiver.requests.first().header.pair);
        QCOMPARE(receiver.requests.first().header.name, QStringLiteral("pair"));
        QCOMPARE(receiver.requests.first().fingerprint, std::optional(_senderId->fingerprint()));
        // 400 ms give a mistaken transfer time to start or finish before the checks that none did.
        QTest::qWait(400);
        QVERIFY(receiver.starts.isEmpty());
        QVERIFY(receiver.done.isEmpty());
        QVERIFY(treeOf(saveDir.path()).isEmpty());
    }

    // What the sender reports for each way the other side can let it down.
    void senderFailures_data() {
        // expected holds the sender's exact error text, an empty string for success, or "*" for
        // any non-empty error.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("declined") << "declined" << text("err.declined");
        // The receiver would decide only after 60 s, well past the 1 s go timeout set below, and
        // the sender reports that as declined.
        QTest::newRow("no decision in time") << "undecided" << text("err.declined");
        QTest::newRow("no GO in time") << "silent v3" << text("err.declined");
        // The scripted peer reads the header and the data and never answers, so the 1 s reply
        // timeout ends in err.closed.
        QTest::newRow("no reply after the data") << "silent v2" << text("err.closed");
        QTest::newRow("closed without a reply") << "closes v2" << text("err.closed");
        QTest::newRow("a reply other than OK")
            << "refuses" << L::f("err.remote", {text("err.writeFail")});
        QTest::newRow("GO then OK to a v2 sender") << "go ok v2" << QString();
        QTest::newRow("OK with spaces and CRLF, then close") << "ok crlf" << QString();
        // probe is closed when its branch ends, so nothing listens on the port it had.
        QTest::newRow("refused port") << "refused" << text("err.timeout");
        QTest::newRow("no answer to connecting") << "backlog full" << text("err.timeout");
        QTest::newRow("certificate of another key") << "wrong key" << text("err.badPeerKey");
        QTest::newRow("plain receiver where TLS is expected")
            << "plain peer" << text("err.badPeerKey");
        QTest::newRow("nothing to send") << "no paths" << text("err.readSource");
        QTest::newRow("single missing path") << "missing path" << text("err.readSource");
        QTest::newRow("no identity to sign with") << "no identity"
                                                  << "*";
    }
    void senderFailures() {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        QTemporaryDir source;
        QTemporaryDir saveDir;
        writeFile(source.path() + "/f.txt", "payload");
        QStringList paths = {source.path() + "/f.txt"};
        std::optional<QString> key;
        bool handshake = true;
        // These defaults give a plain, handshaking send of one existing file, signed with the
        // sender's identity; each branch below changes only what its situation needs.
        std::shared_ptr<const Identity> identity = _senderId;
        quint16 port = 0;

        // Both receivers exist in every row, since the final checks read them even when the sender
        // is pointed elsewhere.
        Receiver plainReceiver(saveDir.path());
        Receiver tlsReceiver(saveDir.path(), _receiverId);
        ScriptedReceiver scripted;
        int listener = -1;
        std::vector<std::unique_ptr<QTcpSocket>> fillers;

        if (situation == "declined" || situation == "undecided") {
            port = plainReceiver.port;
            plainReceiver.decide = [situation](FileHeader, std::optional<QString>) {
                return answerAfter(situation == "declined" ? 0ms : 60s, true);
            };
            // For "declined" this replaces the lambda set just above, so the answer is no at once.
            if (situation == "declined")
                plainReceiver.decide = [](FileHeader, std::optional<QString>) {
                    return answerAfter(0ms, false);
                };
        } else if (situation.startsWith("silent") || situation == "closes v2" ||
                   situation == "refuses" || situation == "go ok v2" || situation == "ok crlf") {
            port = scripted.server.serverPort();
            // Handshake on for "silent v3", "refuses" and "ok crlf", off for "silent v2", "closes
            // v2" and "go ok v2". A sender without the handshake that still gets GO and then OK
            // must succeed.
            handshake =
                situation.endsWith("v3") || situation == "refuses" || situation == "ok crlf";
            if (situation == "closes v2")
                scripted.closeAfterData = true;
            // The scripted peer says GO, takes the data and answers NOPE; the row expects
            // err.remote wrapping the err.writeFail text.
            if (situation == "refuses") {
                scripted.afterHeader = "GO\n";
                scripted.afterData = "NOPE\n";
            }
            if (situation == "go ok v2")
                scripted.afterHeader = "GO\n", scripted.afterData = "OK\n";
            if (situation == "ok crlf") {
                // Replies padded with spaces, ending in CRLF and followed by extra words; the row
                // expects the sender to accept them as GO and OK.
                scripted.afterHeader = "  GOOD  \r\n";
                scripted.afterData = "  OK then\r\n";
                scripted.closeAfterData = true;
            }
        } else if (situation == "refused") {
            // Listening only to obtain a free port.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        } else if (situation == "backlog full") {
            // A listener that never accepts, with its queue already full:
            // further connection attempts go unanswered.
            listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            QCOMPARE(::listen(listener, 0), 0);
            socklen_t length = sizeof address;
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
            port = ntohs(address.sin_port);
            for (int i = 0; i < 3; ++i) {
                fillers.push_back(std::make_unique<QTcpSocket>());
                fillers.back()->connectToHost("127.0.0.1", port);
            }
            // Gives the fillers time to connect before the sender tries.
            QTest::qWait(300);
        } else if (situation == "wrong key") {
            port = tlsReceiver.port;
            // The TLS receiver presents the receiver's certificate while the sender pins its own
            // fingerprint, so the key check fails.
            key = _senderId->fingerprint();
        } else if (situation == "plain peer") {
            port = plainReceiver.port;
            // A plain receiver where the sender expects TLS with the receiver's key.
            key = _receiverId->fingerprint();
        } else if (situation == "no paths") {
            paths.clear();
            port = plainReceiver.port;
        } else if (situation == "missing path") {
            paths = {source.path() + "/missing"};
            port = plainReceiver.port;
        } else if (situation == "no identity") {
            port = tlsReceiver.port;
            key = _receiverId->fingerprint();
            // TLS with the right key but no identity to sign with; any non-empty error is
            // accepted.
            identity = nullptr;
        }

        // Default timings with connect, go and reply cut to 1 s, so every timeout row ends in
        // about a second.
        TransferTimings timings;
        timings.connect = 1s;
        timings.go = 1s;
        timings.reply = 1s;
        const Outcome sent = finish(FileSender(timings).sendMany(
            paths, "127.0.0.1", port, "T", [](double) {}, key, handshake, identity));
        // Closed only after the send, so the queue stays full for the whole attempt.
        if (listener >= 0)
            ::close(listener);
        QVERIFY(sent.done);
        if (expected.isEmpty())
            QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        else if (expected == "*")
            QVERIFY(sent.error && !sent.error->isEmpty());
        else
            QCOMPARE(sent.error.value_or(QString()), expected);
        // Nothing the sender gave up on is left on the receiving side, and a
        // receiver that never decided or never saw a valid header reports nothing.
        QTest::qWait(100);
        // After 100 ms the receiving side must hold no files, the plain receiver must have started
        // nothing, and the TLS receiver must have had no request, including in the rows that
        // target it.
        QVERIFY(treeOf(saveDir.path()).isEmpty());
        QVERIFY(plainReceiver.starts.isEmpty());
        QVERIFY(tlsReceiver.requests.isEmpty());
    }

    // The framing checks, each on a connection of its own.
    void badFramingFailsTheConnection_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        // A frame starts with "MRSH" and a 4-byte big-endian length; anything else is refused as
        // bad magic.
        QTest::newRow("bad magic") << QByteArray("GET / HTTP/1.1\r\n\r\n") << "bad magic";
        // A length of 0 and one of 1 MiB + 1 are both refused before any JSON is read.
        QTest::newRow("length 0") << QByteArray("MRSH\0\0\0\0", 8) << "bad header";
        QTest::newRow("length 1 MiB + 1") << QByteArray("MRSH\0\x10\0\x01", 8) << "bad header";
        QTest::newRow("bad JSON") << framedJson("{\"v\":3,") << "bad header";
        QTest::newRow("invalid UTF-8") << framedJson("{\"name\":\"\xc3\x28\"}") << "bad header";
        QTest::newRow("entry without p")
            << framedJson(R"({"v":3,"files":[{"s":1}]})") << "bad header";
        // Exactly 1 MiB of bracket nesting is still refused as a bad header.
        QTest::newRow("1 MiB of nested arrays")
            << framedJson(QByteArray(512 * 1024, '[') + QByteArray(512 * 1024, ']'))
            << "bad header";
        // The closed rows end with the peer's own close, since the receiver is still waiting for
        // more bytes.
        QTest::newRow("closed before 8 bytes") << QByteArray("MRS") << text("err.closed");
        QTest::newRow("closed inside the header")
            << framedJson("{\"v\":3}").left(12) << text("err.closed");
        QTest::newRow("nothing at all") << QByteArray() << text("err.closed");
    }
    void badFramingFailsTheConnection() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        peer.send(bytes);
        // In the other rows the receiver closes by itself after refusing the frame.
        if (error == text("err.closed"))
            peer.socket->disconnectFromHost();
        QTRY_COMPARE(receiver.done.size(), 1);
        QCOMPARE(receiver.done.first().error, std::optional(error));
        // A failed frame leaves paths unset and produces no request, no start and no reply line.
        QVERIFY(!receiver.done.first().paths);
        QVERIFY(receiver.requests.isEmpty());
        QVERIFY(receiver.starts.isEmpty());
        QVERIFY(peer.waitClosed());
        QVERIFY(peer.replies.isEmpty());
    }

    // The largest header is read; version 1 gets no reply lines at all.
    void largestHeaderAndVersionOne() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        // Padded with spaces to exactly 1,048,576 bytes, the largest length accepted, one byte
        // below the refused 1 MiB + 1.
        QByteArray json = R"({"name":"big.txt","size":4})";
        json += QByteArray(1'048'576 - json.size(), ' ');
        RawPeer peer(receiver.port);
        peer.send(framedJson(json) + "data");
        QTRY_COMPARE(receiver.done.size(), 1);
        QVERIFY2(!receiver.done.first().error,
                 qPrintable(receiver.done.first().error.value_or(QString())));
        // A header with no "v" counts as version 1: the reply is only "OK\n" after the data, with
        // no GO.
        QCOMPARE(receiver.requests.first().header.v, 1);
        QCOMPARE(treeOf(saveDir.path()).value("big.txt"), QByteArray("data"));
        QVERIFY(peer.waitClosed());
        QCOMPARE(peer.replies, QByteArray("OK\n"));
    }

    // A header that trickles in byte by byte is put together before it is judged.
    void headerArrivingInPieces() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        // Disables Nagle's algorithm so each one-byte send leaves as its own segment; the 2 ms
        // pauses then spread the header over many reads.
        peer.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const QByteArray bytes = framedJson(R"({"v":3,"name":"slow.txt","size":3})");
        for (const char byte : bytes) {
            peer.send(QByteArray(1, byte));
            QTest::qWait(2);
        }
        // GO only once the whole header is assembled; after the three data bytes the replies read
        // "GO\nOK\n".
        QTRY_COMPARE(peer.replies, QByteArray("GO\n"));
        peer.send("abc");
        QVERIFY(peer.waitClosed());
        QCOMPARE(peer.replies, QByteArray("GO\nOK\n"));
        QCOMPARE(treeOf(saveDir.path()).value("slow.txt"), QByteArray("abc"));
    }

    // Replies to hand-made headers: what the sender sees, what is written.
    void hostileHeadersAreRefused_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("asked");
        // Seventeen unsafe names, each placed after a valid "ok" folder entry, so a refusal can
        // only come from the unsafe one. Every row expects "NO\n", no request and nothing written.
        const QStringList unsafe = {"..",       "../x",    "a/../../x",  "/etc/passwd",
                                    "a\\..\\b", "C:",      "C:/Windows", "a/./b",
                                    "a//b",     "a/",      "con",        "LPT1.txt",
                                    "x\ny",     "x\u0001", "dots...",    "sp ",
                                    ""};
        for (const QString& p : unsafe) {
            QByteArray json = R"({"v":3,"name":"t","size":0,"files":[{"p":"ok","d":true},{"p":)";
            // Backslash, newline and U+0001 are escaped so the JSON still parses and the path
            // reaches the check as written; the C++ literal a\\..\\b is the path a\..\b.
            json += "\"" +
                    QString(p)
                        .replace("\\", "\\\\")
                        .replace("\n", "\\n")
                        .replace(QChar(1), "\\u0001")
                        .toUtf8() +
                    "\",\"s\":0}]}";
            // Percent-encoding keeps newlines and control characters out of the row names; the
            // empty name gives a row called "unsafe ".
            QTest::addRow("unsafe %s", qPrintable(QString(p).toUtf8().toPercentEncoding()))
                << false << json << QByteArray("NO\n") << false;
        }
        // Version 2 gets no NO line: the receiver only closes.
        QTest::newRow("unsafe, version 2: no reply")
            << false << QByteArray(R"({"v":2,"files":[{"p":"../x"}]})") << QByteArray() << false;
        QTest::newRow("unsafe in a batch")
            << false << QByteArray(R"({"v":3,"batch":true,"files":[{"p":"../x"}]})")
            << QByteArray("NO\n") << false;
        // Over TLS a header of version 2 or 3 carries no signature, and it is refused without
        // asking the user.
        QTest::newRow("version 3 without a signature over TLS")
            << true << QByteArray(R"({"v":3,"name":"a","size":0})") << QByteArray("NO\n") << false;
        QTest::newRow("version 2 without a signature over TLS")
            << true << QByteArray(R"({"v":2,"name":"a","size":0})") << QByteArray("NO\n") << false;
        // A certificate that is not valid base64 is refused the same way.
        QTest::newRow("garbage certificate over TLS")
            << true << QByteArray(R"({"v":5,"name":"a","cert":"!!!","sig":"AAAA"})")
            << QByteArray("NO\n") << false;
    }
    void hostileHeadersAreRefused() {
        QFETCH(bool, tls);
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, reply);
        QFETCH(bool, asked);
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path(), tls ? _receiverId : nullptr);
        // The tls flag must match the receiver: a TLS receiver only for the TLS rows.
        RawPeer peer(receiver.port, tls);
        QVERIFY(peer.connected());
        peer.send(framedJson(json));
        QVERIFY(peer.waitClosed());
        QCOMPARE(peer.replies, reply);
        // Every row has asked false, so no request may reach the decision.
        QCOMPARE(receiver.requests.isEmpty(), !asked);
        QVERIFY(receiver.done.isEmpty());
        QVERIFY(treeOf(saveDir.path()).isEmpty());
    }

    // Signatures: made for this receiver, for another one, or by someone else.
    void signatureIsChecked_data() {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("valid") << "valid" << QByteArray("GO\nOK\n");
        QTest::newRow("signed for another receiver") << "other receiver" << QByteArray("NO\n");
        QTest::newRow("certificate of someone else") << "other cert" << QByteArray("NO\n");
        QTest::newRow("no signature") << "no sig" << QByteArray("NO\n");
    }
    void signatureIsChecked() {
        QFETCH(QString, variant);
        QFETCH(QByteArray, reply);
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path(), _receiverId);
        // A header built by hand: the sender signs Identity::authMessage for one receiver's
        // fingerprint and sends a certificate as base64. Each variant breaks one part: the
        // fingerprint signed for, the certificate, or the signature itself.
        FileHeader header;
        header.v = 5;
        header.name = "signed.txt";
        header.size = 2;
        // "other cert" sends the receiver's certificate with the sender's signature, so the two do
        // not belong together.
        header.cert = QString::fromLatin1(
            (variant == "other cert" ? _receiverId : _senderId)->cert().toBase64());
        const QString signedFor =
            variant == "other receiver" ? _senderId->fingerprint() : _receiverId->fingerprint();
        header.sig =
            QString::fromLatin1(_senderId->sign(Identity::authMessage(signedFor)).toBase64());
        if (variant == "no sig")
            header.sig.reset();
        RawPeer peer(receiver.port, true);
        peer.send(frameHeader(header));
        // Only an accepted header gets GO; then the two data bytes announced by size 2 follow and
        // OK closes the exchange.
        if (reply.startsWith("GO")) {
            QTRY_VERIFY(peer.replies.startsWith("GO\n"));
            peer.send("hi");
        }
        QVERIFY(peer.waitClosed());
        QCOMPARE(peer.replies, reply);
        // Only a valid signature reaches the decision; a refused one never asks.
        QCOMPARE(receiver.requests.size(), reply.startsWith("GO") ? 1 : 0);
    }

    // Over a plain connection nothing can be verified, and nothing is demanded.
    void versionFiveOverPlainIsNotChecked() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        // Over plain TCP the bad cert and sig are not examined, the transfer goes through, and the
        // request carries no fingerprint.
        peer.send(framedJson(R"({"v":5,"name":"x.txt","size":1,"cert":"bad","sig":"bad"})"));
        QTRY_VERIFY(peer.replies.startsWith("GO\n"));
        peer.send("x");
        QVERIFY(peer.waitClosed());
        QCOMPARE(peer.replies, QByteArray("GO\nOK\n"));
        QCOMPARE(receiver.requests.first().fingerprint, std::nullopt);
    }

    void declinedGetsTheVersionsReply_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("version 2") << 2 << QByteArray();
        QTest::newRow("version 3") << 3 << QByteArray("NO\n");
    }
    void declinedGetsTheVersionsReply() {
        QFETCH(int, version);
        QFETCH(QByteArray, reply);
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        receiver.decide = [](FileHeader, std::optional<QString>) {
            return answerAfter(0ms, false);
        };
        RawPeer peer(receiver.port);
        // The version-2 sender streams its three data bytes right after the header; a decline gets
        // no reply line for version 2 and "NO\n" for version 3.
        peer.send(
            framedJson(QStringLiteral(R"({"v":%1,"name":"a","size":3})").arg(version).toUtf8()) +
            (version == 2 ? "abc" : ""));
        QVERIFY(peer.waitClosed());
        QCOMPARE(peer.replies, reply);
        QVERIFY(receiver.done.isEmpty());
        QVERIFY(treeOf(saveDir.path()).isEmpty());
    }

    // What a sender announces and what it actually sends may disagree.
    void dataAgainstTheAnnouncement_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("closeEarly");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QMap<QString, QByteArray>>("tree");
        using Tree = QMap<QString, QByteArray>;
        // Size 3 with "abcdef" sent: only "abc" is written and the reply is OK.
        QTest::newRow("more bytes than announced: surplus ignored")
            << QByteArray(R"({"v":2,"name":"a.txt","size":3})") << QByteArray("abcdef") << false
            << QString() << Tree{{"a.txt", "abc"}};
        QTest::newRow("fewer bytes, then closed")
            << QByteArray(R"({"v":2,"name":"a.txt","size":10})") << QByteArray("abc") << true
            << text("err.closed") << Tree{};
        // The announced size is far beyond the 1 MiB actually sent, so the close ends the
        // reception as err.closed with nothing kept.
        QTest::newRow("a size far beyond any disk")
            << QByteArray(R"({"v":2,"name":"a.txt","size":4611686018427387904})")
            << patterned(1 << 20, 5) << true << text("err.closed") << Tree{};
        // Negative sizes count as 0: n is created empty and m takes both bytes. treeOf marks a
        // folder with the value "/".
        QTest::newRow("negative sizes count as empty")
            << QByteArray(
                   R"({"v":2,"name":"t","size":-5,"files":[{"p":"n","s":-9},{"p":"m","s":2}]})")
            << QByteArray("xy") << false << QString()
            << Tree{{"t", "/"}, {"t/n", ""}, {"t/m", "xy"}};
        QTest::newRow("negative single size")
            << QByteArray(R"({"v":2,"name":"neg","size":-1})") << QByteArray() << false << QString()
            << Tree{{"neg", ""}};
        // Both entries name a with 3 bytes each: "abc" goes to the first and "def" to the second,
        // which overwrites it.
        QTest::newRow("duplicate entries: the later one wins")
            << QByteArray(R"({"v":2,"name":"t","files":[{"p":"a","s":3},{"p":"a","s":3}]})")
            << QByteArray("abcdef") << false << QString() << Tree{{"t", "/"}, {"t/a", "def"}};
        // a is written as a file, so a/b cannot be created beneath it; the transfer fails and
        // nothing is kept.
        QTest::newRow("a file where a folder must go")
            << QByteArray(R"({"v":2,"name":"t","files":[{"p":"a","s":1},{"p":"a/b","s":1}]})")
            << QByteArray("xy") << false << "*" << Tree{};
        // The folder entry's size of 99 takes no bytes, so the single "z" goes to f.
        QTest::newRow("folder entry with a size carries no data")
            << QByteArray(
                   R"({"v":2,"name":"t","files":[{"p":"d","s":99,"d":true},{"p":"f","s":1}]})")
            << QByteArray("z") << false << QString()
            << Tree{{"t", "/"}, {"t/d", "/"}, {"t/f", "z"}};
        // The parent steps are dropped and the leading dot gets the "file_" prefix, giving
        // file_.bashrc inside the receive folder.
        QTest::newRow("hidden single name made safe")
            << QByteArray(R"({"v":2,"name":"../../.bashrc","size":2})") << QByteArray("rc") << false
            << QString() << Tree{{"file_.bashrc", "rc"}};
    }
    void dataAgainstTheAnnouncement() {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, data);
        QFETCH(bool, closeEarly);
        QFETCH(QString, error);
        using Tree = QMap<QString, QByteArray>;
        QFETCH(Tree, tree);
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        peer.send(framedJson(json) + data);
        // Waits until the receiver has started writing before closing, so the close falls in the
        // middle of the data and not before the header is read.
        if (closeEarly) {
            QTRY_COMPARE(receiver.starts.size(), 1);
            peer.socket->disconnectFromHost();
        }
        QTRY_COMPARE(receiver.done.size(), 1);
        const Receiver::Done done = receiver.done.first();
        // Empty error means success with an OK reply, "*" any error text, and anything else that
        // exact text.
        if (error.isEmpty()) {
            QVERIFY2(!done.error, qPrintable(done.error.value_or(QString())));
            QVERIFY(peer.waitClosed());
            QCOMPARE(peer.replies, QByteArray("OK\n"));
        } else if (error == "*") {
            QVERIFY(done.error && !done.error->isEmpty());
        } else {
            QCOMPARE(done.error, std::optional(error));
        }
        QCOMPARE(treeOf(saveDir.path()), tree);
    }

    // A link planted below the receive folder while a transfer runs is never
    // followed: the transfer fails and takes back what it wrote.
    void plantedLinkFailsTheTransfer() {
        QTemporaryDir outside;
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        // Only one of a's two bytes is sent at first, so the transfer is paused mid-file while the
        // link is planted.
        peer.send(
            framedJson(R"({"v":2,"name":"t","files":[{"p":"a","s":2},{"p":"sub/x","s":1}]})") +
            "1");
        // partialFolder stays empty until the receiver has made its staging folder.
        QTRY_VERIFY(!partialFolder(saveDir.path()).isEmpty());
        QTRY_COMPARE(treeOf(partialFolder(saveDir.path()) + "/t").value("a"), QByteArray("1"));
        // t/sub does not exist yet; it becomes a link to a folder outside the receive folder
        // before sub/x is written.
        QVERIFY(QFile::link(outside.path(), partialFolder(saveDir.path()) + "/t/sub"));
        // "2" completes a and "3" would go to sub/x through the link; the test expects the symlink
        // error, nothing outside, nothing kept and no reply.
        peer.send("23");
        QTRY_COMPARE(receiver.done.size(), 1);
        QCOMPARE(receiver.done.first().error,
                 std::optional(QStringLiteral("unsafe path (symlink)")));
        QVERIFY(treeOf(outside.path()).isEmpty());
        QVERIFY(treeOf(saveDir.path()).isEmpty());
        QVERIFY(peer.waitClosed());
        QVERIFY(peer.replies.isEmpty());
    }

    // What the disk refuses ends the transfer with the file's path and the
    // system's reason, and takes back what was written.
    void writeErrorsNameTheFile_data() {
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("a name that became a folder") << false;
        QTest::newRow("more than the file system takes") << true;
    }
    void writeErrorsNameTheFile() {
        QFETCH(bool, tooLarge);
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        // a is 2 bytes and b is 3 MiB; sending "1" pauses the transfer inside a while the disk is
        // made to refuse b.
        peer.send(
            framedJson(R"({"v":2,"name":"t","files":[{"p":"a","s":2},{"p":"b","s":3145728}]})") +
            "1");
        QTRY_VERIFY(!partialFolder(saveDir.path()).isEmpty());
        const QString staged = partialFolder(saveDir.path()) + "/t";
        QTRY_COMPARE(treeOf(staged).value("a"), QByteArray("1"));
        // A file size limit on this process stands in for a full disk: the
        // writes past 1 MiB fail (with an error, not the signal).
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &saved); });
        if (tooLarge) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = 1 << 20;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        } else {
            // A folder already at b's path makes opening b fail with "Is a directory".
            QVERIFY(QDir().mkdir(staged + "/b"));
        }
        // "2" completes a and the 3 MiB that follow are b's data.
        peer.send("2" + patterned(3 << 20, 7));
        QTRY_COMPARE(receiver.done.size(), 1);
        // The error reads as the staged path of b, a colon, and the system's text for the failure.
        QCOMPARE(receiver.done.first().error,
                 std::optional(staged + "/b: " + (tooLarge ? "File too large" : "Is a directory")));
        QVERIFY(treeOf(saveDir.path()).isEmpty());
        QVERIFY(peer.waitClosed());
        QVERIFY(peer.replies.isEmpty());
    }

    // A folder the transfer made is swapped for a link between two of its
    // files. The second file never goes through the link: a folder removed
    // meanwhile fails the transfer, and one moved away keeps only its own
    // files, wherever it went.
    void folderSwappedForALinkMidTransfer_data() {
        QTest::addColumn<bool>("moveAway");
        QTest::newRow("removed") << false;
        QTest::newRow("moved away") << true;
    }
    // sub holds a and b of 2 bytes each; the first byte of a goes out before the swap.
    void folderSwappedForALinkMidTransfer() {
        QFETCH(bool, moveAway);
        QTemporaryDir target;
        QTemporaryDir elsewhere;
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        peer.send(framedJson(R"({"v":2,"name":"t","files":[{"p":"sub","d":true},)"
                             R"({"p":"sub/a","s":2},{"p":"sub/b","s":2}]})") +
                  "1");
        QTRY_VERIFY(!partialFolder(saveDir.path()).isEmpty());
        const QString sub = partialFolder(saveDir.path()) + "/t/sub";
        QTRY_COMPARE(treeOf(sub).value("a"), QByteArray("1"));
        // Moved away or removed, sub is then replaced by a link to target.
        if (moveAway)
            QVERIFY(QDir().rename(sub, elsewhere.path() + "/moved"));
        else
            QVERIFY(QDir(sub).removeRecursively());
        QVERIFY(QFile::link(target.path(), sub));
        // "2" completes a and "34" is b's data.
        peer.send("234");
        QTRY_COMPARE(receiver.done.size(), 1);
        // Either way nothing may appear in the link's target.
        QVERIFY(treeOf(target.path()).isEmpty());
        if (moveAway) {
            using Tree = QMap<QString, QByteArray>;
            // The moved folder keeps receiving its own files, so a and b end up complete in their
            // new place.
            QCOMPARE(treeOf(elsewhere.path()),
                     (Tree{{"moved", "/"}, {"moved/a", "12"}, {"moved/b", "34"}}));
        } else {
            QCOMPARE(receiver.done.first().error,
                     std::optional(QStringLiteral("unsafe path (symlink)")));
            QVERIFY(treeOf(saveDir.path()).isEmpty());
        }
    }

    // A file that changes between listing and sending never puts a different
    // byte count on the wire.
    void sourceChangingMidwayEndsTheTransfer() {
        QTemporaryDir source;
        QTemporaryDir saveDir;
        const QString path = source.path() + "/grows.txt";
        writeFile(path, "short");
        Receiver receiver(saveDir.path());
        // Called when the decision is asked, after listing and before any data is sent, so the
        // file grows past its listed 5 bytes in between.
        receiver.decide = [path](FileHeader, std::optional<QString>) -> QCoro::Task<bool> {
            QFile file(path);
            if (file.open(QIODevice::Append))
                file.write(" and longer now");
            return answerAfter(0ms, true);
        };
        const Outcome sent = send(receiver, {path}, 3);
        QVERIFY(sent.error);
        // The sender stops with an error starting with err.readSource, and the receiver sees the
        // connection close as err.closed.
        QVERIFY(sent.error->startsWith(text("err.readSource")));
        QTRY_COMPARE(receiver.done.size(), 1);
        QCOMPARE(receiver.done.first().error, std::optional(text("err.closed")));
        QVERIFY(treeOf(saveDir.path()).isEmpty());
    }

    // The sender reads each file into a shared piece of 1 MiB after a small
    // one; a change in size is caught wherever the file ends in that piece,
    // and a file that exactly fills it still arrives whole.
    void sourceSizeChecks_data() {
        QTest::addColumn<int>("listedSize");
        QTest::addColumn<int>("sizeWhenSent");
        // 1 MiB minus 100, so with the 100-byte first file the two together fill exactly 1 MiB:
        // 100 + 1,048,476 = 1,048,576.
        constexpr int fillsThePiece = (1 << 20) - 100;
        QTest::newRow("fills the piece, unchanged") << fillsThePiece << fillsThePiece;
        QTest::newRow("fills the piece, then grew") << fillsThePiece << fillsThePiece + 1;
        QTest::newRow("fills the piece, then shrank") << fillsThePiece << fillsThePiece - 1;
        // A small file that shrinks or empties between listing and sending.
        QTest::newRow("small, then shrank") << 5000 << 10;
        QTest::newRow("small, then emptied") << 5000 << 0;
    }
    void sourceSizeChecks() {
        QFETCH(int, listedSize);
        QFETCH(int, sizeWhenSent);
        QTemporaryDir source;
        QTemporaryDir saveDir;
        const QString first = source.path() + "/first";
        const QString second = source.path() + "/second";
        writeFile(first, patterned(100, 1));
        writeFile(second, patterned(listedSize, 2));
        Receiver receiver(saveDir.path());
        // Rewrites the second file at decision time, after it was listed with listedSize bytes.
        receiver.decide = [=](FileHeader, std::optional<QString>) {
            writeFile(second, patterned(sizeWhenSent, 2));
            return answerAfter(0ms, true);
        };
        const Outcome sent = send(receiver, {first, second}, 3);
        QTRY_COMPARE(receiver.done.size(), 1);
        // An unchanged size arrives whole; any change fails both sides and leaves nothing behind.
        if (listedSize == sizeWhenSent) {
            QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
            QCOMPARE(treeOf(saveDir.path()), treeOf(source.path()));
        } else {
            QVERIFY(sent.error);
            QVERIFY2(sent.error->startsWith(text("err.readSource")), qPrintable(*sent.error));
            QVERIFY(receiver.done.first().error);
            QVERIFY(treeOf(saveDir.path()).isEmpty());
        }
    }

    // A port that is taken is the caller's problem, reported as it comes.
    void startReportsAPortInUse() {
        QTemporaryDir saveDir;
        Receiver first(saveDir.path());
        // A second server on the same save folder, with callbacks that do nothing and a decision
        // that always says no.
        TransferServer second(
            saveDir.path(), nullptr,
            [](FileHeader, std::optional<QString>) { return answerAfter(0ms, false); },
            [](const QString&, const FileHeader&) {}, [](const QString&, double) {},
            [](const QString&, const std::optional<QStringList>&,
               const std::optional<TransferError>&) {});
        // The server and port are passed as parameters of the coroutine lambda, not captured, so
        // they are kept in the coroutine's frame while it runs.
        const Outcome started = finish([](TransferServer* server, quint16 port) -> QCoro::Task<> {
            co_await server->start(port);
        }(&second, first.port));
        // start on a port already taken must fail with a non-empty error text.
        QVERIFY(started.error && !started.error->isEmpty());
    }

    // Stopping the server refuses new connections; a transfer already
    // deciding still completes.
    void stopLeavesRunningTransfersAlone() {
        QTemporaryDir source;
        QTemporaryDir saveDir;
        writeFile(source.path() + "/late.txt", "still arrives");
        Receiver receiver(saveDir.path());
        receiver.decide = [](FileHeader, std::optional<QString>) {
            // The 500 ms decision keeps the transfer pending while the server is stopped.
            return answerAfter(500ms, true);
        };
        const auto running =
            launch(FileSender(quickTimings())
                       .sendMany(
                           {source.path() + "/late.txt"}, "127.0.0.1", receiver.port, "T",
                           [](double) {}, std::nullopt, true, nullptr));
        QTRY_COMPARE(receiver.requests.size(), 1);
        // Stopping while a request is waiting must succeed, and that transfer must still complete
        // with its content.
        QVERIFY(!finish(receiver.server.stop()).error);
        QTRY_VERIFY(running->done);
        QVERIFY2(!running->error, qPrintable(running->error.value_or(QString())));
        QCOMPARE(treeOf(saveDir.path()).value("late.txt"), QByteArray("still arrives"));
        // With nothing listening any more, a new send uses quickTimings and ends in err.timeout.
        const Outcome refused = send(receiver, {source.path() + "/late.txt"}, 3);
        QCOMPARE(refused.error, std::optional(text("err.timeout")));
    }
};

// Runs the tests with a core application and no GUI; its event loop drives the sockets, timers and
// coroutines.
QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
