// The built page in Debian's chromium, served under the shell's security policy, with a bridge
// that forwards every command to a real request runner over a fresh data folder.
import { createSocket } from 'node:dgram';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';
import { DICTIONARY } from '../src/language';
import { RequestProcess } from './request_process';

const CHROMIUM = '/usr/bin/chromium';
const dist = resolve(process.env.VANTREL_DIST_DIR || join(__dirname, '..', 'dist'));
export const REQUEST = resolve(process.env.VANTREL_REQUEST || join(__dirname, '..', '..', 'build', 'vantrel-request'));
// tools/setup.sh installs chromium: without it every browser test would pass by skipping, so its
// absence fails the file. So does a page or runner the build named (VANTREL_DIST_DIR,
// VANTREL_REQUEST) that is not there; a by-hand run before the first build still skips.
const unusable = [
  existsSync(CHROMIUM) ? '' : `${CHROMIUM} is missing: run tools/setup.sh`,
  process.env.VANTREL_DIST_DIR && !existsSync(join(dist, 'index.html')) ? `no built page in ${dist}` : '',
  process.env.VANTREL_REQUEST && !existsSync(REQUEST) ? `no request runner at ${REQUEST}` : '',
].filter((reason) => reason);
if (unusable.length) throw new Error(`browser test cannot run: ${unusable.join('; ')}`);
export const browserReady = existsSync(join(dist, 'index.html')) && existsSync(REQUEST);
if (!browserReady) console.warn(`browser test skipped: needs a built page in ${dist} and ${REQUEST}`);

