// The window benchmarks' looks into the shell: a script beside the page whose notes go, each as
// one line "<name> <wall-clock ms>", to the file named by VANTREL_BENCH_MARKS; the shell adds the
// moment its window was mapped. A build picks one look:
//   - the window benchmark's (bench/window_bench.sh), by default: the first frame painted with
//     each awaited part of the screen, and how long the operating screen takes from Enter to an
//     empty, focused call field;
//   - the call-key benchmark's (bench/call_key_bench.sh), with VANTREL_CALL_KEY_LOOK defined:
//     where the call and QTH fields are, each key typed into them, and the frame in which the
//     station panel first names the call that the call field holds.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_probe.h"

namespace vantrel::desktop {
namespace {

// Both looks post their notes alike, from the top frame only. Times are the page's own clock on
// the wall-clock scale, so they compare with the shell's.
constexpr std::string_view kOpening = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrelProbe;
  if (!channel) return;
  const note = (name, t) => channel.postMessage(name + ' ' + (performance.timeOrigin + t).toFixed(1));
)JS";
constexpr std::string_view kClosing = R"JS(})();
)JS";

#if !defined(VANTREL_CALL_KEY_LOOK)
// A part counts as painted in the frame after the one whose start first found it, so the time is
// that of the next animation frame.
constexpr std::string_view kLook = R"JS(  note('document', performance.now());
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
)JS";
#else
// The script watches frames only for a while after each key, so that between bursts it adds
// nothing to the processes whose time the benchmark reads.
constexpr std::string_view kLook = R"JS(  const call = () => document.querySelector('form.entry-form input');
  const qth = () => {
    for (const label of document.querySelectorAll('form.entry-form label')) {
      const head = label.firstElementChild;
      if (head && head.textContent.trim() === 'QTH') return label.querySelector('input');
    }
    return null;
  };
  const labelled = (names) => () => {
    for (const label of document.querySelectorAll('form.entry-form label')) {
      const head = label.firstElementChild;
      if (head && names.includes(head.textContent.trim())) return label.querySelector('input');
    }
    return null;
  };
  const grid = labelled(['Lokator', 'Locator']);
  const places = [['call', call], ['qth', qth], ['grid', grid]];
  const placed = new Set();
  let shown = '';
  let watchUntil = 0;
  let watching = false;
  const frame = (now) => {
    for (const [name, find] of places) {
      const element = find();
      if (!element || placed.has(name) || element.matches(':disabled')) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0) continue;
      placed.add(name);
      note('at:' + name + ':' + Math.round(box.left + Math.min(20, box.width / 2)) + ',' + Math.round(box.top + box.height / 2), now);
    }
    const input = call();
    const typed = input ? input.value.trim().toUpperCase() : '';
    const identity = document.querySelector('.station-panel .station-identity > span:last-child');
    const named = identity ? identity.textContent.trim() : '';
    if (typed === '') shown = '';
    else if (named === typed && shown !== typed) {
      shown = typed;
      note('shown:' + typed, now);
    }
    if (placed.size < places.length || now < watchUntil) requestAnimationFrame(frame);
    else watching = false;
  };
  const watch = () => {
    watchUntil = performance.now() + 3000;
    if (!watching) {
      watching = true;
      requestAnimationFrame(frame);
    }
  };
  addEventListener('keydown', (event) => {
    if (event.key.length !== 1) return;
    if (event.target === call()) note('key:call', event.timeStamp);
    else if (event.target === qth()) note('key:qth', event.timeStamp);
    else if (event.target === grid()) note('key:grid', event.timeStamp);
    else return;
    watch();
  }, true);
  // What the station panel's path map shows, each time it changes: its own square, the other
  // station's square (or "~" and the country point the dashed path ends at) and the roughness;
  // "none" while it is hidden or not there.
  let path = '';
  const notePath = () => {
    const strip = document.querySelector('.station-panel .path-map');
    const now = strip && !strip.hidden && strip.dataset.from ? strip.dataset.from + ':' + strip.dataset.to + ':' + strip.dataset.rough : 'none';
    if (now === path) return;
    path = now;
    note('path:' + now, performance.now());
  };
  new MutationObserver(notePath).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-to', 'data-from', 'hidden'] });
  addEventListener('DOMContentLoaded', watch);
  watch();
)JS";
#endif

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

}  // namespace

const PageProbe* page_probe() {
    static const std::string script = std::string(kOpening) + std::string(kLook) + std::string(kClosing);
    static const PageProbe probe{script, note};
    return &probe;
}

}  // namespace vantrel::desktop
