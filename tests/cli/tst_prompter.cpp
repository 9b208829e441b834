#include "cli/prompter.h"
#include "platform/startDetached.h"
#include "ui/L.h"

#include <QTest>
#include <array>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<> keep(QCoro::Task<bool> asking, std::optional<bool>* answer) {
    *answer = co_await std::move(asking);
}

PromptedRequest request(int number) {
    PromptedRequest asked;
    asked.from = QStringLiteral("Den %1").arg(number);
    asked.name = QStringLiteral("a.txt");
    return asked;
}

} // namespace

class TestPrompter : public QObject {
    Q_OBJECT
    int _typing = -1;

private Q_SLOTS:
    void initTestCase() {
        L::setCurrent(QStringLiteral("en"));
        // What the test writes here is what the prompter reads as typed lines.
        int ends[2];
        QCOMPARE(pipe(ends), 0);
        QVERIFY(dup2(ends[0], STDIN_FILENO) == STDIN_FILENO);
        close(ends[0]);
        _typing = ends[1];
    }

    void floodsAreDeclinedAndExpiredRequestsNeverAsked() {
        Prompter prompter(500ms);
        std::array<std::optional<bool>, 5> answers;
        for (int i = 0; i < 5; ++i)
            startDetached(keep(prompter.ask(request(i)), &answers[i]));

        // One is asked, two wait for their turn; more are declined at once.
        QVERIFY(!answers[0] && !answers[1] && !answers[2]);
        QCOMPARE(answers[3], std::optional(false));
        QCOMPARE(answers[4], std::optional(false));

        QCOMPARE(write(_typing, "y\n", 2), 2);
        QTRY_COMPARE(answers[0], std::optional(true));
        // The second is asked now and left unanswered; by the time its answer
        // time is over so is the third's, which arrived together with it: it
        // is declined without being asked, so a "y" typed then is nobody's.
        QTRY_COMPARE(answers[1], std::optional(false));
        QCOMPARE(write(_typing, "y\n", 2), 2);
        QTRY_COMPARE(answers[2], std::optional(false));

        // The terminal is free again for the next request.
        std::optional<bool> next;
        startDetached(keep(prompter.ask(request(5)), &next));
        QCOMPARE(write(_typing, "y\n", 2), 2);
        QTRY_COMPARE(next, std::optional(true));
    }
};

QTEST_GUILESS_MAIN(TestPrompter)
#include "tst_prompter.moc"
