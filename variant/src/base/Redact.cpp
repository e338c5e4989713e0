/*
 * Hides passwords and signing values in free text in one pass from left to right. The main loop
 * looks for the next "://", walks back over the scheme, scans the text before it for secret keys,
 * then passes the URL to a helper that rebuilds it without its user part and query. A single index
 * runs through both steps, so whatever is not hidden is copied in its original order.
 */
#include "base/Redact.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {

// Each entry ends in '=', so the length of a match is also the distance to the value. Case is
// ignored when matching.
const char* const kSecretKeys[] = {"X-Amz-Signature=", "X-Amz-Credential=", "X-Amz-Security-Token=",
                                   "Signature=", "sig=", "token=", "access_token="};

bool endsToken(char c) { return std::isspace((unsigned char)c) || c == '"' || c == '\''; }

bool schemeChar(char c) { return std::isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.'; }

// Where the URL starting at begin ends: whitespace, a quote, or a ',', ';' or
// ':' that ends a sentence (followed by whitespace or the end).
size_t urlEnd(std::string_view text, size_t begin)
{
    size_t i = begin;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (endsToken(c))
            break;
        if ((c == ',' || c == ';' || c == ':') && (i + 1 == text.size() || endsToken(text[i + 1])))
            break;
    }
    return i;
}

void appendUrl(std::string& out, std::string_view url, size_t schemeEnd)
{
    size_t hostStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of("/?#", hostStart);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = url.size();
    out.append(url.substr(0, hostStart));
    std::string_view authority = url.substr(hostStart, authorityEnd - hostStart);
    // The last '@' counts, so a password that holds one itself is hidden whole: "u:p@q@host"
    // becomes "***@host".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        out += "***@";
        authority.remove_prefix(at + 1);
    }
    out.append(authority);
    std::string_view rest = url.substr(authorityEnd);
    size_t query = rest.find('?');
    if (query == std::string_view::npos) {
        out.append(rest);
        return;
    }
    out.append(rest.substr(0, query));
    out += "?***";
}

// The length of the secret key starting at i, 0 when none does there.
size_t secretKeyAt(std::string_view text, size_t i)
{
    // A key counts only at the start of the text or after a separator, so "mytoken=" is left
    // alone.
    if (i > 0) {
        char before = text[i - 1];
        if (!endsToken(before) && before != '?' && before != '&' && before != ';' && before != ',')
            return 0;
    }
    for (const char* key : kSecretKeys) {
        size_t n = std::strlen(key);
        if (text.size() - i >= n && strncasecmp(text.data() + i, key, n) == 0)
            return n;
    }
    return 0;
}

} // namespace

std::string redactSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t sep = text.find("://", i);
        size_t start = sep;
        if (sep != std::string_view::npos)
            while (start > i && schemeChar(text[start - 1]))
                --start;
        bool url = sep != std::string_view::npos && start < sep;
        // A "://" without a scheme is plain text; copying its three characters too makes the next
        // search start behind it.
        size_t plainEnd = url ? start : sep == std::string_view::npos ? text.size() : sep + 3;
        // Text before the next URL: signing parameters may stand there alone.
        while (i < plainEnd) {
            size_t key = secretKeyAt(text, i);
            if (key == 0) {
                out += text[i++];
                continue;
            }
            out.append(text.substr(i, key));
            out += "***";
            i += key;
            while (i < text.size() && !endsToken(text[i]) && text[i] != '&')
                ++i;
        }
        if (!url || i > start)
            continue;
        size_t end = urlEnd(text, sep + 3);
        appendUrl(out, text.substr(start, end - start), sep - start);
        i = end;
    }
    return out;
}
