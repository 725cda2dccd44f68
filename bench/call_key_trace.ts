// What a key typed into the call field and into the QTH field does in the page, in Debian's
// chromium (with WebGL, so the station's path map is drawn as in the program) against the
// request runner: the renderer's script, style and layout time and counts a key (Chromium's own
// performance counters), and the page's changes a key (nodes, texts and attributes written, the
// attributes by name), each text typed at 25 ms a key and followed by a pause in which the
// station panel names the call, as bench/call_key_bench.sh types them. The window bench gives
// the ratio to a bare field; this tells where a key's time goes.
//
//   bash bench/call_key_trace.sh [contacts] [rounds]   (2000 contacts, 4 rounds by default)
import type { CDPSession, Page } from 'playwright-core';
import { BrowserHarness, browserReady } from '../frontend/tests/browser_support';
import { qso } from '../frontend/tests/log_fixtures';
import type { RequestProcess } from '../frontend/tests/request_process';

const contacts = Number(process.argv[2] ?? 2000);
const rounds = Number(process.argv[3] ?? 4);
const CALLS = ['SP3KEY', 'OK1KEY', 'DL3KEY', 'EA3KEY'];
const LOCATORS = ['JO82', 'JO70', 'JO62', 'JN11'];
const QTH = 'Poznan';
const PAUSE_MS = 1200;
const ERASE_PAUSE_MS = 1000;

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<unknown> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

// The page's own changes, counted by kind and, for attributes, by name.
const WATCH = `
  window.__changes = { nodes: 0, texts: 0, attributes: {} };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'childList') window.__changes.nodes += r.addedNodes.length + r.removedNodes.length;
      else if (r.type === 'characterData') window.__changes.texts++;
      else {
        const key = (r.target.tagName || '').toLowerCase() + '[' + r.attributeName + ']';
        window.__changes.attributes[key] = (window.__changes.attributes[key] || 0) + 1;
      }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
`;

type Changes = { nodes: number; texts: number; attributes: Record<string, number> };
const COUNTERS = ['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration', 'TaskDuration', 'RecalcStyleCount', 'LayoutCount'] as const;

async function counters(cdp: CDPSession): Promise<Record<string, number>> {
  const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: Array<{ name: string; value: number }> };
  return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
}

// One burst: the texts typed into the focused field, each with its pause, and erased again; the
// counters and changes of the typed keys (each text to the end of its pause) a key.
async function burst(page: Page, cdp: CDPSession, texts: string[]) {
  const totals: Record<string, number> = {};
  const changes: Changes = { nodes: 0, texts: 0, attributes: {} };
  let keys = 0;
  for (const text of texts) {
    await page.evaluate('window.__changes = { nodes: 0, texts: 0, attributes: {} }');
    const before = await counters(cdp);
    await page.keyboard.type(text, { delay: 25 });
    const typed = await counters(cdp);
    await sleep(PAUSE_MS);
    const after = await counters(cdp);
    for (const c of COUNTERS) totals[`typing ${c}`] = (totals[`typing ${c}`] ?? 0) + typed[c] - before[c];
    const seen = (await page.evaluate('window.__changes')) as Changes;
    for (const c of COUNTERS) totals[c] = (totals[c] ?? 0) + after[c] - before[c];
    changes.nodes += seen.nodes;
    changes.texts += seen.texts;
    for (const [k, v] of Object.entries(seen.attributes)) changes.attributes[k] = (changes.attributes[k] ?? 0) + v;
    keys += text.length;
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Backspace');
    await sleep(ERASE_PAUSE_MS);
  }
  const perKey = Object.fromEntries(Object.keys(totals).map((c) => [c, totals[c] / keys]));
  return { perKey, changes, keys };
}

