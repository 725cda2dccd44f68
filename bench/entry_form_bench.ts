// Enter on the operating screen of a large logbook, in Debian's chromium (with WebGL, so that the
// station's path map is drawn as in the program) against the request runner: from the Enter key to the fresh entry with its call field empty, enabled and focused
// (the frame in which the next call can be typed), against a plain keystroke's way into the
// call field in the same run (target: at most 3x, and under 150 ms). The runner's own answer,
// Enter to "✓ Saved", is shown beside it.
//
//   bash bench/entry_form_bench.sh [contacts] [rounds]   (100000 contacts, 15 rounds by default)
import type { Page } from 'playwright-core';
import { BrowserHarness, browserReady } from '../frontend/tests/browser_support';
import { qso } from '../frontend/tests/log_fixtures';
import type { RequestProcess } from '../frontend/tests/request_process';

const contacts = Number(process.argv[2] ?? 100_000);
const rounds = Number(process.argv[3] ?? 15);
const RATIO_TARGET = 3;
const ENTER_TARGET_MS = 150;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<unknown> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

// Every key is timed in the page from its event to the first frame that shows its effect:
// a letter in the call field, or after Enter the fresh entry ready for the next call.
const TIMING = `
  window.__marks = [];
  addEventListener('keydown', (event) => {
    const field = document.querySelector('.entry-form .contact-fields input');
    if (!field) return;
    const before = field.value;
    const saved = () => document.querySelector('.entry-bottom .saved');
    const ready = () => event.key === 'Enter'
      ? field.value === '' && document.activeElement === field && !field.matches(':disabled')
      : field.value !== before;
    const mark = { key: event.key, ready: 0, saved: 0 };
    window.__marks.push(mark);
    const frame = () => {
      if (!mark.ready && ready()) mark.ready = performance.now() - event.timeStamp;
      if (event.key === 'Enter' && !mark.saved && saved()) mark.saved = performance.now() - event.timeStamp;
      if (!mark.ready || (event.key === 'Enter' && !mark.saved)) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, true);
`;

type Mark = { key: string; ready: number; saved: number };

async function main() {
  if (!browserReady) throw new Error('needs /usr/bin/chromium, a built page and build/vantrel-request');
  const harness = new BrowserHarness();
  await harness.start({ webgl: true });
  try {
    const { page, runner } = await harness.open('en-GB');
    await ok(runner, { command: 'init', name: 'PC', join_device: false, logbook: 'Bench', listener: false });
    await ok(runner, { command: 'save_preset', name: 'Home', operating: { station_callsign: 'SP1ABC', my_gridsquare: 'KO02mb', band: '20m', mode: 'CW' } });
    const filled = Date.now();
    for (let at = 0; at < contacts; at += 5000) {
      const batch = Array.from({ length: Math.min(5000, contacts - at) }, (_, i) => qso(at + i));
      await ok(runner, { fixture: 'append', qsos: batch });
    }
    console.log(`entry_form_bench: ${contacts} contacts stored in ${((Date.now() - filled) / 1000).toFixed(1)} s; ${rounds} rounds`);
    await page.addInitScript(TIMING);
    await page.reload();
    const call = page.locator('.entry-form .contact-fields input').first();
    await call.waitFor();
    await page.waitForFunction(() => !document.querySelector('.entry-form fieldset')?.matches(':disabled'));
    await call.click();
    await typeCalls(page, 3, 'W');
    await page.evaluate('window.__marks = []');
    await typeCalls(page, rounds, 'B');
    const marks = (await page.evaluate('window.__marks')) as Mark[];
    const enter = marks.filter((m) => m.key === 'Enter');
    const keys = marks.filter((m) => m.key !== 'Enter');
    if (enter.some((m) => !m.ready || !m.saved) || keys.some((m) => !m.ready)) throw new Error(`a key never showed: ${JSON.stringify(marks)}`);
    const floor = median(keys.map((m) => m.ready));
    const ready = median(enter.map((m) => m.ready));
    const saved = median(enter.map((m) => m.saved));
    const ratio = ready / floor;
    const good = ratio <= RATIO_TARGET && ready <= ENTER_TARGET_MS;
    console.log(`  keystroke to the call field (floor): ${floor.toFixed(1)} ms`);
    console.log(`  Enter to the fresh focused entry: ${ready.toFixed(1)} ms, ${ratio.toFixed(2)}x the floor (target <= ${RATIO_TARGET}x and <= ${ENTER_TARGET_MS} ms) ${good ? 'ok' : 'OVER'}`);
    console.log(`  Enter to "✓ Saved" (the runner's answer and the snapshot after it): ${saved.toFixed(1)} ms`);
    process.exitCode = good ? 0 : 1;
  } finally {
    await harness.reset();
    await harness.stop();
  }
}

// One contact a round, typed as an operator does, waiting for its save before the next.
async function typeCalls(page: Page, count: number, prefix: string) {
  for (let r = 0; r < count; r++) {
    for (const key of `${prefix}${r}XYZ`) {
      await page.keyboard.press(key);
      await sleep(25);
    }
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.entry-bottom .saved') !== null);
    await sleep(300);
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
