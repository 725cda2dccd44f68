#pragma once
// The text of a service's answer from its bytes and its Content-Type, as browsers read it: the
// charset label is looked up in the WHATWG label table (an unknown label means UTF-8), a byte
// order mark at the start wins over the label, and malformed input becomes U+FFFD.
#include <string>
#include <string_view>

namespace vantrel::http {

// The charset parameter of a Content-Type value; "utf-8" when the header is absent, holds
// anything but visible ASCII and tabs, or names no charset.
std::string charset_label(std::string_view content_type);

// The WHATWG name of the encoding a label stands for ("latin1" is "windows-1252"); empty when
// the label names none. Letter case and surrounding white space are ignored.
std::string_view encoding_for_label(std::string_view label);

// The bytes decoded as UTF-8 text.
std::string decode_body(std::string_view bytes, std::string_view label);

}  // namespace vantrel::http
