/*
 * Checks parse_http_url and percent_encode, partly against fixed results and partly against Node's
 * URL class as an oracle. The input list is written to a JSON file, a node one-liner prints the
 * href or FAIL for each entry, and those lines are compared in order with what the local parser
 * gives. Without node only that comparison is skipped; the other tests carry literal expectations.
 */
#include "http/url.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vantrel::http {
namespace {

// Inputs covering case, IDNA, the IPv4 number forms, IPv6, ports, dot segments, percent-encoding
// sets, user info, back slashes and failures.
const std::vector<std::string> kInputs = {
    " https://Relay.Example:443/a/../b ",
    "http://relay.example",
    "HTTP://RELAY.EXAMPLE:80/",
    "http://relay.example:8080",
    "https://bücher.example/x",
    "https://xn--bcher-kva.example/",
    "http://0x7f.1/",
    "http://127.1:9/",
    "http://0177.0.0.1/",
    "http://4294967295/",
    "http://4294967296/",
    "http://[::1]:7842/",
    "http://[2001:DB8:0:0:0:0:0:1]/",
    "http://[::ffff:192.168.0.1]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://[::1/",
    "https://a.example/%7Bx%7D/{y} z/./q/%2e%2E/r?a b'c#f g`",
    "https://user:p@ss@host.example/",
    "http:\\\\host.example\\a\\b",
    "http:////host.example/x",
    "http://host.example:65536/",
    "http://host.example:12a/",
    "http://ho st.example/",
    "http://%41.example/",
    "http://exa%mple/",
    "http:///",
    "http://a.example/\t\nb",
    "http://1.2.3.4.5/",
    "http://1.2.3.09/",
    "http://foo.09/",
    "http://a.example/..",
    "http://a.example/x/..?",
    "https://faß.example/",
    "http://a..b/",
    "http://-x.example/",
};

// Collects the command's standard output until end of file. A pipe that cannot be opened gives an
// empty string and the exit status is dropped, so the caller has to judge by the output.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(HttpUrl, SerialisesAsNodesUrl) {
    if (std::system("node -e 0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    std::string path = ::testing::TempDir() + "/url_inputs.json";
    {
        std::ofstream file(path);
        file << "[";
        for (size_t i = 0; i < kInputs.size(); ++i) {
            file << (i ? "," : "") << "\"";
            for (char c : kInputs[i]) {
                // A raw quote, back slash, tab or line feed would break the JSON string. Non-ASCII
                // names pass through as UTF-8 bytes; an input with another control character would
                // need its own case here.
                if (c == '"' || c == '\\') file << '\\' << c;
                else if (c == '\t') file << "\\t";
                else if (c == '\n') file << "\\n";
                else file << c;
            }
            file << "\"";
        }
        file << "]";
    }
    std::string oracle =
        run("node -e 'for (const s of JSON.parse(require(\"fs\").readFileSync(process.argv[1]))) "
            "{ let o; try { o = new URL(s).href } catch (e) { o = \"FAIL\" } console.log(o) }' " +
            path);
    std::vector<std::string> expected;
    size_t start = 0;
    while (start < oracle.size()) {
        size_t end = oracle.find('\n', start);
        expected.push_back(oracle.substr(start, end - start));
        start = end + 1;
    }
    // Guards the indexing below: if node printed too few lines, expected[i] would run past the
    // end.
    ASSERT_EQ(expected.size(), kInputs.size());
    for (size_t i = 0; i < kInputs.size(); ++i) {
        std::optional<Url> url = parse_http_url(kInputs[i]);
        EXPECT_EQ(url ? url->href() : "FAIL", expected[i]) << "input: " << kInputs[i];
    }
}

TEST(PercentEncode, KeepsOnlyUnreservedAscii) {
    EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
    EXPECT_EQ(percent_encode(" +/\n"), "%20%2B%2F%0A");
    EXPECT_EQ(percent_encode("ł"), "%C5%82");
    EXPECT_EQ(percent_encode(";&="), "%3B%26%3D");
}

// The empty text has no colon and "://a" has nothing before it; the other three fail on the
// scheme.
TEST(HttpUrl, OtherSchemesAreRefused) {
    for (const char* text : {"ftp://x/", "file:///etc", "httpx://a/", "://a", ""}) {
        EXPECT_FALSE(parse_http_url(text)) << text;
    }
    std::optional<Url> url = parse_http_url("https://Relay.Example:443/a/../b");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "relay.example");
    // 443 is the standard port of https, so it is left out even though the text names it.
    EXPECT_FALSE(url->port);
    EXPECT_EQ(url->path, "/b");
}

}  // namespace
}  // namespace vantrel::http
