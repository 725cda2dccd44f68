// The window benchmark's look into the shell (bench/window_bench.sh): a script beside the page
// that notes the first frame painted with each awaited part of the screen, and how long the
// operating screen takes from Enter to an empty, focused call field; the shell adds the moment
// its window was mapped. Each note is one line "<name> <wall-clock ms>" appended to the file
// named by VANTREL_BENCH_MARKS.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_probe.h"

namespace vantrel::desktop {
namespace {

// A part counts as painted in the frame after the one whose start first found it, so the time is
// that of the next animation frame. Times are the page's own clock on the wall-clock scale, so
// they compare with the shell's.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrelProbe;
  if (!channel) return;
  const note = (name, t) => channel.postMessage(name + ' ' + (performance.timeOrigin + t).toFixed(1));
  note('document', performance.now());
  const parts = [
    ['frame', '.topbar'],
    ['rows', '.recent-contacts tbody tr'],
    ['no-rows', '.recent-contacts .hint'],
    ['table', '.contact-table tbody tr, .empty-state'],
  ];
  const found = new Set();
  let seen = [];
  const call = () => document.querySelector('form.entry-form input');
  const ready = (input) => !!input && document.activeElement === input && input.value === '' && !input.matches(':disabled');
  let enter = null;
  let key = null;
  const placed = new Set();
  const places = [
    ['call', 'form.entry-form input'],
    ['language', '.language-button'],
    ['pl', '.language-options [lang="pl"]'],
    ['en', '.language-options [lang="en"]'],
  ];
  addEventListener('keydown', (event) => {
    const input = call();
    if (!input || event.target !== input) return;
    if (event.key === 'Enter') {
      enter = { at: event.timeStamp };
      note('enter', event.timeStamp);
    } else if (event.key.length === 1 && !enter) {
      key = { at: event.timeStamp, text: event.key.toUpperCase() };
    }
  }, true);
  addEventListener('pagehide', () => note('leave', performance.now()));
  addEventListener('DOMContentLoaded', () => note('parsed', performance.now()));
  new MutationObserver((changes, observer) => {
    if (!document.querySelector('.topbar')) return;
    note('mounted', performance.now());
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) note(entry.name, entry.startTime);
    }).observe({ type: 'paint', buffered: true });
  } catch (error) {}
  const frame = (now) => {
    for (const name of seen) note(name, now);
    seen = [];
    for (const [name, selector] of parts) {
      if (!found.has(name) && document.querySelector(selector)) {
        found.add(name);
        seen.push(name);
      }
    }
    if (enter && ready(call())) {
      enter = null;
      seen.push('ready');
    }
    const input = call();
    for (const [name, selector] of places) {
      const element = document.querySelector(selector);
      if (!element || placed.has(name) || element.matches(':disabled')) continue;
      // Where the bench clicks, as the operator would.
      const box = element.getBoundingClientRect();
      if (box.width === 0) continue;
      placed.add(name);
      note('at:' + name + ':' + Math.round(box.left + Math.min(20, box.width / 2)) + ',' + Math.round(box.top + box.height / 2), now);
    }
    if (key && input && input.value.toUpperCase().endsWith(key.text)) {
      note('keydown', key.at);
      key = null;
      seen.push('echo');
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})();
)JS";

void note(std::string_view text) {
    static const char* path = std::getenv("VANTREL_BENCH_MARKS");
    if (!path || !*path) return;
    std::string line(text);
    // The shell's own notes carry no time yet.
    if (line.find(' ') == std::string::npos) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, " %.1f", static_cast<double>(g_get_real_time()) / 1000.0);
        line += stamp;
    }
    if (std::FILE* out = std::fopen(path, "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

const PageProbe kProbe{kScript, note};

}  // namespace

const PageProbe* page_probe() { return &kProbe; }

}  // namespace vantrel::desktop