async function main() {
  if (!browserReady) throw new Error('needs /usr/bin/chromium, a built page and build/vantrel-request');
  const harness = new BrowserHarness();
  await harness.start({ webgl: true });
  try {
    const { page, runner } = await harness.open('en-GB');
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Bench', listener: false });
    await ok(runner, { command: 'set_operating', operating: { station_callsign: 'SP1ABC', band: '20m', mode: 'CW', my_gridsquare: 'JO82LK' } });
    const every = Math.max(1, Math.floor(contacts / (20 * CALLS.length)));
    for (let at = 0; at < contacts; at += 5000) {
      const batch = Array.from({ length: Math.min(5000, contacts - at) }, (_, j) => {
        const i = at + j;
        if (i % every !== every - 1) return qso(i, { gridsquare: `JO${i % 10}${Math.floor(i / 10) % 10}`, my_gridsquare: 'JO82LK' });
        const k = Math.floor(i / every) % CALLS.length;
        return qso(i, { call: CALLS[k], gridsquare: LOCATORS[k], my_gridsquare: 'JO82LK' });
      });
      await ok(runner, { fixture: 'append', qsos: batch });
    }
    await page.addInitScript(WATCH);
    await page.reload();
    const call = page.locator('.entry-form .contact-fields input').first();
    await call.waitFor();
    await page.waitForFunction(() => !document.querySelector('.entry-form fieldset')?.matches(':disabled'));
    const qth = page.locator('form.entry-form label', { hasText: /^QTH/ }).locator('input').first();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    // The session's first call loads the path map: once before the timed rounds.
    await call.click();
    await burst(page, cdp, [CALLS[0]]);
    const results: Record<string, Array<Awaited<ReturnType<typeof burst>>>> = { qth: [], call: [] };
    // VANTREL_TRACE=<file> keeps Chromium's trace of one call burst there (chrome://tracing's form).
    const traceFile = process.env.VANTREL_TRACE;
    if (traceFile) {
      const chunks: unknown[] = [];
      cdp.on('Tracing.dataCollected', (data: { value: unknown[] }) => void chunks.push(...data.value));
      const done = new Promise<void>((resolve) => cdp.once('Tracing.tracingComplete', () => resolve()));
      await cdp.send('Tracing.start', {
        categories: 'devtools.timeline,disabled-by-default-devtools.timeline,disabled-by-default-devtools.timeline.invalidationTracking,blink,v8.execute',
        transferMode: 'ReportEvents',
      });
      await call.click();
      await burst(page, cdp, [CALLS[1]]);
      await cdp.send('Tracing.end');
      await done;
      (await import('node:fs')).writeFileSync(traceFile, JSON.stringify({ traceEvents: chunks }));
    }
    // VANTREL_PROFILE=1 prints the script's functions that took most of one call burst (their
    // own time), best read on a page built without minifying.
    if (process.env.VANTREL_PROFILE) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await cdp.send('Profiler.start');
      await call.click();
      await burst(page, cdp, [CALLS[2], CALLS[3], CALLS[0]]);
      const { profile } = (await cdp.send('Profiler.stop')) as {
        profile: { nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number } }>; samples: number[]; timeDeltas: number[] };
      };
      const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
      const own = new Map<string, number>();
      profile.samples.forEach((id, i) => {
        const f = byNode.get(id)!.callFrame;
        const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
        own.set(name, (own.get(name) ?? 0) + (profile.timeDeltas[i] ?? 0));
      });
      for (const [name, us] of [...own].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`  ${(us / 1000).toFixed(2).padStart(8)} ms  ${name}`);
    }
    for (let r = 0; r < rounds; r++) {
      await qth.click();
      results.qth.push(await burst(page, cdp, [QTH, QTH, QTH]));
      await call.click();
      results.call.push(await burst(page, cdp, [0, 1, 2].map((k) => CALLS[(r + k) % CALLS.length])));
    }
    for (const field of ['qth', 'call']) {
      const list = results[field];
      if (list.length === 0) continue;
      const line = COUNTERS.map((c) => {
        const m = median(list.map((b) => b.perKey[c]));
        return c.endsWith('Count') ? `${c} ${m.toFixed(2)}` : `${c} ${(m * 1000).toFixed(2)} ms`;
      });
      console.log(`${field.padEnd(4)} a key (median of ${rounds} bursts): ${line.join(', ')}`);
      const typing = COUNTERS.map((c) => {
        const m = median(list.map((b) => b.perKey[`typing ${c}`]));
        return c.endsWith('Count') ? `${c} ${m.toFixed(2)}` : `${c} ${(m * 1000).toFixed(2)} ms`;
      });
      console.log(`     of it while the keys are typed: ${typing.join(', ')}`);
      const last = list[list.length - 1];
      const attributes = Object.entries(last.changes.attributes)
        .sort((a, b) => b[1] - a[1])
        .map(([k, v]) => `${k} ${(v / last.keys).toFixed(2)}`)
        .join(', ');
      console.log(`     changes a key (last burst): nodes ${(last.changes.nodes / last.keys).toFixed(2)}, texts ${(last.changes.texts / last.keys).toFixed(2)}; attributes: ${attributes}`);
    }
  } finally {
    await harness.reset();
    await harness.stop();
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