// The policy the desktop shell sends with its pages, read from the shell's own header, so that the
// page is tried under exactly that policy.
export function shellPolicy(header: string): string {
  const start = header.indexOf('kContentSecurityPolicy =');
  const end = header.indexOf(';\n', start);
  if (start < 0 || end < 0) throw new Error('desktop/bridge_policy.h names no kContentSecurityPolicy');
  const pieces = [...header.slice(start, end).matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  if (!pieces.length || pieces.some((piece) => piece.includes('\\'))) throw new Error('kContentSecurityPolicy is not plain text');
  return pieces.join('');
}
const POLICY = shellPolicy(readFileSync(join(__dirname, '..', '..', 'desktop', 'bridge_policy.h'), 'utf8'));

// The caching the shell sends with each file, read from its own rule (cache_control_for): the
// files under one folder kept, everything else asked for anew.
function shellCaching(source: string): (path: string) => string {
  const rule = /cache_control_for\(std::string_view path\) \{\s*return path\.rfind\("([^"]+)", 0\) == 0 \? "([^"]+)" : "([^"]+)";\s*\}/.exec(source);
  if (!rule) throw new Error('desktop/bridge_policy.cpp: cache_control_for is not the one rule this test reads');
  const [, folder, kept, fresh] = rule;
  return (path) => (path.startsWith(folder) ? kept : fresh);
}
const cacheControl = shellCaching(readFileSync(join(__dirname, '..', '..', 'desktop', 'bridge_policy.cpp'), 'utf8'));

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// The page's side of the bridge. Everything goes to __vantrelForward, answered by the runner,
// except pick_recovery: until the file pickers exist it answers window.__pickRecovery (a path
// the test prepared, or null). __vantrelEmit hands the runner's notifications to the page.
export const SHIM = `
  window.__calls = [];
  const listeners = new Map();
  let next = 1;
  window.__VANTREL__ = {
    desktop: true,
    invoke(cmd, args) {
      args = args === undefined ? {} : args;
      window.__calls.push({ cmd, args, at: performance.now() });
      if (cmd === 'pick_recovery') return Promise.resolve(window.__pickRecovery ?? null);
      return window.__vantrelForward(cmd, args).then((answer) => {
        if ('ok' in answer) return answer.ok;
        throw answer.err;
      });
    },
    listen(event, handler) {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => listeners.get(event).delete(id));
    },
  };
  window.__vantrelEmit = (event, payload) => {
    for (const handler of Array.from((listeners.get(event) || new Map()).values())) handler({ event, payload });
  };
`;

// Types as an operator does, one key every 25 ms with no pause, with the page's keyboard: texts
// key by key, and the named keys as they are.
const NAMED_KEYS = new Set(['Enter', 'Tab', 'Home', 'End', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Backspace', 'Escape']);
export async function typeRun(page: Page, ...parts: string[]) {
  for (const part of parts) {
    for (const key of NAMED_KEYS.has(part) ? [part] : [...part]) {
      await page.keyboard.press(key);
      await new Promise((done) => setTimeout(done, 25));
    }
  }
}

// A free UDP port on loopback, for a runner's discovery to bind or aim at.
// Waits for the page's settled mark (<html data-settled>): no command on its way, no read waiting
// to go, what the replies brought drawn. A frame first, so that what a press has just started
// has taken the mark off. A check that nothing more comes makes it after this.
export async function settled(page: Page): Promise<void> {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  await page.locator('html[data-settled]').waitFor({ state: 'attached' });
}

export async function udpPort(): Promise<number> {
  const socket = createSocket('udp4');
  await new Promise<void>((done) => socket.bind(0, '127.0.0.1', done));
  const port = socket.address().port;
  socket.close();
  return port;
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

export class BrowserHarness {
  private server?: Server;
  origin = '';
  private browser?: Browser;
  private contexts: BrowserContext[] = [];
  private runners: RequestProcess[] = [];

  // `webgl` gives the browser SwiftShader's WebGL; `args` are added to its command line; `root`
  // serves another built page than the program's.
  async start(options: { webgl?: boolean; args?: string[]; root?: string } = {}) {
    const served = options.root ? resolve(options.root) : dist;
    // Each file is read once: every page of the file loads the same built page again.
    const files = new Map<string, Buffer | null>();
    this.server = createServer((request, response) => {
      const path = new URL(request.url ?? '/', 'http://localhost').pathname;
      const file = normalize(join(served, path === '/' ? 'index.html' : path));
      if (!files.has(file)) files.set(file, file.startsWith(served) && existsSync(file) ? readFileSync(file) : null);
      const body = files.get(file);
      if (!body) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': POLICY,
        // As the shell says: a page loaded again in its context (a language change reloads it)
        // takes the assets from the cache, compiled code and all, and asks for itself anew.
        'Cache-Control': cacheControl(path),
      });
      response.end(body);
    });
    await new Promise<void>((done) => this.server!.listen(0, '127.0.0.1', done));
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    this.browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: [
        '--headless', '--no-sandbox', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        ...(options.webgl ? ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : ['--disable-gpu']),
        ...(options.args ?? []),
      ],
    });
  }

  async stop() {
    await this.browser?.close();
    await new Promise((done) => (this.server ? this.server.close(done) : done(null)));
  }

  // Closes the pages of one test, then its runners, each set side by side.
  async reset() {
    await Promise.all(this.contexts.splice(0).map((context) => context.close()));
    await Promise.all(this.runners.splice(0).map((runner) => runner.close()));
  }

  // Where the built page (or another of the served pages) is.
  address(path = '/index.html'): string {
    return `${this.origin}${path}`;
  }

  // A runner that no page talks to (to prepare files, or a peer); closed by reset().
  runner(env: Record<string, string> = {}, options: string[] = []): RequestProcess {
    const runner = new RequestProcess(REQUEST, () => {}, env, options);
    this.runners.push(runner);
    return runner;
  }

  // A page of the built interface bridged to a fresh runner. `storage` is written into
  // localStorage and sessionStorage before the first load only. `prepare` sends its requests
  // to the runner before the page first loads: a live page reacts to every change it is told
  // of (its one start-up pass of the services among them), so a state made behind its back
  // while it runs races with what the page itself sends. `context` adds options of the browser
  // context (a colour scheme, scripts off). `init` runs in the page before its own scripts, from
  // the first load on, after the bridge is in place: a test that wraps the bridge needs no
  // second load. `watch` is given the page before its first load (to follow what it asks for, or
  // to take its clock). `blank` leaves the page blank: the test loads it (goto(address())) once
  // it has made what the page is to find.
  async open(
    locale: string,
    options: {
      local?: Record<string, string>;
      session?: Record<string, string>;
      runner?: RequestProcess;
      env?: Record<string, string>;
      path?: string;
      prepare?: (runner: RequestProcess) => Promise<void>;
      context?: BrowserContextOptions;
      init?: string;
      watch?: (page: Page) => void | Promise<void>;
      blank?: boolean;
    } = {},
  ) {
    const context = await this.browser!.newContext({ ...options.context, locale });
    this.contexts.push(context);
    const page: Page = await context.newPage();
    let runner = options.runner;
    const sink = async (event: string, payload: unknown) => {
      await page
        .evaluate(([e, p]) => (window as unknown as { __vantrelEmit(e: unknown, p: unknown): void }).__vantrelEmit(e, p), [event, payload])
        .catch(() => {});
    };
    if (!runner) {
      runner = new RequestProcess(REQUEST, sink, options.env);
      this.runners.push(runner);
    }
    const backend = runner;
    await page.exposeFunction('__vantrelForward', (cmd: string, args: Record<string, unknown>) => backend.invoke(cmd, args));
    const problems: string[] = [];
    page.on('response', (r) => r.status() >= 400 && !r.url().endsWith('/favicon.ico') && problems.push(r.url()));
    page.on('console', (message) => {
      if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) problems.push(message.text());
    });
    page.on('pageerror', (error) => problems.push(error.message));
    await page.addInitScript(
      ([local, session]) => {
        if (sessionStorage.getItem('__seeded')) return;
        sessionStorage.setItem('__seeded', '1');
        for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
        for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
      },
      [options.local ?? {}, options.session ?? {}] as const,
    );
    await page.addInitScript(SHIM);
    if (options.init) await page.addInitScript(options.init);
    await options.watch?.(page);
    await options.prepare?.(backend);
    const sentBefore = runner.sent.length;
    if (!options.blank) await page.goto(this.address(options.path));
    const calls = async () => (await page.evaluate('window.__calls')) as Call[];
    const requests = async (command?: string) =>
      (await calls())
        .filter((c) => c.cmd === 'desktop_request')
        .map((c) => c.args.request as { command: string; [key: string]: unknown })
        .filter((r) => !command || r.command === command);
    return { page, runner, problems, calls, requests, sentBefore };
  }
}

