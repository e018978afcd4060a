#pragma once
// The password of a download location, kept out of what is shown: logs and the values clients
// read. A location may name several sources in one brace group ("ftp://{u:p@a,v:q@b}/f",
// "{ftp://u:p@a/f,http://b/f}"), so every user part in it is looked at, not only the first.
#include <string>

namespace XP {

// The text with the password of every user part ("user:secret@") replaced by "***"; a user
// part starts after "://" or at a piece of a brace group and runs to its last "@" before the
// next "/", ",", "{" or "}". A password written as a brace group of its own ("u:{p,q}@h") is
// hidden from its ":" to the "@" after the group. Text without a user part comes back unchanged.
std::string RedactedUrl(const std::string& text);

} // namespace XP
