// One process per user profile: the requests that travel between instances are
// checked as the input they are, the lock decides who serves, and the socket
// lives in a folder only this user can enter.
#include "app/InstanceServer.h"
#include "app/LineChannel.h"
#include "platform/applicationNames.h"
#include "platform/privateFolder.h"
#include "throwawayProfile.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <sys/stat.h>

using namespace std::chrono_literals;
using Op = InstanceRequest::Op;

namespace {

// Builds a request from its parts; omitted fields stay empty.
InstanceRequest make(Op op, QString value = {}, QString device = {}, QStringList paths = {}) {
    InstanceRequest request;
    request.op = op;
    request.value = std::move(value);
    request.device = std::move(device);
    request.paths = std::move(paths);
    return request;
}

// Writes raw bytes to the running server and returns its answer line, if any.
QCoro::Task<std::optional<QByteArray>> sendRaw(QByteArray bytes, std::chrono::milliseconds wait) {
    LineChannel channel;
    // If nothing accepts a connection at the socket path within 2 seconds, the result is empty,
    // the same as no answer.
    if (!co_await channel.connectTo(*InstanceServer::socketPath(), 2s))
        co_return std::nullopt;
    // Bytes go out exactly as given, with no newline added, so a caller can leave a line
    // unfinished.
    channel.socket().write(bytes);
    // Reads at most maxInstanceLine bytes. An empty result means the server closed the connection
    // or stayed silent for wait.
    co_return co_await channel.readLine(maxInstanceLine, wait);
}

// JSON written with single quotes, for readable tables.
QByteArray json(const char* text) {
    // Every single quote becomes a double quote, so table strings cannot contain an apostrophe. No
    // newline is appended.
    return QByteArray(text).replace('\'', '"');
}

} // namespace

Q_DECLARE_METATYPE(InstanceRequest)

class TestInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<InstanceRequest>("request");
        QTest::newRow("activate") << make(Op::activate);
        // A space inside a path, and a second path, must survive the round trip.
        QTest::newRow("openFiles") << make(Op::openFiles, {}, {}, {"/home/kim/a b.txt", "/tmp/d"});
        // Non-ASCII characters and typographic quotes in a name.
        QTest::newRow("setName") << make(Op::setName, "Küchen‑PC “2”");
        QTest::newRow("setMode") << make(Op::setMode, "known");
        QTest::newRow("setLang") << make(Op::setLang, "zh-Hant");
        QTest::newRow("pair") << make(Op::pair, {}, "Studio PC");
        // pair may carry a wait in value, here 2500.
        QTest::newRow("pair, waiting") << make(Op::pair, "2500", "Studio PC");
        // remove takes a 64-character device key.
        QTest::newRow("remove") << make(Op::remove, {}, QString(64, QLatin1Char('a')));
        // The newline inside the path must be escaped, or the request would span two lines.
        QTest::newRow("sendTo") << make(Op::sendTo, {}, "Studio PC", {"/x/line\nbreak"});
    }
    void roundTrip() {
        QFETCH(InstanceRequest, request);
        const QByteArray line = encodeRequest(request);
        // The encoded request is exactly one line ending in a newline, which is what a line reader
        // needs to frame it.
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        const auto decoded = decodeRequest(line);
        QVERIFY(decoded);
        QVERIFY(*decoded == request);
    }

    void refusesMalformedRequests_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray("\n");
        QTest::newRow("not JSON") << QByteArray("activate\n");
        QTest::newRow("array") << QByteArray("[\"activate\"]\n");
        // Two valid requests in one buffer are refused as a whole.
        QTest::newRow("two lines") << QByteArray("{\"op\":\"activate\"}\n{\"op\":\"activate\"}\n");
        QTest::newRow("unknown op") << json("{'op':'shutdown'}");
        QTest::newRow("op not a string") << json("{'op':1}");
        QTest::newRow("no op") << json("{'value':'x'}");
        QTest::newRow("missing value") << json("{'op':'setName'}");
        // A name of only spaces counts as blank.
        QTest::newRow("blank name") << json("{'op':'setName','value':'  '}");
        // An escape character inside the name is refused.
        QTest::newRow("name with control") << json("{'op':'setName','value':'a\\u001b[2J'}");
        QTest::newRow("value not a string") << json("{'op':'setLang','value':['de']}");
        QTest::newRow("unknown mode") << json("{'op':'setMode','value':'all'}");
        // activate takes no paths, so a field it does not take is refused.
        QTest::newRow("field it does not take") << json("{'op':'activate','paths':['/a']}");
        QTest::newRow("device on setName") << json("{'op':'setName','value':'a','device':'b'}");
        QTest::newRow("pair, wait not a number") << json("{'op':'pair','device':'a','value':'5s'}");
        // 86400001 ms is one millisecond over a day: 24 × 3600 × 1000 = 86400000.
        QTest::newRow("pair, wait over a day")
            << json("{'op':'pair','device':'a','value':'86400001'}");
        QTest::newRow("no paths") << json("{'op':'openFiles'}");
        QTest::newRow("empty paths") << json("{'op':'openFiles','paths':[]}");
        QTest::newRow("relative path") << json("{'op':'openFiles','paths':['a.txt']}");
        // Absolute, but its ".." would climb out of the stated folder.
        QTest::newRow("path with ..")
            << json("{'op':'openFiles','paths':['/home/kim/../../etc/passwd']}");
        QTest::newRow("path with NUL") << json("{'op':'openFiles','paths':['/tmp/a\\u0000b']}");
        QTest::newRow("path not a string") << json("{'op':'openFiles','paths':[7]}");
        QTest::newRow("sendTo without device") << json("{'op':'sendTo','paths':['/tmp/a']}");
        // The json call gives the opening part. The 5000 bytes and the closing quote and brace are
        // appended already in double quotes.
        QTest::newRow("device too long")
            << json("{'op':'remove','device':'") + QByteArray(5000, 'a') + "\"}";
        // 10000 copies of "/a" plus one "/b" make 10001 paths.
        QTest::newRow("too many paths") << json("{'op':'openFiles','paths':[") +
                                               QByteArray("\"/a\",").repeated(10000) + "\"/b\"]}";
    }
    void refusesMalformedRequests() {
        QFETCH(QByteArray, line);
        QVERIFY(!decodeRequest(line));
    }

    void replies() {
        // A successful reply with one line, and a failed one with an error text, must both come
        // back equal.
        const InstanceReply done{true, {"added 1\tStudio PC"}, {}};
        QVERIFY(decodeReply(encodeReply(done)) == done);
        const InstanceReply failed{false, {}, "Could not reach the destination"};
        QVERIFY(decodeReply(encodeReply(failed)) == failed);
        // ok must be a boolean, and lines must hold strings.
        QVERIFY(!decodeReply(json("{'ok':'yes'}")));
        QVERIFY(!decodeReply(json("{'ok':true,'lines':[1]}")));
    }

    // The first claim serves; a second one in the same profile is told to hand
    // over, gets its answer from the first, and takes over once the first is gone.
    void oneHolderPerProfile() {
        auto first = std::make_unique<InstanceServer>();
        QCOMPARE(first->claim(), InstanceServer::Claim::claimed);
        QList<InstanceRequest> seen;
        // The handler records every request it serves.
        first->setHandler([&seen](InstanceRequest request) -> QCoro::Task<InstanceReply> {
            seen << request;
            co_return InstanceReply{true, {QStringLiteral("shown")}, {}};
        });

        InstanceServer second;
        // Same profile, so the lock is held by first.
        QCOMPARE(second.claim(), InstanceServer::Claim::heldByOther);
        const auto request = make(Op::openFiles, {}, {}, {"/tmp/a"});
        // The question goes to whoever serves, which is first.
        const auto reply = QCoro::waitFor(askRunningInstance(request, 5s));
        QVERIFY(reply);
        QCOMPARE(reply->lines, QStringList{"shown"});
        QCOMPARE(seen.size(), 1);
        QVERIFY(seen.front() == request);

        // Destroying first gives up its claim, so second's next claim succeeds.
        first.reset();
        QCOMPARE(second.claim(), InstanceServer::Claim::claimed);
    }

    // A socket file left behind by a process that died does not block the next start.
    void leftoverSocketFileIsReplaced() {
        const QString path = *InstanceServer::socketPath();
        // A plain file stands where the socket belongs, as a process that died could leave one.
        QFile::remove(path);
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        InstanceServer server;
        // The claim still succeeds, and the server answers at that same path.
        QCOMPARE(server.claim(), InstanceServer::Claim::claimed);
        server.setHandler([](InstanceRequest) -> QCoro::Task<InstanceReply> {
            co_return InstanceReply{true, {}, {}};
        });
        QVERIFY(QCoro::waitFor(askRunningInstance(make(Op::activate), 5s))->ok);
        // Only this user may connect.
        QCOMPARE(QFile::permissions(path) &
                     (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions{});
    }

    // No instance: the caller does the work itself. An instance that does not
    // answer: a failure, so the work is not done twice.
    void nobodyListensOrNobodyAnswers() {
        // With no server the result is empty, which tells the caller to do the work itself.
        QVERIFY(!QCoro::waitFor(askRunningInstance(make(Op::activate), 1s)));

        InstanceServer server;
        QCOMPARE(server.claim(), InstanceServer::Claim::claimed);
        server.setHandler([](InstanceRequest) -> QCoro::Task<InstanceReply> {
            // The handler sleeps far longer than the caller will wait.
            co_await QCoro::sleepFor(10s);
            co_return InstanceReply{true, {}, {}};
        });
        const auto reply = QCoro::waitFor(askRunningInstance(make(Op::activate), 300ms));
        // A reply exists but is not ok: a timeout is reported as a failure, not as "no instance".
        QVERIFY(reply);
        QVERIFY(!reply->ok);
    }

    // Garbage gets a refusal, an endless line or silence gets the connection closed,
    // and the server goes on serving.
    void hostileClients() {
        InstanceServer server;
        QCOMPARE(server.claim(), InstanceServer::Claim::claimed);
        // So the unfinished request below is closed after 300 ms, well inside sendRaw's 5-second
        // wait.
        server.setReadTimeout(300ms);
        int handled = 0;
        server.setHandler([&handled](InstanceRequest) -> QCoro::Task<InstanceReply> {
            ++handled;
            co_return InstanceReply{true, {}, {}};
        });

        // A well-formed line with an unknown op is answered with a refusal.
        const auto refused = QCoro::waitFor(sendRaw("{\"op\":\"rm -rf\"}\n", 5s));
        QVERIFY(refused);
        QCOMPARE(decodeReply(*refused)->ok, false);

        QByteArray endless(maxInstanceLine + 10, 'x');
        // Longer than maxInstanceLine with no newline: the connection closes without an answer.
        QVERIFY(!QCoro::waitFor(sendRaw(endless, 5s)));
        // Valid JSON but no newline: the server waits out its read timeout and closes.
        QVERIFY(!QCoro::waitFor(sendRaw("{\"op\":\"activate\"}", 5s)));

        QVERIFY(QCoro::waitFor(askRunningInstance(make(Op::activate), 5s))->ok);
        // Only the last request reached the handler; none of the three before it did.
        QCOMPARE(handled, 1);
    }

    // The folder of the socket must be this user's alone; a folder others can
    // enter, or a link planted in its place, means no socket at all.
    void privateFolderOnly() {
        // The folder privateRuntimeFolder is expected to make, under the runtime location.
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/marshlight";
        QVERIFY(privateRuntimeFolder());
        // 0x0077 covers every group and other bit of QFile::Permissions, so none may be set.
        QCOMPARE(QFile::permissions(folder) & 0x0077, QFile::Permissions{});

        // Opening the folder to group and others makes it refused, and the server then cannot
        // claim.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(!privateRuntimeFolder());
        QCOMPARE(InstanceServer().claim(), InstanceServer::Claim::unavailable);
        // Permissions restored, so the folder passes again.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);

        const QString moved = folder + ".real";
        QVERIFY(QDir().rename(folder, moved));
        // The real folder, still private, is now reached through a symbolic link at the expected
        // path. The link alone must cause refusal.
        QVERIFY(QFile::link(moved, folder));
        QVERIFY(!privateRuntimeFolder());
        // Removes the link, not its target, then puts the real folder back.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(moved, folder));
        QVERIFY(privateRuntimeFolder());
    }
};

int main(int argc, char* argv[]) {
    const ThrowawayProfile profile;
    QCoreApplication app(argc, argv);
    setApplicationNames();
    TestInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance.moc"