// Every text the page shows: text nodes, labels, titles, placeholders.
async function shownTexts(page: Page): Promise<string[]> {
  return (await page.evaluate(() => {
    const out: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim();
      if (text && node.parentElement?.closest('[hidden]') === null) out.push(text);
    }
    for (const element of Array.from(document.querySelectorAll('[aria-label], [title], [placeholder]'))) {
      for (const name of ['aria-label', 'title', 'placeholder']) {
        const value = element.getAttribute(name);
        if (value) out.push(value.trim());
      }
    }
    return out;
  })) as string[];
}

// A shown text that is a dictionary key whose English differs: such a text stayed Polish in English.
export async function untranslated(page: Page): Promise<string[]> {
  return (await shownTexts(page)).filter((text) => text in DICTIONARY && DICTIONARY[text] !== text);
}

// A shown text that is only the English of a dictionary key: it stayed English in Polish.
const ENGLISH_ONLY = new Set(Object.entries(DICTIONARY).flatMap(([polish, english]) => (english !== polish ? [english] : [])));
export async function leftInEnglish(page: Page): Promise<string[]> {
  return (await shownTexts(page)).filter((text) => ENGLISH_ONLY.has(text) && !(text in DICTIONARY));
}

// An element's place and size in whole pixels (null when it is not drawn): what the place tests
// compare before and after a change.
export type Box = { x: number; y: number; width: number; height: number };
export const rounded = (box: Box | null) => box && [box.x, box.y, box.width, box.height].map((v) => Math.round(v));

// Inside the window and not covered by anything: what the pointer finds at its middle is it.
export async function shownWhole(target: import('playwright-core').Locator): Promise<boolean> {
  return target.evaluate((element) => {
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth) return false;
    const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return !!found && (found === element || element.contains(found));
  });
}

