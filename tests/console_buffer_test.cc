// The console buffering both programs share: when buffered text goes out
// under each rule, what a failed write does, and the flusher thread.
#include "platform/console_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/fatal_error.h"

namespace qv {
namespace {

// Records every write; fails with `failure` while it is nonzero. Safe to
// call from the flusher thread; a test waits for a number of calls.
class RecordingSink : public ConsoleSink {
 public:
  unsigned long WriteAll(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    if (failure_ == 0) writes_.emplace_back(text);
    called_.notify_all();
    return failure_;
  }

  void Fail(unsigned long failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = failure;
  }

  std::vector<std::string> writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

  // Waits until WriteAll has been called `calls` times in all; false when
  // that never comes (a generous bound, so that a broken flusher fails the
  // test rather than hangs it).
  bool WaitForCalls(int calls) {
    std::unique_lock<std::mutex> lock(mutex_);
    return called_.wait_for(lock, std::chrono::seconds(60), [&] { return calls_ >= calls; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  int calls_ = 0;
  unsigned long failure_ = 0;
  std::vector<std::string> writes_;
};

using Writes = std::vector<std::string>;

TEST(ConsoleBufferTest, EachRulePushesOutWhatIsDue) {
  struct Case {
    const char* what;
    ConsolePush push;
    std::vector<std::string> texts;
    Writes before_flush;  // what the sink got from the Writes alone
    Writes after_flush;   // then from Flush
  };
  const std::vector<Case> cases = {
      {"every write", ConsolePush::kEveryWrite, {"a", "b\n", "c"}, {"a", "b\n", "c"}, {}},
      {"blocks: all of it once a block waits", ConsolePush::kBlocks,
       {"ab", "c", "de", "f", "ghijklmn", "o"}, {"abcde", "fghijklmn"}, {"o"}},
      {"whole blocks: the rest waits", ConsolePush::kWholeBlocks, {"ab", "c", "de", "fghijklmn"},
       {"abcd", "efghijkl"}, {"mn"}},
      {"lines: up to the last line end", ConsolePush::kLines, {"ab", "c\nd\ne", "f", "\n", "g"},
       {"abc\nd\n", "ef\n"}, {"g"}},
      {"lines: no line end, nothing out however long", ConsolePush::kLines, {"abcdefghij"}, {},
       {"abcdefghij"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSink sink;
    ConsoleBuffer buffer(sink, c.push, 4);
    EXPECT_FALSE(buffer.HasFlusher());
    for (const std::string& text : c.texts) EXPECT_EQ(buffer.Write(text), 0u);
    EXPECT_EQ(sink.writes(), c.before_flush);
    EXPECT_EQ(buffer.Flush(), 0u);
    Writes all = c.before_flush;
    all.insert(all.end(), c.after_flush.begin(), c.after_flush.end());
    EXPECT_EQ(sink.writes(), all);
    EXPECT_EQ(buffer.Flush(), 0u);
    EXPECT_EQ(sink.writes(), all) << "an empty buffer writes nothing";
  }
}

// A failed write gives the system's code once and drops what waited; the
// writes after it start afresh.
TEST(ConsoleBufferTest, FailedWriteIsGivenOnceAndDropsWhatWaited) {
  RecordingSink sink;
  ConsoleBuffer buffer(sink, ConsolePush::kWholeBlocks, 4);
  EXPECT_EQ(buffer.Write("ab"), 0u);
  sink.Fail(28);
  EXPECT_EQ(buffer.Write("cdef"), 28u);
  sink.Fail(0);
  EXPECT_EQ(buffer.Write("gh"), 0u);
  EXPECT_EQ(buffer.Flush(), 0u);
  EXPECT_EQ(sink.writes(), Writes{"gh"});
}

// Into a pipe or file the unpacker's text goes out without its own writes
// filling a block: the flusher thread pushes out what waits. A write that
// fails there is given by the next Write, whose text is dropped with it.
TEST(ConsoleBufferTest, FlusherPushesOutWhatWaitsAndHandsOnItsFailure) {
  RecordingSink sink;
  ConsoleBuffer buffer(sink, ConsolePush::kBlocks, 1 << 16, std::chrono::milliseconds(1));
  ASSERT_TRUE(buffer.HasFlusher());
  EXPECT_EQ(buffer.Write("line 1\n"), 0u);
  ASSERT_TRUE(sink.WaitForCalls(1)) << "the flusher never wrote";
  EXPECT_EQ(sink.writes(), Writes{"line 1\n"});

  sink.Fail(32);
  EXPECT_EQ(buffer.Write("line 2\n"), 0u);
  ASSERT_TRUE(sink.WaitForCalls(2)) << "the flusher never wrote";
  sink.Fail(0);
  EXPECT_EQ(buffer.Write("line 3\n"), 32u);
  EXPECT_EQ(buffer.Write("line 4\n"), 0u);
  EXPECT_EQ(buffer.Flush(), 0u);
  EXPECT_EQ(sink.writes(), (Writes{"line 1\n", "line 4\n"}));
}

std::string WordsFor(unsigned long code) { return "failure " + std::to_string(code); }

// The unpacker's console: at once on a terminal, else buffered with a
// flusher; a failed write raises EInOutError with the backend's words.
TEST(ConsoleBufferTest, UnpackerConsoleRaisesTheBackendsWords) {
  for (const bool interactive : {true, false}) {
    SCOPED_TRACE(interactive ? "terminal" : "pipe");
    RecordingSink sink;
    {
      BufferedConsole console(sink, interactive, WordsFor);
      console.Write("a");
      // (Into a pipe the flusher may have written it already.)
      if (interactive) {
        EXPECT_EQ(sink.writes(), Writes{"a"});
      }
      console.Flush();
      EXPECT_EQ(sink.writes(), Writes{"a"});
      sink.Fail(101);
      try {
        console.Write("b");
        if (!interactive) console.Flush();
        ADD_FAILURE() << "no failure raised";
      } catch (const FatalError& e) {
        EXPECT_EQ(e.kind(), FatalKind::EInOutError);
        EXPECT_STREQ(e.what(), "failure 101");
      }
    }
  }
}

}  // namespace
}  // namespace qv
