// The splitter, the link and the About box, driven with the mouse; the
// window's background work.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/ui/ui_test_support.h"
#include "ui/about_box.h"
#include "ui/background_work.h"
#include "ui/dialog_helper.h"
#include "ui/hyper_link.h"
#include "ui/splitter_control.h"

namespace {

// A 400 x 400 splitter with a horizontal bar at 200 between two panes.
struct SplitterFixture {
    // The splitter comes first so that the panes, declared after it, are destroyed before it. A
    // dying QWidget takes itself off its parent, so a splitter that has adopted the panes cannot
    // delete these members a second time.
    SplitterControl splitter;
    QWidget top, bottom;

    SplitterFixture(int minBefore, int minAfter) {
        splitter.resize(400, 400);
        splitter.show();
        splitter.SetPane(0, &top);
        splitter.SetPane(2, &bottom);
        SplitSettings horizontal;
        // The flags make the position and both minimums pixel counts, so the rows below can name
        // exact places in the 400 pixel height.
        horizontal.flags = kSplitPositionPixels | kSplitMinBeforePixels | kSplitMinAfterPixels;
        horizontal.position = 200;
        horizontal.minBefore = minBefore;
        horizontal.minAfter = minAfter;
        splitter.SetSplit(nullptr, &horizontal);
    }
    int HorizontalPosition() {
        SplitSettings settings;
        splitter.GetSplit(nullptr, &settings);
        return settings.position;
    }
};

}  // namespace

