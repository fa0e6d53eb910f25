// The window layer's parts that need no display: the stream into a text buffer, the
// styling of line ends, the redirection of std::cout and the console fallback.
// Without the FLTK window layer (VINTREL_BUILD_WINDOW=OFF, or Windows) there is nothing
// here to test.
#ifdef VINTREL_HAS_FLTK_WINDOW

#include <FL/Fl_Text_Buffer.H>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/text_window_fltk.h"
#include "tests/support/expressions.h"

namespace vintrel {
namespace {

// Fl_Text_Buffer::text() returns a malloc'd copy that the caller must free, so the text is copied
// into a string first. That copy ends at the first NUL.
std::string contents(Fl_Text_Buffer& buffer) {
  char* text = buffer.text();
  std::string copy(text);
  std::free(text);
  return copy;
}

// A pause interval longer than a test runs, so no pause comes due.
constexpr auto kNever = std::chrono::hours(1);

TEST(TextBufferStream, DeliversEveryByteUnchanged) {
  // An expression in the tree layout, which ends its lines with CR LF, then a lone CR,
  // a tab, UTF-8 and a byte that is not UTF-8, through every way an ostream writes.
  testing::RegressionWorld world;
  auto expression =
      world.make({testing::node(testing::kAdd), testing::node(testing::kKelv), testing::number(3)});
  const std::string tree = testing::written(*expression, 1);
  ASSERT_NE(tree.find("\r\n"), std::string::npos);

  Fl_Text_Buffer buffer;
  TextBufferStream stream(buffer);
  std::ostream out(&stream);
  out << "\n\nAfter " << 1000 << " generates, error = -12.5\n";
  expression->write(1, out);
  out.put('\r');
  out.put('x');
  out.write("\t\xc3\xa9\xff", 4);
  out.flush();
  EXPECT_EQ(contents(buffer),
            "\n\nAfter 1000 generates, error = -12.5\n" + tree + "\rx\t\xc3\xa9\xff");
}

TEST(TextBufferStream, KeepsEveryLineOfALongRun) {
  // Far more text than the collecting area holds, in pieces that straddle its end,
  // some of them character by character.
  Fl_Text_Buffer buffer;
  std::string expected;
  {
    TextBufferStream stream(buffer);
    std::ostream out(&stream);
    for (int line = 0; line < 50000; ++line) {
      const std::string text = "After " + std::to_string(line) + " generates\r\n";
      if (line % 3 == 0) {
        for (char c : text) out.put(c);
      } else {
        out << text;
      }
      expected += text;
    }
    out << std::string(10000, 'x');
    expected += std::string(10000, 'x');
  }  // the rest is delivered by the destructor
  EXPECT_EQ(contents(buffer), expected);
  // Each of the 50000 lines holds one line feed; the trailing run of x has none and adds nothing
  // to the count.
  EXPECT_EQ(buffer.count_lines(0, buffer.length()), 50000);
}

TEST(TextBufferStream, DropsNulBytes) {
  Fl_Text_Buffer buffer;
  TextBufferStream stream(buffer);
  std::ostream out(&stream);
  // The explicit length of 6 carries the NULs through; inserting the literal with << would stop at
  // the first one and write only a.
  out.write("a\0b\0\0c", 6);
  out.put('\0');
  out.flush();
  EXPECT_EQ(contents(buffer), "abc");
}

TEST(TextBufferStream, PausesWithEverythingWrittenDelivered) {
  Fl_Text_Buffer buffer;
  std::vector<std::string> seen;
  // With a zero interval each of the three writes below is due for a pause. A byte still held back
  // by the stream would be missing from the snapshot.
  TextBufferStream stream(
      buffer, [&] { seen.push_back(contents(buffer)); }, std::chrono::nanoseconds(0));
  std::ostream out(&stream);
  out.write("ab", 2);
  out.write("\r\n", 2);
  out << "c";
  EXPECT_EQ(seen, (std::vector<std::string>{"ab", "ab\r\n", "ab\r\nc"}));
}

TEST(TextBufferStream, APauseThatWritesDoesNotPauseAgain) {
  Fl_Text_Buffer buffer;
  int pauses = 0;
  // The callback needs the ostream, which can only be built on the finished stream, so it goes
  // through a pointer set before the first write.
  std::ostream* out = nullptr;
  TextBufferStream stream(
      buffer,
      [&] {
        ++pauses;
        *out << "!";
      },
      std::chrono::nanoseconds(0));
  std::ostream stream_out(&stream);
  out = &stream_out;
  stream_out << "a";
  stream_out << "b";
  stream_out.flush();
  // Two outer writes give two pauses. The interval is zero, so if the ! written inside a pause
  // could pause too, the callback would recurse without end.
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(contents(buffer), "a!b!");
}

TEST(TextBufferStream, DoesNotPauseBeforeTheInterval) {
  Fl_Text_Buffer buffer;
  int pauses = 0;
  TextBufferStream stream(
      buffer, [&] { ++pauses; }, kNever);
  std::ostream out(&stream);
  for (int i = 0; i < 10000; ++i) out << "line\n";
  EXPECT_EQ(pauses, 0);
}

// In styles each letter stands for one text byte: B for a CR directly before an LF, A for
// everything else. The half-open ranges in restyled are those reported to the callback, expected
// where a byte already appended changes its style: after a\r the CR at 1 is A, the LF of the next
// piece turns it into B, and {1, 2} is reported.
struct StyleCase {
  const char* name;
  std::vector<std::string> pieces;  // appended one after another
  std::string styles;
  std::vector<std::pair<int, int>> restyled;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const StyleCase& c, std::ostream* out) { *out << c.name; }

class LineEndStylerTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(LineEndStylerTest, HidesExactlyTheReturnsBeforeALineFeed) {
  const StyleCase& c = GetParam();
  Fl_Text_Buffer text;
  Fl_Text_Buffer styles;
  std::vector<std::pair<int, int>> restyled;
  // Must exist before the appends so that it sees each of them as a separate change. Being
  // declared after the buffers, it is destroyed before them.
  LineEndStyler styler(text, styles,
                       [&](int start, int end) { restyled.emplace_back(start, end); });
  for (const std::string& piece : c.pieces) text.append(piece.c_str());
  EXPECT_EQ(contents(styles), c.styles);
  EXPECT_EQ(restyled, c.restyled);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Writes, LineEndStylerTest,
    ::testing::Values(StyleCase{"CrLf", {"a\r\nb\r\n"}, "ABAABA", {}},
                      StyleCase{"LfOnly", {"a\nb\n"}, "AAAA", {}},
                      StyleCase{"LoneReturns", {"\ra\r\rb\r"}, "AAAAAA", {}},
                      StyleCase{"ReturnsBeforeCrLf", {"\r\r\r\n"}, "AABA", {}},
                      StyleCase{"CrLfSplitAcrossWrites", {"a\r", "\nb"}, "ABAA", {{1, 2}}},
                      StyleCase{"ReturnThenOther", {"a\r", "b"}, "AAA", {}},
                      StyleCase{
                          "OneByteAtATime", {"\r", "\n", "\r", "\n"}, "BABA", {{0, 1}, {2, 3}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LineEndStyler, FollowsOtherChanges) {
  Fl_Text_Buffer text;
  text.text("x\r\ny");
  Fl_Text_Buffer styles;
  LineEndStyler styler(text, styles);
  EXPECT_EQ(contents(styles), "ABAA");  // styles the text already there
  // Removes only the LF at 2, as the end is exclusive; the CR at 1 no longer precedes an LF and
  // goes back to A.
  text.remove(2, 3);                    // "x\ry"
  EXPECT_EQ(contents(styles), "AAA");
  text.insert(2, "\n");  // "x\r\ny"
  EXPECT_EQ(contents(styles), "ABAA");
  text.insert(0, "\r");  // "\rx\r\ny"
  EXPECT_EQ(contents(styles), "AABAA");
}

TEST(ScopedStreamRedirect, SendsCoutToTheBufferForItsScope) {
  std::streambuf* const console = std::cout.rdbuf();
  Fl_Text_Buffer buffer;
  TextBufferStream stream(buffer, {}, kNever);
  {
    ScopedStreamRedirect redirect(std::cout, stream);
    std::cout << "to the window\r\n";
  }
  EXPECT_EQ(std::cout.rdbuf(), console);
  EXPECT_EQ(contents(buffer), "to the window\r\n");  // flushed on the way out

  // Stack unwinding must restore cout and deliver the unflushed text just as a normal exit does.
  // The buffer still holds the first line, so the new text follows it.
  EXPECT_THROW(
      {
        ScopedStreamRedirect redirect(std::cout, stream);
        std::cout << "then";
        throw std::runtime_error("program failed");
      },
      std::runtime_error);
  EXPECT_EQ(std::cout.rdbuf(), console);
  EXPECT_EQ(contents(buffer), "to the window\r\nthen");
}

// Sets an environment variable for its scope, or unsets it for a null value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because the setenv or unsetenv below may invalidate the pointer from getenv.
    // Without a value, previous_ means the variable was unset, which differs from being set to an
    // empty string.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the string must outlive this object, as a literal does.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(RunInTextWindow, WithoutADisplayRunsOnTheConsole) {
  struct Case {
    const char* display;
    const char* reason;
  };
  // No X server answers on display 59999.
  for (const Case& c : {Case{nullptr, "DISPLAY is not set"}, Case{"", "DISPLAY is not set"},
                        Case{":59999", "cannot open display :59999"}}) {
    SCOPED_TRACE(c.display == nullptr ? "unset" : c.display);
    ScopedEnv display("DISPLAY", c.display);
    std::streambuf* const console = std::cout.rdbuf();
    std::ostringstream diagnostics;
    int runs = 0;
    const int result = run_in_text_window(
        "vintrel",
        [&] {
          ++runs;
          EXPECT_EQ(std::cout.rdbuf(), console);
          // A nonzero result shows that the program's own return value is passed through.
          return 1;
        },
        diagnostics);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(diagnostics.str(),
              std::string("vintrel: no window (") + c.reason + "); writing to the console\n");
  }
}

}  // namespace
}  // namespace vintrel

#endif  // VINTREL_HAS_FLTK_WINDOW
