#include "events/SendEvent.h"
#include "logging/LogWriter.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
void Traced() { KXDEBUG_FUNCTION(); }
} // namespace

TEST(KXLOG, LevelsAndMaskDecideWhatIsWritten)
{
    zutest::CCaptureLog log(1, 0x4u);
    KXLOG(-1, "error %d", 1);
    KXLOG(0, "zero");
    KXLOG(1, "one");
    KXLOG(2, "two");
    KXLOG_MASK(0x4u, 1, "masked in");
    KXLOG_MASK(0x8u, 1, "masked out");
    KXLOG_MASK(0x4u, 2, "level too high");
    EXPECT_EQ(log.Writer().Texts(), (std::vector<std::string>{"error 1", "zero", "one", "masked in"}));
    std::vector<zutest::LoggedLine> lines = log.Writer().Lines();
    EXPECT_EQ(lines[0].level, -1);
    EXPECT_NE(lines[0].function.find("TestBody"), std::string::npos);
    EXPECT_GT(lines[0].line, 0u);

    // Errors are written whatever the writer's level.
    log.Writer().SetLevel(-5);
    log.Writer().Clear();
    KXLOG(-1, "still written");
    KXLOG(0, "not written");
    EXPECT_EQ(log.Writer().Texts(), (std::vector<std::string>{"still written"}));
}

// Workers log while the main thread puts capture writers in and takes them
// out: every line reaches one of the writers, and no writer is freed while a
// worker is still writing to it (the sanitizers see a torn or late read).
TEST(LogWriterMT, WriterIsSwappedWhileThreadsLog)
{
    zutest::CCaptureLog outer(0);
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!stop) {
                KXLOG(0, "line");
                ++written;
            }
        });
    }
    // On a loaded machine the workers may not have run yet: the lines they
    // log before the first swap reach the outer writer, so the count below
    // cannot come out empty.
    while (written.load() == 0) std::this_thread::yield();
    long captured = 0;
    for (int i = 0; i < 200; ++i) {
        zutest::CCaptureLog inner(0);
        std::this_thread::yield();
        captured += static_cast<long>(inner.Writer().Lines().size());
    }
    stop = true;
    for (std::thread& w : workers) w.join();
    captured += static_cast<long>(outer.Writer().Lines().size());
    // A line logged after an inner writer was counted is lost to the count, so
    // the total can only fall short when a swap races a line, never exceed.
    EXPECT_LE(captured, written.load());
    EXPECT_GT(captured, 0);
}

TEST(KXDebugFunction, TracesEntryAndExitOnlyFromLevelTwo)
{
    struct Row {
        int level;
        size_t lines;
    } rows[] = {{0, 0}, {1, 0}, {2, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        zutest::CCaptureLog log(r.level);
        Traced();
        std::vector<zutest::LoggedLine> lines = log.Writer().Lines();
        ASSERT_EQ(lines.size(), r.lines);
        for (const zutest::LoggedLine& l : lines) {
            EXPECT_EQ(l.level, 2);
            EXPECT_NE(l.function.find("Traced"), std::string::npos);
        }
    }
}

TEST(CLineWriter, LogWriterLineWriterWritesEachLineFromItsLocation)
{
    zutest::CCaptureLog log(0);
    CLogWriterLineWriter writer(g_ptrLogWriter, FXLOC);
    EXPECT_FALSE(writer.WriteLine("%s: |-- %s", "Dump", "a").IsError());
    ASSERT_EQ(log.Writer().Texts(), (std::vector<std::string>{"Dump: |-- a"}));
    EXPECT_NE(log.Writer().Lines()[0].function.find("TestBody"), std::string::npos);

    EvDebug debug(nullptr);
    EXPECT_EQ(debug.getDebugLevel(), 0);
    debug.Debug("CDemo::Run", "value=%d", 3);
    EXPECT_TRUE(log.Writer().Contains("value=3"));
}

TEST(SendEvent, AnEventIsAnErrorValueWithItsInsertionTexts)
{
    zutest::CRecordEvents events;
    CZuError ev = FXErrorUtil::ErrorEventMessage(FXLOC, 0x0600001E);
    ev << "/jr/NumColTot1.kxf";
    EXPECT_FALSE(ISendEventInterface::GetInstance()->SendEvent(ev, 0).IsError());
    std::vector<zutest::RecordedEvent> got = events.Events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0x0600001Eu);
    EXPECT_EQ(got[0].insertions, (std::vector<std::string>{"/jr/NumColTot1.kxf"}));
}