// The texts that their boxes cut: content wider or taller than the box (an input's value too).
export async function cutTexts(page: Page, selector: string): Promise<Array<string | null>> {
  return page.locator(selector).evaluateAll((all) =>
    all
      .filter((e) => e.getClientRects().length && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1))
      .map((e) => (e instanceof HTMLInputElement ? e.value : e.textContent)),
  );
}

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The elements within `scope` (a selector; the whole page without one) whose text fails axe's
// colour contrast rule, by their selectors. `everyText` makes it the whole screen's pass: a
// single letter (the confirmation marks) and a symbol count as text the operator reads, text in
// its own background colour is found among what axe leaves undecided, the rest of the undecided
// is measured from the computed colours, and each finding says why.
export async function contrastFailures(page: Page, scope?: string, everyText = false): Promise<string[]> {
  if (!everyText) {
    await page.evaluate(AXE);
    return page.evaluate(async (where) => {
      const axe = (window as unknown as { axe: { run(c: unknown, o: unknown): Promise<{ violations: Array<{ nodes: Array<{ target: string[] }> }> }> } }).axe;
      const result = await axe.run(where ?? document, { runOnly: ['color-contrast'] });
      return result.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' ')));
    }, scope);
  }
  if ((await page.evaluate('typeof window.axe')) !== 'object') await page.evaluate(AXE);
  await page.evaluate(() => {
    const axe = (window as unknown as { axe: { configure(c: unknown): void; _audit: { checks: Record<string, { options: object }> } } }).axe;
    const options = { ...axe._audit.checks['color-contrast'].options, ignoreLength: true, ignoreUnicode: false };
    axe.configure({ checks: [{ id: 'color-contrast', options }] });
  });
  return (await page.evaluate(async (where) => {
    type Node = { target: string[]; any: Array<{ message: string; data?: { messageKey?: string } }> };
    const axe = (window as unknown as { axe: { run(c: unknown, o: unknown): Promise<Record<'violations' | 'incomplete', Array<{ nodes: Node[] }>>> } }).axe;
    const result = await axe.run(where ?? document, { runOnly: ['color-contrast'] });
    const undecided = result.incomplete.flatMap((v) => v.nodes);
    // Text in its own background colour is undecided too, and is the worst case of all.
    const invisible = undecided.filter((n) => n.any.some((a) => a.data?.messageKey === 'equalRatio'));
    const found = [...result.violations.flatMap((v) => v.nodes), ...invisible].map((n) => `${n.target.join(' ')}: ${n.any.map((a) => a.message).join('; ')}`);

    // The rest axe could not see whole: rows of a scrolled list cut by its edge or under a sticky
    // head, text over an element laid above it, a select with its arrow picture. Their contrast is
    // measured from the computed colours: the text colour, faded by the opacities it sits in, over
    // the background colours of the element and its ancestors laid one over another down to the
    // first opaque one (the page white when none is), each colour stop of a gradient taken as a
    // background of its own. A picture (url) is not read: the only ones are the arrows of selects,
    // drawn beside the text.
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    type Rgba = [number, number, number, number];
    const rgba = (color: string): Rgba => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = 'rgba(0, 0, 0, 0)';
      ctx.fillStyle = color;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = ([r, g, b, a]: Rgba, [br, bg, bb]: Rgba): Rgba => [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a), 1];
    const luminance = ([r, g, b]: Rgba) => {
      const lin = (c: number) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const ratio = (x: Rgba, y: Rgba) => {
      const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
      return (hi + 0.05) / (lo + 0.05);
    };
    const STOP = /(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\([^()]*\)|#[0-9a-f]{3,8}\b/gi;
    const hex = ([r, g, b]: Rgba) => '#' + [r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('');
    const measure = (element: Element) => {
      const style = getComputedStyle(element);
      let fade = 1;
      // Each ancestor's own colour, and its gradient's stops, innermost first.
      const layers: Rgba[][] = [];
      for (let at: Element | null = element; at; at = at.parentElement) {
        const own = getComputedStyle(at);
        fade *= Number(own.opacity);
        const stops = (own.backgroundImage.includes('gradient') ? own.backgroundImage.match(STOP) ?? [] : []).map(rgba);
        const color = rgba(own.backgroundColor);
        layers.push(stops.length ? stops.map((stop) => over(stop, color[3] > 0 ? color : [255, 255, 255, 1])) : [color]);
        if (!stops.length && color[3] >= 1) break;
      }
      let behind: Rgba[] = [[255, 255, 255, 1]];
      for (const layer of layers.reverse()) behind = behind.flatMap((b) => layer.map((c) => over(c, b)));
      const text = rgba(style.color);
      const drawn = (b: Rgba) => over([text[0], text[1], text[2], text[3] * fade], b);
      const worst = behind.map((b) => ({ b, r: ratio(drawn(b), b) })).sort((x, y) => x.r - y.r)[0];
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      return { ratio: worst.r, needed: large ? 3 : 4.5, text: hex(drawn(worst.b)), behind: hex(worst.b) };
    };
    for (const node of undecided) {
      if (invisible.includes(node) || node.target.length !== 1) continue;
      const element = document.querySelector(node.target[0]);
      if (!element) continue;
      const m = measure(element);
      // A hundredth for the rounding of colours read back from the canvas.
      if (m.ratio < m.needed - 0.01)
        found.push(`${node.target[0]}: contrast ${m.ratio.toFixed(2)} of ${m.text} on ${m.behind}, under ${m.needed}:1 (measured; axe: ${node.any.map((a) => a.data?.messageKey ?? a.message).join(', ')})`);
    }
    return found;
  }, scope)) as string[];
}
