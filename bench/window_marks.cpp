// The window benchmarks' looks into the shell: a script beside the page whose notes go, each as
// one line "<name> <wall-clock ms>", to the file named by VANTREL_BENCH_MARKS; the shell adds the
// moment its window was mapped. A build picks one look:
//   - the window benchmark's (bench/window_bench.sh, bench/busy_times_bench.sh), by default: the
//     first frame painted with each awaited part of the screen, how long the operating screen
//     takes from Enter to an empty, focused call field, and the frame in which a row opened in
//     the side editor shows its call in the focused call field;
//   - the call-key benchmark's (bench/call_key_bench.sh), with VANTREL_CALL_KEY_LOOK defined:
//     where the call and QTH fields are, each key typed into them, and the frame in which the
//     station panel first names the call that the call field holds;
//   - the map walk's (bench/map_walk_bench.sh --window with VANTREL_MAP_WALK_PROFILE), with
//     VANTREL_MAP_LOOK defined: the road from the map tab's key to its first places.
#include <glib.h>
#if defined(VANTREL_CALL_KEY_LOOK)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#endif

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
  // Notes that wait in the page and go together, one message, a pause after the last.
  const batched = (pause) => {
    const waiting = [];
    let sending = 0;
    return (name, t) => {
      waiting.push(name + ' ' + (performance.timeOrigin + t).toFixed(1));
      clearTimeout(sending);
      sending = setTimeout(() => {
        channel.postMessage(waiting.join('\n'));
        waiting.length = 0;
      }, pause);
    };
  };
)JS";
constexpr std::string_view kClosing = R"JS(})();
)JS";

