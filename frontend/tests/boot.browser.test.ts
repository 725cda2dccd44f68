// The built page in a real browser engine, with a bridge that forwards to the real backend
// (the request runner): the boot sequence must tell the backend the language before anything
// else, and answers and notifications must make the round trip into the page.
import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { RequestProcess } from './request_process';

const CHROMIUM = '/usr/bin/chromium';
const dist = resolve(process.env.VANTREL_DIST_DIR || join(__dirname, '..', 'dist'));
const REQUEST = resolve(process.env.VANTREL_REQUEST || join(__dirname, '..', '..', 'build', 'vantrel-request'));
const ready = existsSync(CHROMIUM) && existsSync(join(dist, 'index.html')) && existsSync(REQUEST);
if (!ready) console.warn(`browser test skipped: needs ${CHROMIUM}, a built page in ${dist} and ${REQUEST}`);

// The policy the desktop shell sends with its pages, so that the page is tried under it.
const POLICY =
  "default-src 'self'; connect-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; frame-src 'none'";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// The page's side of the bridge: set_language stays here (the runner takes the language on
// its command line), everything else goes to __vantrelForward, answered by the runner.
// __vantrelEmit is how the test hands the runner's notifications to the page's listeners.
const SHIM = `
  window.__calls = [];
  const listeners = new Map();
  let next = 1;
  window.__VANTREL__ = {
    desktop: true,
    invoke(cmd, args) {
      args = args === undefined ? {} : args;
      window.__calls.push({ cmd, args });
      if (cmd === 'set_language') return Promise.resolve(null);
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

describe.skipIf(!ready)('boot in the browser', () => {
  let server: Server;
  let origin = '';
  let browser: Browser;

  beforeAll(async () => {
    server = createServer((request, response) => {
      const path = new URL(request.url ?? '/', 'http://localhost').pathname;
      const file = normalize(join(dist, path === '/' ? 'index.html' : path));
      if (!file.startsWith(dist) || !existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': POLICY,
      });
      response.end(readFileSync(file));
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
    });
  });

  afterAll(async () => {
    await browser?.close();
    await new Promise((done) => server?.close(done));
  });

  let context: BrowserContext | undefined;
  let backend: RequestProcess | undefined;

  afterEach(async () => {
    await context?.close();
    await backend?.close();
    context = backend = undefined;
  });

  // A page of the built interface, bridged to a fresh runner over an empty data folder.
  async function openPage(locale: string) {
    context = await browser.newContext({ locale });
    const page: Page = await context.newPage();
    const runner = new RequestProcess(REQUEST, async (event, payload) => {
      await page.evaluate(([e, p]) => (window as unknown as { __vantrelEmit(e: unknown, p: unknown): void }).__vantrelEmit(e, p), [event, payload]);
    });
    backend = runner;
    await page.exposeFunction('__vantrelForward', (cmd: string, args: Record<string, unknown>) => runner.invoke(cmd, args));
    const problems: string[] = [];
    // The browser asks for a favicon on its own; the page asks for nothing that is missing.
    page.on('response', (r) => r.status() >= 400 && !r.url().endsWith('/favicon.ico') && problems.push(r.url()));
    page.on('console', (message) => {
      if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) problems.push(message.text());
    });
    page.on('pageerror', (error) => problems.push(error.message));
    await page.addInitScript(SHIM);
    await page.goto(`${origin}/index.html`);
    return { page, problems };
  }

  it.each([
    ['pl-PL', false, 'Dzienniki'],
    ['en-GB', true, 'Logbooks'],
  ])('with the browser language %s it sends set_language first', async (locale, english, heading) => {
    const { page, problems } = await openPage(locale);
    await page.getByRole('heading', { name: heading }).waitFor();
    await page.getByText(english ? 'New logbook' : 'Nowy dziennik').waitFor();
    const calls = (await page.evaluate('window.__calls')) as Array<{ cmd: string; args: unknown }>;
    expect(calls[0]).toEqual({ cmd: 'set_language', args: { english } });
    expect(calls.map((call) => call.cmd)).toContain('logbooks');
    expect(await page.evaluate('document.documentElement.lang')).toBe(english ? 'en' : 'pl');
    expect(await page.title()).toBe('vantrel — Twój log, Twoje urządzenia');
    expect(problems).toEqual([]);
  });

  it('answers from the real backend and passes its notifications to the page', async () => {
    const { page, problems } = await openPage('en-GB');
    await page.getByText('New logbook').waitFor();
    const list = await page.evaluate(() => window.__VANTREL__!.invoke('logbooks', {}));
    expect(list).toEqual([{ id: 'main', name: null, active: true, unreadable: false }]);

    const snapshot = (await page.evaluate(async () => {
      const w = window as unknown as { __heard: unknown[] };
      w.__heard = [];
      await window.__VANTREL__!.listen('vantrel-changed', (event) => w.__heard.push(event));
      const request = { command: 'init', name: 'PC', join_device: false, logbook: 'Klub', listener: true };
      return window.__VANTREL__!.invoke('desktop_request', { request });
    })) as { logbook?: unknown };
    expect(snapshot.logbook).toBe('Klub');
    // Late notifications would come from the backend's own worker: give them a moment.
    await new Promise((done) => setTimeout(done, 500));
    expect(await page.evaluate('window.__heard')).toEqual([{ event: 'vantrel-changed', payload: null }]);
    const calls = (await page.evaluate('window.__calls')) as Array<{ cmd: string }>;
    expect(calls[0].cmd).toBe('set_language');
    expect(problems).toEqual([]);
  });
});
