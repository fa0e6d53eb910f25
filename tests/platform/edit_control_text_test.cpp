// The bytes the Win32 text window hands its edit control. Only the Windows build has
// that window.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_window_win32.h"

namespace vintrel {
namespace {

struct Case {
  const char* what;
  std::vector<std::string_view> pieces;  // written one after another
  std::string_view shown;
};

TEST(AppendForEditControl, BreaksLinesAtCrLfAndKeepsEverythingElse) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"a report",
       {"\n\nAfter 1000 generates, error = -12.5\n"},
       "\r\n\r\nAfter 1000 generates, error = -12.5\r\n"},
      {"CR LF as written", {"a\r\nb\r\n"}, "a\r\nb\r\n"},
      {"CR LF split between writes", {"a\r", "\nb"}, "a\r\nb"},
      {"a lone CR, a tab, UTF-8, a byte that is not UTF-8",
       {"x\ry\t\xc3\xa9\xff"},
       "x\ry\t\xc3\xa9\xff"},
      {"NUL bytes dropped, also between CR and LF", {"a\0b\r"sv, "\0\n"sv}, "ab\r\n"},
      {"LF after a piece that ended without CR", {"a", "\n", "\n"}, "a\r\n\r\n"},
      {"nothing", {"", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    char last = '\0';
    for (std::string_view piece : c.pieces) append_for_edit_control(shown, piece, last);
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

}  // namespace
}  // namespace vintrel

#endif  // _WIN32
