// A logbook file written by an older version, opened by the page against the real runner: the
// opening's place tells each step of bringing the file up to date, with its count, until the
// log opens with every contact.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BrowserHarness, REQUEST, browserReady } from './browser_support';
import { qso } from './log_fixtures';
import { RequestProcess } from './request_process';

const SHOTS = resolve(process.env.VANTREL_SCREENS_DIR || join(__dirname, '..', '..', 'build', 'screens'), 'opening');
const CONTACTS = 3000;

async function ok(runner: RequestProcess, request: Record<string, unknown>): Promise<unknown> {
  const answer = await runner.invoke('desktop_request', { request });
  if ('err' in answer) throw new Error(answer.err);
  return answer.ok;
}

// The file put back into the form of the version before ids and digests were kept as their
// bytes: hex texts, the parents a JSON list, the nodes' ids hyphenated texts.
const OLDER_FORM = `
import json, sqlite3, sys, uuid
c = sqlite3.connect(sys.argv[1])
c.create_function("uuid_text", 1, lambda b: str(uuid.UUID(bytes=b)) if isinstance(b, bytes) else b)
c.execute("UPDATE nodes SET device_id=uuid_text(device_id), entity_id=uuid_text(entity_id), event_id=uuid_text(event_id)")
c.execute("UPDATE events SET id=lower(hex(id))")
c.execute("UPDATE nodes SET digest=lower(hex(digest)), previous=CASE WHEN previous IS NULL THEN NULL ELSE lower(hex(previous)) END")
for rowid, parents in c.execute("SELECT rowid, parents FROM nodes").fetchall():
    listed = [parents[at:at + 32].hex() for at in range(0, len(parents), 32)]
    c.execute("UPDATE nodes SET parents=? WHERE rowid=?", (json.dumps(listed, separators=(",", ":")), rowid))
c.execute("DROP INDEX nodes_root")
c.execute("CREATE UNIQUE INDEX nodes_root ON nodes(entity_id) WHERE parents = '[]'")
c.execute("PRAGMA user_version=12")
c.commit()
`;

type Step = { stage: string; done: number; total: number };

describe.skipIf(!browserReady)('opening a logbook of an older version', () => {
  const harness = new BrowserHarness();
  beforeAll(() => harness.start());
  afterAll(() => harness.stop());
  afterEach(() => harness.reset());

  it.each([
    {
      locale: 'pl-PL',
      theme: 'light' as const,
      counted: ['Aktualizowanie pliku dziennika: 3000 z 3000', 'Skracanie identyfikatorów zdarzeń'],
      uncounted: ['Aktualizowanie pliku dziennika…', 'Zwalnianie miejsca w pliku'],
      opened: '3000 QSO',
    },
    {
      locale: 'en-GB',
      theme: 'dark' as const,
      counted: ["Updating the logbook's file: 3,000 of 3,000", "Shortening the events' ids"],
      uncounted: ["Updating the logbook's file…", "Giving the file's free space back"],
      opened: '3,000 QSO',
    },
  ])('in $locale ($theme) tells each step with its count, then opens the log', async ({ locale, theme, counted, uncounted, opened }) => {
    const maker = new RequestProcess(REQUEST);
    let runner: RequestProcess | undefined;
    try {
      await ok(maker, { command: 'init', name: 'PC', join_device: false, logbook: 'Klub', listener: false });
      await ok(maker, { fixture: 'append', qsos: Array.from({ length: CONTACTS }, (_, i) => qso(i)) });
      await maker.close(true);
      execFileSync('/usr/bin/python3', ['-c', OLDER_FORM, join(maker.data, 'vantrel.sqlite3')]);

      // The runner's notices reach the page one by one; at two steps the test looks at what the
      // page shows before the next notice (and the opening's answer) is handed on.
      let showPage: (page: Page) => void = () => {};
      const pageReady = new Promise<Page>((done) => (showPage = done));
      const heard: Step[] = [];
      mkdirSync(SHOTS, { recursive: true });
      const sink = async (event: string, payload: unknown) => {
        const page = await pageReady;
        await page
          .evaluate(([e, p]) => (window as unknown as { __vantrelEmit(e: unknown, p: unknown): void }).__vantrelEmit(e, p), [event, payload])
          .catch(() => {});
        if (event !== 'vantrel-progress') return;
        const step = payload as Step;
        // The log index's build, once the log is open, is no step of the opening.
        if (step.stage === 'index') return;
        heard.push(step);
        const texts = step.stage === 'event_ids' && step.done === step.total ? counted : step.stage === 'compact' ? uncounted : null;
        if (!texts) return;
        const place = page.getByRole('status');
        for (const text of texts) await place.getByText(text, { exact: true }).waitFor();
        await page.screenshot({ path: join(SHOTS, `${step.stage}-${locale}-${theme}.png`) });
      };
      runner = new RequestProcess(REQUEST, sink, {}, [], maker.data);
      const { page, problems } = await harness.open(locale, { runner, context: { colorScheme: theme } });
      showPage(page);
      await page.locator('.title-count').getByText(opened, { exact: true }).waitFor();
      expect(await page.locator('.opening-progress').count()).toBe(0);

      // The steps in order, each counted up to its table's rows, the compaction without a count.
      const stages = heard.map((s) => s.stage).filter((stage, at, all) => stage !== all[at - 1]);
      expect(stages).toEqual(['event_ids', 'node_ids', 'node_uuids', 'compact']);
      for (const stage of ['event_ids', 'node_ids', 'node_uuids']) {
        const counts = heard.filter((s) => s.stage === stage);
        expect(counts.every((s) => s.total === CONTACTS)).toBe(true);
        expect(counts.map((s) => s.done)).toEqual([...counts.map((s) => s.done)].sort((a, b) => a - b));
        expect(counts.at(-1)!.done).toBe(CONTACTS);
      }
      expect(heard.filter((s) => s.stage === 'compact')).toEqual([{ stage: 'compact', done: 0, total: 0 }]);
      expect(problems).toEqual([]);
    } finally {
      await (runner ?? maker).close();
    }
  });
});
