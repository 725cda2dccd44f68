// The built page in a real browser engine, with a stand-in for the shell's bridge: the boot
// sequence must tell the backend the language before anything else.
import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const CHROMIUM = '/usr/bin/chromium';
const dist = resolve(process.env.VANTREL_DIST_DIR || join(__dirname, '..', 'dist'));
const ready = existsSync(CHROMIUM) && existsSync(join(dist, 'index.html'));
if (!ready) console.warn(`browser test skipped: needs ${CHROMIUM} and a built page in ${dist}`);

// The policy the desktop shell sends with its pages, so that the page is tried under it.
const POLICY =
  "default-src 'self'; connect-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; frame-src 'none'";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

const SHIM = `
  window.__calls = [];
  window.__VANTREL__ = {
    desktop: true,
    invoke(cmd, args) {
      window.__calls.push({ cmd, args });
      if (cmd === 'logbooks') return Promise.resolve([{ id: 'main', name: null, active: true, unreadable: false }]);
      return Promise.resolve(null);
    },
    listen(event, handler) { return Promise.resolve(() => {}); },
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

  it.each([
    ['pl-PL', false, 'Dzienniki'],
    ['en-GB', true, 'Logbooks'],
  ])('with the browser language %s it sends set_language first', async (locale, english, heading) => {
    const context = await browser.newContext({ locale });
    const page = await context.newPage();
    const problems: string[] = [];
    // The browser asks for a favicon on its own; the page asks for nothing that is missing.
    page.on('response', (r) => r.status() >= 400 && !r.url().endsWith('/favicon.ico') && problems.push(r.url()));
    page.on('console', (message) => {
      if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) problems.push(message.text());
    });
    page.on('pageerror', (error) => problems.push(error.message));
    await page.addInitScript(SHIM);
    await page.goto(`${origin}/index.html`);
    await page.getByRole('heading', { name: heading }).waitFor();
    await page.getByText(english ? 'New logbook' : 'Nowy dziennik').waitFor();
    const calls = (await page.evaluate('window.__calls')) as Array<{ cmd: string; args: unknown }>;
    expect(calls[0]).toEqual({ cmd: 'set_language', args: { english } });
    expect(calls.map((call) => call.cmd)).toContain('logbooks');
    expect(await page.evaluate('document.documentElement.lang')).toBe(english ? 'en' : 'pl');
    expect(await page.title()).toBe('vantrel — Twój log, Twoje urządzenia');
    expect(problems).toEqual([]);
    await context.close();
  });
});
