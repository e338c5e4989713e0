// The redaction helper and the places that print or write with it.
#include <gtest/gtest.h>

#include <string>

#include "base/ErrorFormat.h"
#include "base/Redact.h"

namespace {

TEST(Redact, HidesPasswordsAndSignedQueries)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain/path.bam", "plain/path.bam"},
        {"http://u:pw@host/x.bam", "http://***@host/x.bam"},
        {"s3://bucket/key.bam?X-Amz-Signature=abc&X-Amz-Credential=k", "s3://bucket/key.bam?***"},
        {"-i https://user@h:8080/a?sig=1 -r ref.fa", "-i https://***@h:8080/a?*** -r ref.fa"},
        // A sentence goes on after the URL.
        {"Failed to open http://a:b@h/x.bam, No such file", "Failed to open http://***@h/x.bam, No such file"},
        {"\"oss://k:s@b/o?Signature=zz\"", "\"oss://***@b/o?***\""},
        // Signing parameters standing alone, any case.
        {"GET /k?x-amz-signature=abc&a=1 token=t1", "GET /k?x-amz-signature=***&a=1 token=***"},
        {"no secrets: mytoken=1 design=2", "no secrets: mytoken=1 design=2"},
        {"a :// b", "a :// b"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redactSecrets(c.in), c.out) << c.in;
}

TEST(Redact, ErrorMessagesAreRedacted)
{
    std::string text = formatError("Failed to open %s: %s", "http://u:pw@h/x.bam?sig=abc", "gone");
    EXPECT_EQ(text, "Error: Failed to open http://***@h/x.bam?***: gone");
}

} // namespace
