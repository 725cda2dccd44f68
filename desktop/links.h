#pragma once
// Links and mail: the web site's pages for the interface language, the maker's address, the
// invitation mail, and the one opener they share.
#include <string>
#include <string_view>

namespace vantrel::desktop {

// Build settings (VANTREL_SITE_URL, VANTREL_CONTACT_MAIL); only the paths below them bind.
std::string site_url(bool english);      // "/en.html" or "/"
std::string download_url(bool english);  // "/en.html#download" or "/#pobierz"
std::string contact_mail_url();          // "mailto:" + address

// Unicode white space cut from both ends.
std::string trim_unicode_space(std::string_view text);

// The logbook name for a subject: control characters (U+0000..U+001F, U+007F..U+009F) left out,
// at most 64 characters kept.
std::string subject_name(std::string_view name);

// The "mailto:" link of an invitation mail in the current interface language. Throws
// vantrel::Error "This is not a vantrel invitation." (or its Polish twin) when the trimmed
// invitation is not an Internet-route address.
std::string invite_mail_url(std::string_view invitation, std::string_view logbook_name);

// Whether a text is an Internet-route address: the "route:" prefix over the base64url form of
// a JSON endpoint address.
bool is_route_invitation(std::string_view text);

// Hands the URI, as one argument, to the desktop's default handler (GIO); never through a
// shell. With VANTREL_RECORD_URIS=<file> set, the URI is appended to that file instead, one a
// line, for tests. Throws vantrel::Error with the system's text when nothing could be started.
void open_uri(const std::string& uri);

}  // namespace vantrel::desktop