#if defined(VANTREL_MAP_LOOK)
// The map walk's look (bench/map_walk_bench.sh with VANTREL_MAP_WALK_PROFILE): from a key or
// click on the table's tabs, when the map_rows request left and its reply was parsed, when the
// renderer's workers were made and each of their messages came, the frames the page's thread
// held back by 40 ms or more, when the first squares' own layer was drawn and when the frame
// showing it began, when the canvas came and when the map said its first places were drawn. Its
// notes go together a moment after the last, not one message each.
constexpr std::string_view kLook = R"JS(  const later = batched(300);
  let watching = false;
  let messages = 0;
  const start = (event) => {
    const target = event.target;
    if (!(target instanceof Element) || !target.closest('.table-tabs')) return;
    later('tab', event.timeStamp);
    messages = 0;
    if (!watching) {
      watching = true;
      let last = performance.now();
      let until = Infinity;
      const frame = (now) => {
        if (now - last >= 40) later('held:' + Math.round(now - last), now);
        last = now;
        const first = document.querySelector('.map-canvas canvas.map-first');
        if (first && !first.hidden && !first.dataset.noted) {
          first.dataset.noted = '1';
          later('first-layer', now);
        }
        const canvas = document.querySelector('.map-canvas');
        if (canvas && canvas.dataset.firstPlaces && until === Infinity) {
          later('first-places:' + canvas.dataset.firstPlaces, now);
          until = now + 3000;
        }
        if (now < until) requestAnimationFrame(frame);
        else watching = false;
      };
      requestAnimationFrame(frame);
    }
  };
  addEventListener('keydown', start, true);
  addEventListener('click', start, true);
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    const text = stringify.call(this, value, ...rest);
    if (value && value.cmd && value.args && value.args.request && value.args.request.command === 'map_rows') later('asked', performance.now());
    return text;
  };
  const parse = JSON.parse;
  JSON.parse = function (text, ...rest) {
    if (typeof text !== 'string' || text.length < 100000) return parse.call(this, text, ...rest);
    const started = performance.now();
    const value = parse.call(this, text, ...rest);
    later('reply:' + text.length, started);
    later('parsed', performance.now());
    return value;
  };
  const Plain = window.Worker;
  window.Worker = function (...args) {
    const worker = new Plain(...args);
    later('worker', performance.now());
    worker.addEventListener('message', (event) => {
      if (messages++ < 400) later('message:' + ((event.data && event.data.type) || '?'), performance.now());
    });
    return worker;
  };
  window.Worker.prototype = Plain.prototype;
  new MutationObserver(() => {
    const canvas = document.querySelector('.map-canvas canvas.maplibregl-canvas');
    if (canvas && !canvas.dataset.probed) {
      canvas.dataset.probed = '1';
      later('canvas', performance.now());
    }
    // The first squares' layer drawn and shown, in the task that drew it (the frame that shows
    // it begins at "first-layer").
    const first = document.querySelector('.map-canvas canvas.map-first');
    if (first && !first.hidden && !first.dataset.drawnNoted) {
      first.dataset.drawnNoted = '1';
      later('layer-drawn', performance.now());
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
)JS";
#elif !defined(VANTREL_CALL_KEY_LOOK)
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
  const placed = new Map();
  const places = [
    ['call', 'form.entry-form input'],
    ['language', '.language-button'],
    ['pl', '.language-options [lang="pl"]'],
    ['en', '.language-options [lang="en"]'],
    // The log's navigation button and the first rows of its table, where a row is opened.
    ['log', '.topbar nav .nav-item:nth-child(2)'],
    ['row1', '.contact-table tbody tr.clickable:nth-child(1) td.cell-time'],
    ['row2', '.contact-table tbody tr.clickable:nth-child(2) td.cell-time'],
    ['row3', '.contact-table tbody tr.clickable:nth-child(3) td.cell-time'],
    ['row4', '.contact-table tbody tr.clickable:nth-child(4) td.cell-time'],
    ['row5', '.contact-table tbody tr.clickable:nth-child(5) td.cell-time'],
  ];
  // The side editor counts as shown in the frame where its call field holds the contact's call
  // and has the focus: "editor:<call>"; "editor:" when it is gone again. A press on a row is
  // noted with the moment the page got it, "row-press".
  const sideCall = () => document.querySelector('aside.correction-panel label.edit-call input');
  let sideShown = '';
  addEventListener('mousedown', (event) => {
    const target = event.target;
    if (target && target.closest && target.closest('.contact-table tbody tr.clickable')) note('row-press', event.timeStamp);
  }, true);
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
  // A language chosen in the menu: the click, then the first frame whose language button names
  // it and the first with the busy note empty again. The choice outlives a reload of the page.
  addEventListener('click', (event) => {
    const option = event.target instanceof Element && event.target.closest('.language-options [lang]');
    if (!option) return;
    note('choose', event.timeStamp);
    try { sessionStorage.setItem('vantrel.bench.language', option.getAttribute('lang')); } catch (error) {}
  }, true);
  const chosen = () => { try { return sessionStorage.getItem('vantrel.bench.language'); } catch (error) { return null; } };
  let shownSeen = false;
  const languageShown = () => {
    const language = chosen();
    const button = document.querySelector('.language-button');
    return !!language && !!button && button.textContent.includes(language.toUpperCase());
  };
  const settled = () => { const busy = document.querySelector('.busy-note'); return !!busy && busy.textContent.trim() === ''; };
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
        // The language the frame came in, so a benchmark knows which one to change to.
        if (name === 'frame') seen.push('lang:' + document.documentElement.lang);
      }
    }
    if (chosen() && !shownSeen && languageShown()) {
      shownSeen = true;
      seen.push('shown');
    }
    if (shownSeen && settled()) {
      try { sessionStorage.removeItem('vantrel.bench.language'); } catch (error) {}
      shownSeen = false;
      seen.push('settled');
    }
    const side = sideCall();
    const sideNow = side && document.activeElement === side ? side.value : '';
    if (sideNow !== sideShown && (sideNow !== '' || !side)) {
      sideShown = sideNow;
      seen.push('editor:' + sideNow);
    }
    if (enter && ready(call())) {
      enter = null;
      seen.push('ready');
    }
    const input = call();
    for (const [name, selector] of places) {
      const element = document.querySelector(selector);
      if (!element || element.matches(':disabled')) continue;
      // Where the bench clicks, as the operator would; again when it moved (the top bar's
      // buttons move over once the logbook's menu comes in).
      const box = element.getBoundingClientRect();
      if (box.width === 0) continue;
      const at = Math.round(box.left + Math.min(20, box.width / 2)) + ',' + Math.round(box.top + box.height / 2);
      if (placed.get(name) === at) continue;
      placed.set(name, at);
      note('at:' + name + ':' + at, now);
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
// The look must cost the page next to nothing while keys are typed, since its work counts in what
// a key costs and the bare field has no look: its notes wait in the page and go to the shell
// together a moment after the last (not one message a key), and it watches no frames while the
// page stands still, only the first frame after the station panel, the path map or the entry's
// buttons changed. The keys themselves change none of what it observes.
constexpr std::string_view kLook = R"JS(  const later = batched(150);
  const call = () => document.querySelector('form.entry-form input');
  const labelled = (names) => () => {
    for (const label of document.querySelectorAll('form.entry-form label')) {
      const head = label.firstElementChild;
      if (head && names.includes(head.textContent.trim())) return label.querySelector('input');
    }
    return null;
  };
  const qth = labelled(['QTH']);
  const grid = labelled(['Lokator', 'Locator']);
  // Every field of the entry by its place (field0 the call … the note), the clear button and
  // the save button, for the window checks of bench/entry_window_check.sh.
  const entryField = (i) => () => document.querySelectorAll('form.entry-form .contact-fields :is(input, textarea)')[i] || null;
  const bottom = (selector) => () => document.querySelector('form.entry-form .entry-bottom ' + selector);
  const places = [['call', call], ['qth', qth], ['grid', grid], ['clear', bottom('button:nth-child(2)')], ['save', bottom('button[type=submit]')]];
  for (let i = 0; i < 7; i++) places.push(['field' + i, entryField(i)]);
  // The fields, known once placed: a key's target is compared with these, not looked up.
  const found = new Map();
  // The save button's box (left,top,width,height) and the clear button's text, each time they
  // change.
  let saveNoted = '';
  const noteSave = (now) => {
    const save = bottom('button[type=submit]')();
    const clear = bottom('button:nth-child(2)')();
    if (!save || !clear) return;
    const box = save.getBoundingClientRect();
    const text = [box.left, box.top, box.width, box.height].map(Math.round).join(',') + ':' + clear.innerText.trim().replace(/\s+/g, '_');
    if (text === saveNoted) return;
    saveNoted = text;
    later('save:' + text, now);
  };
  // The contacts waiting below the entry (each line's text, words joined by "_", lines by "|",
  // "-" for none) with the place of the first one's restore button, and the call the entry
  // holds, each time one of them changes: "held:<lines>:<x,y>:<call>". What a press where a
  // button was did is read from these (desktop/tests/refused_contact_e2e.sh).
  let heldNoted = '';
  const noteHeld = (now) => {
    const lines = Array.from(document.querySelectorAll('form.entry-form .held-contacts li'));
    const texts = lines.map((line) => line.innerText.trim().replace(/\s+/g, '_')).join('|') || '-';
    const button = lines.length ? lines[0].querySelector('button') : null;
    const box = button ? button.getBoundingClientRect() : null;
    const at = box ? Math.round(box.left + box.width / 2) + ',' + Math.round(box.top + box.height / 2) : '-';
    const input = call();
    const text = texts + ':' + at + ':' + (input ? input.value : '');
    if (text === heldNoted) return;
    heldNoted = text;
    later('held:' + text, now);
  };
  // The top bar's language menu, where a check chooses the interface language: noted as it
  // comes and moves, in the frames watched anyway (its options come with a change observed).
  const menu = [['language', '.language-button'], ['pl', '.language-options [lang="pl"]'], ['en', '.language-options [lang="en"]']];
  const menuPlaced = new Map();
  const noteMenu = (now) => {
    for (const [name, selector] of menu) {
      const element = document.querySelector(selector);
      const box = element ? element.getBoundingClientRect() : null;
      if (!box || box.width === 0) continue;
      const at = Math.round(box.left + box.width / 2) + ',' + Math.round(box.top + box.height / 2);
      if (menuPlaced.get(name) === at) continue;
      menuPlaced.set(name, at);
      later('at:' + name + ':' + at, now);
    }
  };
  // The way to a file the page takes in (the Programs tab, Add program, the file's button) where
  // the bench presses, each time it moves, and what the dialog then says: "file-alert:<text>" for
  // a refusal and "file-chosen:<text>" for a file taken, words joined by "_"
  // (desktop/tests/file_choice_e2e.sh).
  const byText = (selector, texts) => () => {
    for (const element of document.querySelectorAll(selector)) if (texts.includes(element.textContent.trim())) return element;
    return null;
  };
  const fileWay = [
    ['programs', byText('nav button', ['Programy', 'Programs'])],
    ['add-program', () => {
      for (const element of document.querySelectorAll('.programs-page button[aria-label]'))
        if (['Dodaj program', 'Add program'].includes(element.getAttribute('aria-label'))) return element;
      return null;
    }],
    ['file-choose', () => document.querySelector('.add-program button.file-choose')],
  ];
  const filePlaced = new Map();
  const fileSaid = new Map();
  const noteFiles = (now) => {
    for (const [name, find] of fileWay) {
      const element = find();
      const box = element ? element.getBoundingClientRect() : null;
      if (!box || box.width === 0 || element.matches(':disabled')) continue;
      const at = Math.round(box.left + box.width / 2) + ',' + Math.round(box.top + box.height / 2);
      if (filePlaced.get(name) === at) continue;
      filePlaced.set(name, at);
      later('at:' + name + ':' + at, now);
    }
    for (const [name, selector] of [['file-alert', '.add-program [role="alert"]'], ['file-chosen', '.add-program p.hint']]) {
      const element = document.querySelector(selector);
      const text = element ? element.textContent.trim().replace(/\s+/g, '_') : '';
      if (!text || fileSaid.get(name) === text) continue;
      fileSaid.set(name, text);
      later(name + ':' + text, now);
    }
  };
  const placed = new Set();
  let shown = '';
  // Until every place is found, each frame; afterwards one frame after each change observed.
  const frame = (now) => {
    for (const [name, find] of places) {
      if (placed.has(name)) continue;
      const element = find();
      // A field once it takes keys; the clear button, off until something is typed, at once.
      if (!element || (element.matches(':disabled') && element.localName !== 'button')) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0) continue;
      placed.add(name);
      found.set(name, element);
      later('at:' + name + ':' + Math.round(box.left + Math.min(20, box.width / 2)) + ',' + Math.round(box.top + box.height / 2), now);
    }
    noteSave(now);
    noteHeld(now);
    noteMenu(now);
    noteFiles(now);
    const input = found.get('call') || call();
    const typed = input ? input.value.trim().toUpperCase() : '';
    const identity = document.querySelector('.station-panel .station-identity > span:last-child');
    const named = identity ? identity.textContent.trim() : '';
    if (typed === '') shown = '';
    else if (named === typed && shown !== typed) {
      shown = typed;
      later('shown:' + typed, now);
    }
    notePath(now);
    framed = false;
    if (placed.size < places.length) lookAgain();
  };
  let framed = false;
  const lookAgain = () => {
    if (framed) return;
    framed = true;
    requestAnimationFrame(frame);
  };
  // What the station panel's path map shows, each time it changes: its own square, the other
  // station's square (or "~" and the country point the dashed path ends at) and the roughness;
  // "none" while it is hidden or not there.
  let path = '';
  const notePath = (now) => {
    const strip = document.querySelector('.station-panel .path-map');
    const seen = strip && !strip.hidden && strip.dataset.from ? strip.dataset.from + ':' + strip.dataset.to + ':' + strip.dataset.rough : 'none';
    if (seen === path) return;
    path = seen;
    later('path:' + seen, now);
  };
  // The panel naming a call, the map and the buttons' labels change the tree or these
  // attributes; a key changes only its input's value and attributes of its own.
  new MutationObserver(lookAgain).observe(document, {
    subtree: true, childList: true, characterData: true, attributes: true,
    attributeFilter: ['class', 'disabled', 'hidden', 'data-to', 'data-from', 'data-rough'],
  });
  // A press may arm the clear button, which falls back after 4 s by a change observed above.
  const fieldOf = (target) => {
    for (let i = 0; i < 7; i++) if (found.get('field' + i) === target) return i;
    return Array.prototype.indexOf.call(document.querySelectorAll('form.entry-form .contact-fields :is(input, textarea)'), target);
  };
  // The moments a press and each key were made, and when the page got them.
  addEventListener('mousedown', (event) => {
    later('pressed:' + fieldOf(event.target) + ':' + (performance.now() - event.timeStamp).toFixed(1), event.timeStamp);
    lookAgain();
  }, true);
  addEventListener('keydown', (event) => {
    const target = event.target;
    later('struck:' + fieldOf(target) + ':' + (performance.now() - event.timeStamp).toFixed(1), event.timeStamp);
    if (event.key.length !== 1) return;
    if (target === found.get('call')) later('key:call', event.timeStamp);
    else if (target === found.get('qth')) later('key:qth', event.timeStamp);
    else if (target === found.get('grid')) later('key:grid', event.timeStamp);
  }, true);
  addEventListener('DOMContentLoaded', lookAgain);
  lookAgain();
)JS";
#endif

