// The window stress test's program (window_stress_e2e.sh): the shell with the stand-in backend and
// a script beside the page that, on its first load, starts a long task and a burst of requests
// and reloads the page while they are answered, then, on the second load, sends thousands of
// quick requests while a long task raises change and progress notices, and writes what came
// back to the file named by VANTREL_STRESS_REPORT. Its backend's stop hangs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "backend_port.h"
#include "fake_backend.h"
#include "page_probe.h"

namespace vantrel::desktop {
namespace {

uint64_t number_arg(const json::Value& request, std::string_view key, uint64_t fallback) {
    const json::Value* v = request.find(key);
    return v && v->type == json::Type::U64 ? v->u64 : fallback;
}

// The stand-in with two more requests: "notices" {count, every_ms, from} raises that many change
// and progress notices from its worker, numbered on from `from`, a pause between each; "hold"
// {ms} only takes its time.
class StressBackend : public FakeBackend {
public:
    json::Value desktop_request(const json::Value& args) override {
        const json::Value* request = args.find("request");
        const json::Value* command = request && request->is_object() ? request->find("command") : nullptr;
        if (command && command->is_string() && command->str == "notices") {
            const uint64_t count = number_arg(*request, "count", 1000);
            const uint64_t from = number_arg(*request, "from", 1);
            const auto pause = std::chrono::milliseconds(number_arg(*request, "every_ms", 1));
            for (uint64_t i = from; i < from + count; ++i) {
                const ChangedCallback changed = changed_callback();
                const ProgressCallback progress = progress_callback();
                if (changed) changed(i);
                if (progress) {
                    json::Value p = json::Value::object();
                    p.add("done", json::Value::from_u64(i));
                    p.add("total", json::Value::from_u64(count));
                    progress(std::move(p));
                }
                std::this_thread::sleep_for(pause);
            }
            return json::Value::from_u64(count);
        }
        if (command && command->is_string() && command->str == "hold") {
            std::this_thread::sleep_for(std::chrono::milliseconds(number_arg(*request, "ms", 100)));
            return json::Value::null();
        }
        return FakeBackend::desktop_request(args);
    }
    // A stop that hangs, as a logbook's whose listener waits for its store: the window must go
    // at once all the same, and the program end within its bound.
    void shutdown() override {
        FakeBackend::shutdown();
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }
};

constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'vantrel:') return;
  const probe = window.webkit.messageHandlers.vantrelProbe;
  const say = (text) => probe.postMessage(text);
  const bridge = window.__VANTREL__;
  if (!bridge) { say('fail: no bridge'); return; }
  const request = (body) => bridge.invoke('desktop_request', { request: body });
  const loads = Number(sessionStorage.getItem('stress-loads') || '0') + 1;
  sessionStorage.setItem('stress-loads', String(loads));
  if (loads === 1) {
    // Replies still on their way when their page goes: the shell answers into a page that is gone.
    // Its notices, numbered from 100000 on, may still come after the reload.
    request({ command: 'notices', count: 400, every_ms: 1, from: 100000 }).catch(() => {});
    request({ command: 'hold', ms: 300 }).catch(() => {});
    for (let i = 0; i < 1500; i++) request({ command: 'snapshot' }).catch(() => {});
    setTimeout(() => location.reload(), 30);
    return;
  }
  const run = async () => {
    let changes = 0;
    let progress = 0;
    await bridge.listen('vantrel-changed', (e) => { if (e.payload.notice <= 1500) changes++; });
    await bridge.listen('vantrel-progress', (e) => { if (e.payload.total === 1500) progress++; });
    const started = Date.now();
    const long = request({ command: 'notices', count: 1500, every_ms: 2 });
    const held = request({ command: 'hold', ms: 1500 });
    let answered = 0;
    let wrong = 0;
    for (let round = 0; round < 20; round++) {
      const batch = [];
      for (let i = 0; i < 200; i++) {
        batch.push(request({ command: 'snapshot' }).then((r) => { if (r && r.logbook && r.logbook.id === 'main') answered++; else wrong++; },
                                                          () => { wrong++; }));
      }
      // Refused and inline commands, answered at once on the UI thread, between the tasks.
      batch.push(bridge.invoke('no_such_command', {}).then(() => { wrong++; }, () => { answered++; }));
      batch.push(bridge.invoke('set_theme', { theme: round % 2 ? 'dark' : 'light' }).then(() => { answered++; }, () => { wrong++; }));
      batch.push(request({ command: 'nope' }).then(() => { wrong++; }, () => { answered++; }));
      await Promise.all(batch);
    }
    const raised = await long;
    await held;
    // The last notices may still be on their way to the page.
    for (let i = 0; i < 100 && changes < raised; i++) await new Promise((r) => setTimeout(r, 50));
    say(`done answered=${answered} wrong=${wrong} changes=${changes} progress=${progress} raised=${raised} ms=${Date.now() - started}`);
  };
  run().catch((error) => say('fail: ' + String(error && error.message || error)));
})();
)JS";

void note(std::string_view text) {
    const char* path = std::getenv("VANTREL_STRESS_REPORT");
    if (!path) return;
    if (FILE* out = std::fopen(path, "a")) {
        std::fprintf(out, "%.*s\n", static_cast<int>(text.size()), text.data());
        std::fclose(out);
    }
}

const PageProbe kProbe{kScript, note};

}  // namespace

std::unique_ptr<BackendPort> open_backend(const std::string&) { return std::make_unique<StressBackend>(); }

const PageProbe* page_probe() { return &kProbe; }

}  // namespace vantrel::desktop
