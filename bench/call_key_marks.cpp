// The call-key benchmark's look into the shell (bench/call_key_bench.sh): a script beside the
// page that notes where the call and QTH fields are, each key typed into them, and the frame in
// which the station panel first names the call that the call field holds. Each note is one line
// "<name> <wall-clock ms>" appended to the file named by VANTREL_BENCH_MARKS.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_probe.h"

namespace vantrel::desktop {
namespace {

// The script watches frames only for a while after each key, so that between bursts it adds
// nothing to the processes whose time the benchmark reads.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrelProbe;
  if (!channel) return;
  const note = (name, t) => channel.postMessage(name + ' ' + (performance.timeOrigin + t).toFixed(1));
  const call = () => document.querySelector('form.entry-form input');
  const qth = () => {
    for (const label of document.querySelectorAll('form.entry-form label')) {
      const head = label.firstElementChild;
      if (head && head.textContent.trim() === 'QTH') return label.querySelector('input');
    }
    return null;
  };
  const places = [['call', call], ['qth', qth]];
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
    else return;
    watch();
  }, true);
  addEventListener('DOMContentLoaded', watch);
  watch();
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