void write_note(std::string_view text);

#if defined(VANTREL_CALL_KEY_LOOK)
// The floor a key is measured against, in the same run: a second window of the same size with a
// web view of the same settings (so the same compositing mode) holding one bare <input>, titled
// kBareTitle. And for both views what GTK redraws of them: each view's drawn pixels and draws
// so far, noted as "damage:<view>:<draws>:<pixels>" twice a second while they change.
constexpr const char* kBareTitle = "vantrel-bare-field";
constexpr const char* kBarePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;font:16px sans-serif"><input id="bare" autofocus
style="position:fixed;left:20px;top:20px;width:260px;height:28px;font:inherit"></body></html>)HTML";

struct Damage {
    const char* name;
    unsigned long long draws = 0;
    unsigned long long pixels = 0;
    unsigned long long noted = ~0ULL;
};
Damage main_damage{"main"};
Damage bare_damage{"bare"};

gboolean count_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* damage = static_cast<Damage*>(data);
    ++damage->draws;
    // VANTREL_BENCH_DRAWS=1 also notes where each draw falls, its bounds and then its first
    // rectangles: "drawn:<view>:<x>,<y>,<w>,<h>;<x>,<y>,<w>,<h>…". The bounds alone of two small
    // changes far apart read as one large one.
    static const bool each = std::getenv("VANTREL_BENCH_DRAWS") != nullptr;
    auto box = [](double x, double y, double w, double h) {
        return std::to_string(static_cast<long>(x)) + "," + std::to_string(static_cast<long>(y)) + "," +
               std::to_string(static_cast<long>(w)) + "," + std::to_string(static_cast<long>(h));
    };
    std::string where;
    if (each) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        where = "drawn:" + std::string(damage->name) + ":" + box(x1, y1, x2 - x1, y2 - y1);
    }
    if (cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr)) {
        if (list->status == CAIRO_STATUS_SUCCESS)
            for (int i = 0; i < list->num_rectangles; ++i) {
                const cairo_rectangle_t& r = list->rectangles[i];
                damage->pixels += static_cast<unsigned long long>(r.width * r.height);
                if (each && i < 12) where += ";" + box(r.x, r.y, r.width, r.height);
            }
        cairo_rectangle_list_destroy(list);
    }
    if (each) write_note(where);
    return FALSE;
}

