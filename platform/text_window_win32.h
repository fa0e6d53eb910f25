// What the Win32 text window does to the bytes a program writes before its edit control
// shows them; a part that needs no window, so that it can be tested anywhere.
#pragma once

#include <string>
#include <string_view>

namespace vintrel {

// Appends `bytes` to `shown` in the form a multi-line Win32 edit control shows them:
// an LF that does not follow a CR gets one, since the control breaks lines at CR LF
// only, and NUL bytes are dropped, since its text is a C string. Every other byte is
// kept as written. `last` is the last byte appended so far (for a CR that ended the
// previous piece), updated here; '\0' before the first piece.
void append_for_edit_control(std::string& shown, std::string_view bytes, char& last);

}  // namespace vintrel