// QTest runs the private slots as tests. A slot named like another plus _data fills the table
// whose rows the other is then run with.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void dragsTheBarWithinItsBounds_data() {
        QTest::addColumn<int>("minBefore");
        QTest::addColumn<int>("minAfter");
        QTest::addColumn<int>("dragTo");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("barRemoved");
        QTest::newRow("inside the bounds") << 32 << 64 << 150 << 150 << false;
        // A drag to 2 stops at the minimum of 32, and one to 399 stops at 400 - 64 = 336.
        QTest::newRow("not above the minimum before") << 32 << 64 << 2 << 32 << false;
        QTest::newRow("not below the minimum after") << 32 << 64 << 399 << 336 << false;
        // With a minimum of 0, a drag past the edge removes the bar, and the position then reads
        // -1.
        QTest::newRow("to the very top removes the bar") << 0 << 0 << -20 << -1 << true;
        QTest::newRow("to the very bottom removes the bar") << 0 << 0 << 450 << -1 << true;
    }
    void dragsTheBarWithinItsBounds() {
        QFETCH(int, minBefore);
        QFETCH(int, minAfter);
        QFETCH(int, dragTo);
        QFETCH(int, position);
        QFETCH(bool, barRemoved);
        SplitterFixture f(minBefore, minAfter);
        // The spies start after the fixture has placed the bar, so they count what the drag emits
        // and not the setup.
        QSignalSpy state(&f.splitter, &SplitterControl::SplitState);
        QSignalSpy layout(&f.splitter, &SplitterControl::LayoutChanged);

        QTest::mousePress(&f.splitter, Qt::LeftButton, Qt::NoModifier, QPoint(100, 200));
        QTest::mouseMove(&f.splitter, QPoint(100, dragTo));
        QCOMPARE(f.HorizontalPosition(), 200);  // nothing moves before the release
        QTest::mouseRelease(&f.splitter, Qt::LeftButton, Qt::NoModifier, QPoint(100, dragTo));

        QCOMPARE(f.HorizontalPosition(), position);
        // One signal for the entire drag: the move changes no layout, and the release reports the
        // final position as the second argument.
        QCOMPARE(layout.count(), 1);
        QCOMPARE(layout.at(0).at(1).toInt(), position);
        QCOMPARE(state.count(), barRemoved ? 1 : 0);
        if (barRemoved) {
            QCOMPARE(state.at(0).at(1).toBool(), false);
            QVERIFY(f.bottom.isHidden());
            QCOMPARE(f.top.geometry(), QRect(0, 0, 400, 400));
        } else {
            // The pane below starts 3 pixels after the bar's position: a bar at 150 puts its top
            // at 153.
            QCOMPARE(f.bottom.geometry().top(), position - 1 + 1 + 3);
        }
    }

    void losingTheDragLeavesTheBarWhereItWas() {
        SplitterFixture f(0, 0);
        QTest::mousePress(&f.splitter, Qt::LeftButton, Qt::NoModifier, QPoint(100, 201));
        QTest::mouseMove(&f.splitter, QPoint(100, 50));
        QVERIFY(f.splitter.Dragging());
        QTest::keyClick(&f.splitter, Qt::Key_Escape);
        QVERIFY(!f.splitter.Dragging());
        // The release after Escape must not complete the drag: the bar stays at 200 and does not
        // go to 50.
        QTest::mouseRelease(&f.splitter, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
        QCOMPARE(f.HorizontalPosition(), 200);
    }

    void aPressBesideTheBarDragsNothing() {
        SplitterFixture f(0, 0);
        QTest::mousePress(&f.splitter, Qt::LeftButton, Qt::NoModifier, QPoint(100, 204));
        QVERIFY(!f.splitter.Dragging());
    }

    // SetSplit is not called before the panes are checked, so the splitter has no bar. Panes 1 to
    // 3 are hidden and pane 2 has no rectangle, yet GetPane still hands back pane 3.
    void withoutBarsPaneZeroTakesEverything() {
        SplitterControl splitter;
        splitter.resize(300, 200);
        splitter.show();
        QWidget panes[4];
        for (int i = 0; i < 4; ++i) QVERIFY(splitter.SetPane(i, &panes[i]));
        QVERIFY(!splitter.SetPane(4, &panes[0]));
        QCOMPARE(panes[0].geometry(), QRect(0, 0, 300, 200));
        for (int i = 1; i < 4; ++i) QVERIFY(panes[i].isHidden());
        QRect rect;
        QVERIFY(!splitter.GetPaneRect(2, rect));
        QCOMPARE(splitter.GetPane(3), &panes[3]);

        SplitSettings bad;
        // A settings struct with a size of 12 is refused both for setting and for reading.
        bad.size = 12;
        QVERIFY(!splitter.SetSplit(&bad, nullptr));
        QVERIFY(!splitter.GetSplit(nullptr, &bad));
    }

    void linkOpensOnlyWhenReleasedOverIt_data() {
        QTest::addColumn<QPoint>("releaseAt");
        QTest::addColumn<bool>("opened");
        QTest::newRow("released over the link") << QPoint(10, 5) << true;
        QTest::newRow("released elsewhere") << QPoint(10, 60) << false;
    }
    void linkOpensOnlyWhenReleasedOverIt() {
        QFETCH(QPoint, releaseAt);
        QFETCH(bool, opened);
        QList<QUrl> urls;
        ui::SetUrlOpener([&urls](const QUrl& url) {
            urls << url;
            return true;
        });
        THyper link("Email: a@b.example", "mailto:a@b.example");
        link.resize(200, 16);
        link.show();
        QCOMPARE(link.TextColor(), QColor(0, 0, 255));

        QTest::mousePress(&link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
        // Red shows while the button is down; the release brings blue back whether or not the link
        // opened.
        QCOMPARE(link.TextColor(), QColor(255, 0, 0));
        QTest::mouseRelease(&link, Qt::LeftButton, Qt::NoModifier, releaseAt);
        QCOMPARE(link.TextColor(), QColor(0, 0, 255));
        QCOMPARE(urls.size(), opened ? 1 : 0);
        if (opened) QCOMPARE(urls.at(0), QUrl("mailto:a@b.example"));
        ui::SetUrlOpener({});
    }

    void aboutBoxShowsTheProgramAndItsLinks() {
        uitest::Answers answers;
        QStringList texts;
        QString home, mailText, mailTarget;
        // Queued before ShowAboutBox, because the box is handled while that call runs: the checks
        // are made on the open dialog, and the values kept in the locals are compared after it has
        // closed.
        answers.QueueDialog([&](QDialog& dialog) {
            auto* about = static_cast<AboutBox*>(&dialog);
            for (QLabel* label : dialog.findChildren<QLabel*>()) {
                if (label->text().isEmpty()) continue;
                texts << label->text();
                // Every row is wide and high enough for its text.
                QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                         qPrintable(label->text()));
                QVERIFY(label->height() >= label->fontMetrics().height());
                QCOMPARE(label->size(), about->NoticeLine()->size());
            }
            for (THyper* link : {about->HomePageLink(), about->MailLink()})
                QVERIFY(link->width() >= link->fontMetrics().horizontalAdvance(link->Text()));
            QVERIFY(about->NoticeLine()->geometry().right() < dialog.width());
            home = about->HomePageLink()->Target();
            mailText = about->MailLink()->Text();
            mailTarget = about->MailLink()->Target();
            QTest::mouseClick(dialog.findChild<QPushButton*>(), Qt::LeftButton);
        });
        ShowAboutBox(nullptr);
        QCOMPARE(answers.dialogs, QStringList{"About Program"});
        QCOMPARE(texts.mid(0, 2), (QStringList{"Keldra", "Version: 1.002"}));
        QCOMPARE(home, QString("https://keldra.example/"));
        QCOMPARE(mailText, QString("Email: support@keldra.example"));
        QCOMPARE(mailTarget, QString("mailto:support@keldra.example"));
    }

    // Work that throws ends no thread: its result is what the failure
    // makes, so nobody waits for one that never comes.
    void backgroundWorkThatThrowsStillAnswers() {
        QObject owner;
        int answer = -1;
        {
            BackgroundWork work(1);
            // The exception's text goes to the last function, whose 7 takes the place of the
            // result. The 7 also proves that the text arrived unchanged, since another text would
            // give 0 and no answer would leave -1.
            work.Run<int>(
                &owner, []() -> int { throw std::runtime_error("broken"); }, [&answer](int result) { answer = result; },
                [](const std::string& why) { return why == "broken" ? 7 : 0; });
            work.WaitForDone();
        }
        // QTRY_COMPARE processes events while it waits, so an answer posted to the owner's thread
        // is still delivered after the pool itself is gone.
        QTRY_COMPARE(answer, 7);
    }

    // Closing drops the work that waits for a thread; only what runs is
    // waited for.
    void backgroundWorkDropsQueuedWorkWhenItGoes() {
        QObject owner;
        std::atomic<bool> release{false}, started{false}, queuedRan{false};
        std::thread releaser;
        {
            // With a single thread, the second piece of work has to queue behind the first, which
            // holds the thread until release is set.
            BackgroundWork work(1);
            work.Run<int>(
                &owner,
                [&] {
                    started = true;
                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return 0;
                },
                [](int) {});
            work.Run<int>(
                &owner,
                [&] {
                    queuedRan = true;
                    return 0;
                },
                [](int) {});
            while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Releases the first work 50 ms later, by when the block should have ended and the
            // destructor dropped the queue. Setting the flag here at once could let the queued
            // work start first.
            releaser = std::thread([&release] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                release = true;
            });
        }
        // Joined after the block, since the destructor needs the releaser still running to get
        // past the first work.
        releaser.join();
        QVERIFY(!queuedRan);
    }
};

QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