gboolean note_damage(gpointer) {
    for (Damage* d : {&main_damage, &bare_damage}) {
        if (d->noted == d->pixels + d->draws) continue;
        d->noted = d->pixels + d->draws;
        write_note("damage:" + std::string(d->name) + ":" + std::to_string(d->draws) + ":" + std::to_string(d->pixels));
    }
    return G_SOURCE_CONTINUE;
}

WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_BIN(widget)) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    return child ? find_view(child) : nullptr;
}

// Once, when the program's window is first mapped.
void open_bare_window() {
    static bool opened = false;
    if (opened) return;
    WebKitWebView* main_view = nullptr;
    GtkWindow* main_window = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !main_view; item = item->next) {
        main_view = find_view(GTK_WIDGET(item->data));
        if (main_view) main_window = GTK_WINDOW(item->data);
    }
    g_list_free(windows);
    if (!main_view) return;
    opened = true;
    g_signal_connect(main_view, "draw", G_CALLBACK(count_draw), &main_damage);
    gint width = 0, height = 0;
    gtk_window_get_size(main_window, &width, &height);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kBareTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", webkit_web_view_get_settings(main_view), nullptr));
    g_signal_connect(view, "draw", G_CALLBACK(count_draw), &bare_damage);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kBarePage, "about:blank");
    gtk_widget_show_all(window);
    // The program's window stays in front until the bench asks for the bare one.
    gtk_window_present(main_window);
    g_timeout_add(500, note_damage, nullptr);
}
#endif

// The call-key look sends its notes several lines at a time.
void note(std::string_view text) {
#if defined(VANTREL_CALL_KEY_LOOK)
    if (text == "window") open_bare_window();
#endif
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        write_note(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void write_note(std::string_view text) {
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
