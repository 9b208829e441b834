// The header record, its framing, and the sender's reading of reply lines.
#include "protocol/FileHeader.h"
#include "protocol/framing.h"

#include <QTest>
#include <QtEndian>

namespace {

QByteArray framed(const QByteArray& json) {
    char length[4];
    qToBigEndian(quint32(json.size()), length);
    return QByteArray("MRSH") + QByteArray(length, 4) + json;
}

QByteArray prefix(quint32 length) {
    char bytes[4];
    qToBigEndian(length, bytes);
    return QByteArray("MRSH") + QByteArray(bytes, 4);
}

} // namespace

class TestHeader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Checks the bytes toJson writes. Keys come in the order v, name, size, from, files, batch,
    // cert, sig. An entry's "d" and a false pair are left out. Non-ASCII text stays as raw UTF-8,
    // while quotes, backslashes and newlines are escaped.
    void writesKeysInTheirOrderAndOnlyWhatIsPresent() {
        FileHeader header;
        header.v = 5;
        header.name = QStringLiteral("Ünïcode \"quoted\"\\ \n");
        // Five billion does not fit in 32 bits, so the expected text shows size written as a full
        // 64-bit integer with no exponent.
        header.size = 5'000'000'000;
        header.from = QStringLiteral("Ann's PC");
        header.files = QList<FileEntry>{{"Docs", 0, true}, {"Docs/a.txt", 12, false}};
        header.batch = true;
        header.cert = QStringLiteral("Y2VydA==");
        header.sig = QStringLiteral("c2ln");
        header.pair = false;
        QCOMPARE(
            header.toJson(),
            QByteArray("{\"v\":5,\"name\":\"Ünïcode \\\"quoted\\\"\\\\ \\n\",\"size\":5000000000,"
                       "\"from\":\"Ann's PC\",\"files\":[{\"p\":\"Docs\",\"s\":0,\"d\":true},"
                       "{\"p\":\"Docs/a.txt\",\"s\":12}],\"batch\":true,\"cert\":\"Y2VydA==\","
                       "\"sig\":\"c2ln\"}"));
        // A round trip: reading the written bytes back must give an equal header, so fromJson has
        // to restore every optional field that toJson wrote.
        QCOMPARE(FileHeader::fromJson(header.toJson()), header);

        // Nothing optional is set, yet v and size still appear at their defaults of 1 and 0, while
        // files, batch, cert and sig stay absent.
        FileHeader minimal;
        minimal.pair = true;
        minimal.name = QStringLiteral("pair");
        minimal.from = QString(QChar(1)) + QStringLiteral("\t");
        QCOMPARE(minimal.toJson(), QByteArray("{\"v\":1,\"name\":\"pair\",\"size\":0,"
                                              "\"from\":\"\\u0001\\t\",\"pair\":true}"));
        QCOMPARE(FileHeader::fromJson(minimal.toJson()), minimal);
    }

    // Rows pair an input with the header fromJson must return. defaults is a default-constructed
    // FileHeader, so a row expecting it shows the input changed nothing.
    void readsByTheRules_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<FileHeader>("expected");
        const FileHeader defaults;
        QTest::newRow("empty object") << QByteArray("{}") << defaults;
        // A null counts as a missing key for every field rather than as a type error, unlike the
        // wrong-typed values in rejectsWhatTheRulesForbid.
        QTest::newRow("nulls read as absent")
            << QByteArray(R"({"v":null,"name":null,"size":null,"from":null,"files":null,)"
                          R"("batch":null,"cert":null,"sig":null,"pair":null})")
            << defaults;
        FileHeader truncated;
        truncated.v = 3;
        truncated.size = -12;
        // 3.99 becomes 3 and -12.9 becomes -12: fractions are cut toward zero, neither rounded nor
        // floored.
        QTest::newRow("numbers truncate toward zero")
            << QByteArray(R"({"v":3.99,"size":-12.9})") << truncated;
        FileHeader unknownKeys;
        unknownKeys.name = QStringLiteral("x");
        QTest::newRow("unknown keys ignored")
            << QByteArray(R"({"name":"x","extra":[1,{"a":2}],"v2":"z"})") << unknownKeys;
        // A string "true" or the number 1 is neither rejected nor taken as true; both flags keep
        // their defaults.
        QTest::newRow("only the literal true is true")
            << QByteArray(R"({"batch":"true","pair":1})") << defaults;
        FileHeader entries;
        entries.files = QList<FileEntry>{{"a", 12, false}, {"b", 7, true}, {"c", 0, false}};
        // Inside entries the same rules apply: s 12.9 reads as 12, a null s as 0, and a d that is
        // not literally true as false.
        QTest::newRow("entries") << QByteArray(
                                        R"({"files":[{"p":"a","s":12.9},{"p":"b","s":7,"d":true},)"
                                        R"({"p":"c","d":"true","s":null}]})")
                                 << entries;
        // An empty files array is kept as an empty list, which is not equal to an absent one;
        // fileCount then gives 0 for it but 1 for "{}".
        FileHeader emptyList;
        emptyList.files = QList<FileEntry>{};
        QTest::newRow("empty list") << QByteArray(R"({"files":[]})") << emptyList;
        FileHeader huge;
        huge.size = std::numeric_limits<qint64>::max();
        huge.v = std::numeric_limits<int>::max();
        // 1e300 and 1e12 are beyond qint64 and int, so each is clamped to its type's maximum
        // instead of wrapping or failing.
        QTest::newRow("huge numbers are clamped")
            << QByteArray(R"({"size":1e300,"v":1e12})") << huge;
    }
    void readsByTheRules() {
        QFETCH(QByteArray, json);
        QFETCH(FileHeader, expected);
        QCOMPARE(FileHeader::fromJson(json), expected);
    }

    // Each row must make fromJson throw HeaderError: text that is not JSON, a top level that is
    // not an object, a present key of the wrong type, a bad entry, ill-formed UTF-8, or very deep
    // nesting.
    void rejectsWhatTheRulesForbid_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("{\"v\":");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("string") << QByteArray("\"x\"");
        QTest::newRow("trailing garbage") << QByteArray("{} x");
        QTest::newRow("v as text") << QByteArray(R"({"v":"5"})");
        QTest::newRow("size as bool") << QByteArray(R"({"size":true})");
        QTest::newRow("name as number") << QByteArray(R"({"name":5})");
        QTest::newRow("from as object") << QByteArray(R"({"from":{}})");
        QTest::newRow("cert as array") << QByteArray(R"({"cert":[]})");
        QTest::newRow("files as object") << QByteArray(R"({"files":{}})");
        QTest::newRow("files as text") << QByteArray(R"({"files":"a"})");
        // One bad entry fails the whole header even when a valid entry comes before it.
        QTest::newRow("entry not an object") << QByteArray(R"({"files":[{"p":"a"},"b"]})");
        // p is the one required member of an entry. Unlike the other keys, a null p is an error
        // and not read as absent.
        QTest::newRow("entry without p") << QByteArray(R"({"files":[{"s":1}]})");
        QTest::newRow("entry with null p") << QByteArray(R"({"files":[{"p":null}]})");
        QTest::newRow("entry with numeric p") << QByteArray(R"({"files":[{"p":1}]})");
        QTest::newRow("entry size as text") << QByteArray(R"({"files":[{"p":"a","s":"1"}]})");
        // Overlong forms and encoded surrogates must be refused as well, not only bytes that can
        // never appear in UTF-8.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"name\":\"\xff\xfe\"}");
        QTest::newRow("overlong UTF-8") << QByteArray("{\"name\":\"\xc0\xaf\"}");
        QTest::newRow("UTF-8 surrogate") << QByteArray("{\"name\":\"\xed\xa0\x80\"}");
        // The 100000 nested arrays sit under a key the header does not know, yet the input must
        // still end in HeaderError.
        QTest::newRow("deep nesting")
            << (QByteArray("{\"x\":") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    }
    void rejectsWhatTheRulesForbid() {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(HeaderError, FileHeader::fromJson(json));
    }

    // With no files list the header stands for one file. With a list, only entries whose d is not
    // true are counted, so an entry of size 0 still counts: "mixed" gives 2.
    void fileCount_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count");
        QTest::newRow("single file") << QByteArray("{}") << 1;
        QTest::newRow("empty list") << QByteArray(R"({"files":[]})") << 0;
        QTest::newRow("folders only")
            << QByteArray(R"({"files":[{"p":"a","d":true,"s":9},{"p":"a/b","d":true}]})") << 0;
        QTest::newRow("mixed")
            << QByteArray(R"({"files":[{"p":"a","d":true},{"p":"a/x"},{"p":"y","s":0}]})") << 2;
    }
    void fileCount() {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        QCOMPARE(FileHeader::fromJson(json).fileCount(), count);
    }

    void dataBytesCountsWhatFollowsTheHeader_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("single file") << QByteArray(R"({"size":12345})") << qint64(12345);
        // With a list, the top-level size of 99 is ignored and the entries are summed: 3 + 4 = 7.
        QTest::newRow("list ignores size")
            << QByteArray(R"({"size":99,"files":[{"p":"a","s":3},{"p":"b","s":4}]})") << qint64(7);
        // A folder's s is not counted even when present, so only the 5 of "a/x" remains.
        QTest::newRow("folders carry no data")
            << QByteArray(R"({"files":[{"p":"a","d":true,"s":9},{"p":"a/x","s":5}]})") << qint64(5);
        // 5e18 + 5e18 already exceeds the qint64 maximum of about 9.22e18, so the sum saturates
        // there instead of wrapping negative.
        QTest::newRow("sum beyond what fits")
            << QByteArray(R"({"files":[{"p":"a","s":5e18},{"p":"b","s":5e18},{"p":"c","s":1}]})")
            << std::numeric_limits<qint64>::max();
    }
    void dataBytesCountsWhatFollowsTheHeader() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, bytes);
        QCOMPARE(FileHeader::fromJson(json).dataBytes(), bytes);
    }

    // Offsets 0 to 3 hold the magic, 4 to 7 the JSON length in big-endian order, and the JSON
    // starts at offset 8.
    void framingPutsMagicAndBigEndianLengthFirst() {
        FileHeader header;
        const QByteArray json = header.toJson();
        const QByteArray frame = frameHeader(header);
        QCOMPARE(frame.left(4), QByteArray("MRSH"));
        QCOMPARE(qFromBigEndian<quint32>(frame.constData() + 4), quint32(json.size()));
        QCOMPARE(frame.mid(8), json);
    }

    // Every way of cutting the same bytes into chunks gives the same header and rest.
    void readerReassemblesSplitChunks_data() {
        QTest::addColumn<int>("chunkSize");
        // Sizes 7, 8 and 9 cut around the eight-byte prefix, and small sizes cut inside the JSON.
        // 100000 hands over header and file data in one call.
        for (const int size : {1, 2, 3, 7, 8, 9, 64, 100000})
            QTest::addRow("chunks of %d", size) << size;
    }
    void readerReassemblesSplitChunks() {
        QFETCH(int, chunkSize);
        FileHeader header;
        header.v = 3;
        header.name = QStringLiteral("Ström.txt");
        header.size = 10;
        const QByteArray bytes = frameHeader(header) + "0123456789";
        HeaderReader reader;
        HeaderReader::Status status = HeaderReader::Status::NeedMore;
        QByteArray rest;
        // The ten bytes after the frame are file data. Every chunk fed before the header is
        // complete must answer NeedMore.
        for (qsizetype at = 0; at < bytes.size(); at += chunkSize) {
            status = reader.feed(bytes.mid(at, chunkSize));
            // takeRest gives only the completing chunk's bytes past the header. The chunks not fed
            // yet are appended, so rest equals the ten data bytes for every chunk size.
            if (status == HeaderReader::Status::Complete) {
                // From here on the bytes are file data, no longer the reader's.
                rest = reader.takeRest() + bytes.mid(at + chunkSize);
                break;
            }
            QCOMPARE(status, HeaderReader::Status::NeedMore);
        }
        QCOMPARE(status, HeaderReader::Status::Complete);
        QCOMPARE(reader.header(), header);
        QCOMPARE(rest, QByteArray("0123456789"));
    }

    // The reader judges as soon as it can. Seven bytes cannot settle magic plus length, so they
    // answer NeedMore. Eight bytes settle both, and a body that fits the limit is then waited for.
    void readerJudgesThePrefix_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<HeaderReader::Status>("status");
        using S = HeaderReader::Status;
        QTest::newRow("seven bytes decide nothing") << QByteArray("XXXXXXX") << S::NeedMore;
        QTest::newRow("bad magic") << QByteArray("HTTP/1.1 200") << S::BadMagic;
        // The magic is compared case-sensitively.
        QTest::newRow("lower-case magic") << (QByteArray("mrsh") + prefix(2).mid(4)) << S::BadMagic;
        // The length must lie from 1 to 1,048,576 inclusive: 0 and 1,048,577 are refused at once,
        // while exactly 1 MiB waits for its body.
        QTest::newRow("length 0") << prefix(0) << S::BadHeader;
        QTest::newRow("length 1 MiB + 1") << prefix(1'048'577) << S::BadHeader;
        QTest::newRow("length 1 MiB waits") << prefix(1'048'576) << S::NeedMore;
        QTest::newRow("bad JSON") << framed("{nope}") << S::BadHeader;
        QTest::newRow("JSON array") << framed("[]") << S::BadHeader;
        QTest::newRow("entry without p") << framed(R"({"files":[{}]})") << S::BadHeader;
        // "1" is valid JSON but not an object, so it is refused like the other non-object bodies.
        QTest::newRow("one byte of JSON") << framed("1") << S::BadHeader;
    }
    // Each row is fed in a single call, so the first status depends only on the bytes themselves.
    void readerJudgesThePrefix() {
        QFETCH(QByteArray, bytes);
        QFETCH(HeaderReader::Status, status);
        HeaderReader reader;
        QCOMPARE(reader.feed(bytes), status);
        // A verdict stands whatever follows.
        if (status != HeaderReader::Status::NeedMore)
            QCOMPARE(reader.feed("{}"), status);
    }

    // Spaces pad the JSON to exactly 1,048,576 bytes, the largest length allowed. The first
    // 500,000 bytes are not enough. The rest plus "data" completes the header and leaves "data"
    // over.
    void readerTakesTheLargestHeader() {
        QByteArray json = "{\"name\":\"big\"}";
        json += QByteArray(1'048'576 - json.size(), ' ');
        HeaderReader reader;
        QCOMPARE(reader.feed(framed(json).left(500'000)), HeaderReader::Status::NeedMore);
        QCOMPARE(reader.feed(framed(json).mid(500'000) + "data"), HeaderReader::Status::Complete);
        QCOMPARE(reader.header().name, QStringLiteral("big"));
        QCOMPARE(reader.takeRest(), QByteArray("data"));
    }

    // ReplyReader splits lines on \n, trims spaces, tabs and \r from both ends, and decodes UTF-8
    // with replacement characters. An unterminated last line is returned only after finish().
    void replyReaderSplitsAndTrims_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("plain lines")
            << QList<QByteArray>{"GO\nOK\n"} << false << QStringList{"GO", "OK"};
        QTest::newRow("split across reads")
            << QList<QByteArray>{"G", "O\r", "\nO", "K\n"} << false << QStringList{"GO", "OK"};
        QTest::newRow("spaces and CRLF")
            << QList<QByteArray>{"  GO \r\n\tOK\t\r\n"} << false << QStringList{"GO", "OK"};
        QTest::newRow("partial line waits")
            << QList<QByteArray>{"GO\nOK"} << false << QStringList{"GO"};
        QTest::newRow("partial line at close")
            << QList<QByteArray>{"GO\n OK "} << true << QStringList{"GO", "OK"};
        // At close, a tail that is blank after trimming gives no line. An empty line ended by \n,
        // as in the last row, is still returned as "".
        QTest::newRow("blank tail at close")
            << QList<QByteArray>{"NO\n  \r"} << true << QStringList{"NO"};
        QTest::newRow("malformed UTF-8 replaced")
            << QList<QByteArray>{"GO\xff\n"} << false << QStringList{QStringLiteral("GO\ufffd")};
        QTest::newRow("empty middle line")
            << QList<QByteArray>{"\nOK\n"} << false << QStringList{"", "OK"};
    }
    void replyReaderSplitsAndTrims() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, closed);
        QFETCH(QStringList, lines);
        ReplyReader reader;
        for (const QByteArray& chunk : chunks)
            reader.feed(chunk);
        if (closed)
            reader.finish();
        QStringList got;
        // nextLine returns an empty optional once no complete line is waiting, which ends the
        // loop.
        while (const auto line = reader.nextLine())
            got.append(*line);
        QCOMPARE(got, lines);
    }

    // Ten million 'G' bytes arrive with no newline. The line returned is cut to 4096 characters,
    // and the excess does not spill into the "OK" that follows.
    void replyReaderBoundsAnEndlessLine() {
        ReplyReader reader;
        for (int i = 0; i < 1000; ++i)
            reader.feed(QByteArray(10'000, 'G'));
        reader.feed("\nOK\n");
        QCOMPARE(reader.nextLine()->size(), 4096);
        QCOMPARE(*reader.nextLine(), QStringLiteral("OK"));
    }
};

QTEST_GUILESS_MAIN(TestHeader)
#include "tst_header.moc"
