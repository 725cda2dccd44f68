// Who may load in the window and reach the command bridge, and the page-side bridge script
// run in a real JavaScript engine (node) against a stand-in of WebKit's message channel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge_policy.h"
#include "bridge_script.h"

using namespace vantrel::desktop;

namespace {

TEST(BridgePolicy, OnlyTheAppsOwnPagesAreAccepted) {
    struct Case {
        const char* uri;
        bool accepted;
    };
    const Case cases[] = {
        {"vantrel://app/index.html", true},
        {"vantrel://app/", true},
        {"vantrel://app", true},
        {"vantrel://app/assets/index-x.js?v=1", true},
        {"vantrel://app#settings", true},
        {"vantrel://app?x", true},
        {"vantrel://app.evil/index.html", false},
        {"vantrel://app@evil/index.html", false},
        {"vantrel://app:8080/index.html", false},
        {"vantrel://apps/index.html", false},
        {"vantrel://evil/app/", false},
        {"vantrel:/app/index.html", false},
        {"VANTREL://app/index.html", false},
        {"vantrel://APP/index.html", false},
        {"https://app/index.html", false},
        {"http://127.0.0.1:1420/", false},
        {"file:///tmp/dropped.adi", false},
        {"about:blank", false},
        {"data:text/html,<script>1</script>", false},
        {"javascript:alert(1)", false},
        {"blob:vantrel://app/1234", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // One expected value serves both functions: in these cases a page that may load is also
        // one that may reach the bridge.
        EXPECT_EQ(bridge_accepts(c.uri), c.accepted) << c.uri;
        EXPECT_EQ(navigation_allowed(c.uri), c.accepted) << c.uri;
    }
}

TEST(BridgePolicy, PathsAndTypes) {
    EXPECT_EQ(asset_path("/"), "/index.html");
    EXPECT_EQ(asset_path(""), "/index.html");
    EXPECT_EQ(asset_path("/assets/a.js"), "/assets/a.js");
    EXPECT_EQ(content_type_for("/assets/index-CHqG51tI.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    EXPECT_EQ(content_type_for("/assets/LogMap.css"), "text/css");
    // The dot belongs to the directory, so the type must come from the last path segment alone.
    EXPECT_EQ(content_type_for("/assets.d/noextension"), "application/octet-stream");
    // The page is never kept: after an update it names other files.
    EXPECT_EQ(cache_control_for("/index.html"), "no-store");
    EXPECT_EQ(cache_control_for("/assets/index-CHqG51tI.js"), "max-age=31536000, immutable");
    // Long caching needs the whole "/assets/" segment; a path that only begins with the same
    // letters is not kept.
    EXPECT_EQ(cache_control_for("/assets.d/x.js"), "no-store");
    EXPECT_EQ(cache_control_for("/not-found"), "no-store");
}

TEST(BridgePolicy, PolicyListsItsDirectivesInOrder) {
    const std::string policy(kContentSecurityPolicy);
    const char* order[] = {"default-src 'self'", "connect-src ",    "img-src 'self' data:", "style-src 'self' 'unsafe-inline'",
                           "object-src 'none'",  "base-uri 'none'", "frame-src 'none'"};
    size_t at = 0;
    for (const char* directive : order) {
        const size_t found = policy.find(directive, at);
        ASSERT_NE(found, std::string::npos) << directive;
        // The next search starts where this directive was found, so one that stands earlier in the
        // policy is reported as missing.
        at = found;
    }
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(policy.find("script-src"), std::string::npos);  // scripts fall under 'self'
}

// Runs a script in node and returns all it printed. When the pipe cannot be opened the result is
// empty, which fails the callers' searches for expected text.
std::string run_node(const std::string& script) {
    // The process number keeps test programs that run side by side apart. Calls within one process
    // reuse the name, which works because each ends before the next begins.
    const auto path = std::filesystem::temp_directory_path() / ("vantrel-bridge-" + std::to_string(getpid()) + ".js");
    // The temporary stream is closed at the end of this statement, so the script is fully on disk
    // before node reads it.
    std::ofstream(path) << script;
    std::string output;
    // Standard error is folded into the output, so a script that throws shows its message in the
    // failed expectation.
    if (FILE* pipe = popen(("node " + path.string() + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return output;
}

bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

// A window of our own origin whose message channel answers like the shell does.
const char* kPrelude = R"JS(
globalThis.window = globalThis;
window.top = window;
globalThis.location = { protocol: 'vantrel:', host: 'app' };
const posted = [];
window.webkit = { messageHandlers: { vantrel: { postMessage(text) {
  posted.push(text);
  const { cmd, args } = JSON.parse(text);
  if (cmd === 'logbooks') return Promise.resolve(JSON.stringify({ ok: [{ id: 'main' }] }));
  return Promise.resolve(JSON.stringify({ err: 'Command ' + cmd + ' not allowed by ACL' }));
} } } };
)JS";

TEST(BridgeScript, InvokeListenAndEmitInAJavaScriptEngine) {
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    std::string script = kPrelude;
    // The order of the pieces matters: the window, location and message channel must exist before
    // the bridge script looks at them, and the test body after it needs the finished bridge.
    script += kBridgeScript;
    script += R"JS(
(async () => {
  const out = [];
  const bridge = window.__VANTREL__;
  out.push('desktop=' + bridge.desktop);
  out.push('ok=' + JSON.stringify(await bridge.invoke('logbooks')));
  try { await bridge.invoke('frobnicate', { a: 1 }); } catch (e) { out.push('err=' + typeof e + ':' + e); }
  out.push('posted=' + posted[1]);
  const seen = [];
  const unlisten = await bridge.listen('vantrel-progress', (event) => seen.push(event));
  await bridge.listen('vantrel-changed', (event) => seen.push(event));
)JS";
    // The note carries a quote, a closing script tag and an escaped line separator, three things
    // that can break text placed inside a script.
    script += "  " + emit_script("vantrel-progress", R"({"stage":"save","note":"a\"b</script>\u2028"})") + "\n";
    // The window numbers its change notices; a notice without a number still arrives as null.
    script += "  " + emit_script("vantrel-changed", R"({"notice":7})") + "\n";
    script += "  " + emit_script("vantrel-changed", "null") + "\n";
    // The progress listener is gone by now, so this second event must leave no trace in the list,
    // nor may the next one, which has no listener at all.
    script += "  unlisten();\n  " + emit_script("vantrel-progress", "{}") + "\n";
    script += "  " + emit_script("vantrel-other", "1") + "\n";
    script += R"JS(
  out.push('seen=' + JSON.stringify(seen));
  try { window.__VANTREL__ = null; } catch (e) {}
  out.push('kept=' + (window.__VANTREL__ === bridge));
  console.log(out.join('\n'));
})();
)JS";
    const std::string output = run_node(script);
    EXPECT_NE(output.find("desktop=true"), std::string::npos) << output;
    EXPECT_NE(output.find(R"(ok=[{"id":"main"}])"), std::string::npos) << output;
    // A refusal must reject with the bare text: typeof gives "string", not an Error object.
    EXPECT_NE(output.find("err=string:Command frobnicate not allowed by ACL"), std::string::npos) << output;
    // The message at index 1 is the refused command, since "logbooks" was posted first.
    EXPECT_NE(output.find(R"(posted={"cmd":"frobnicate","args":{"a":1}})"), std::string::npos) << output;
    // The search stops before the line separator, because JSON.stringify writes that character raw
    // and not as the escape that was sent.
    EXPECT_NE(output.find(R"(seen=[{"event":"vantrel-progress","payload":{"stage":"save","note":"a\"b</script>)"),
              std::string::npos)
        << output;
    // The closing bracket is part of the search: it shows that the null notice is the last event
    // seen, so nothing sent after unlisten was added.
    EXPECT_NE(output.find(R"({"event":"vantrel-changed","payload":null}])"), std::string::npos) << output;
    EXPECT_NE(output.find(R"({"event":"vantrel-changed","payload":{"notice":7}})"), std::string::npos) << output;
    // Whether the assignment throws or is silently ignored, the page must still hold the same
    // bridge object.
    EXPECT_NE(output.find("kept=true"), std::string::npos) << output;
}

TEST(BridgeScript, StaysOutOfForeignPagesAndSubframes) {
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    // Each setup spoils one condition and leaves the other two intact: the scheme, the host, or
    // being the top frame. It runs after the prelude and before the bridge script, which must find
    // the change in place.
    for (const char* setup : {"globalThis.location = { protocol: 'https:', host: 'app' };",
                              "globalThis.location = { protocol: 'vantrel:', host: 'evil' };", "window.top = {};"}) {
        std::string script = kPrelude;
        script += setup;
        script += kBridgeScript;
        script += "\nconsole.log('bridge=' + typeof window.__VANTREL__);\n";
        // typeof does not throw for a missing property, so this line is printed only if the bridge
        // script itself ran through without an error.
        EXPECT_NE(run_node(script).find("bridge=undefined"), std::string::npos) << setup;
    }
}

}  // namespace
