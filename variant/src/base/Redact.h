// The one redaction helper: every path, URL or command line that reaches a log
// line, an error message or an output header goes through it, so passwords and
// signed-request secrets never leave the process.
#pragma once

#include <string>
#include <string_view>

// text with, in every URL ("scheme://..."), the password of its user part
// ("user:pw@" and "user@" become "***@") and its whole query string ("?..."
// becomes "?***") hidden; outside URLs the values of signing parameters
// ("X-Amz-Signature=", "X-Amz-Credential=", "X-Amz-Security-Token=",
// "Signature=", "sig=", "token=", "access_token=") become "***". A URL or a
// value ends at whitespace, a quote or the end of text. Everything else is
// kept byte for byte.
std::string redactSecrets(std::string_view text);
